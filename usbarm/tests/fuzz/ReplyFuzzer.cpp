// libFuzzer entry for what an arm sends: the first byte picks the model (or none), the rest
// is read in turn as the serial and product string descriptors (a length byte, then that
// many bytes) and then as 64-byte replies to the command exchanges and to the stream
// cycles, which run until the replies are used up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "fuzz_input.h"
#include "library.h"
#include "varnex/VarnexAPI.h"

namespace {

// The input, read front to back by the device's descriptor and pipe reads.
struct Script {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;

  std::size_t take(std::uint8_t* buffer, std::size_t length) {
    const std::size_t n = std::min(length, size - at);
    if (n > 0) std::memcpy(buffer, data + at, n);
    at += n;
    return n;
  }
  bool done() const { return at >= size; }
};

Script script;

// Once the replies are used up the stream loop is asked to stop.
void requestStop() {
  varnex::Library& lib = varnex::library();
  std::lock_guard lock(lib.stopMutex);
  lib.stopRequested = true;
}

class ScriptedDevice : public winusb::Device {
 public:
  bool writePipe(std::uint8_t, const std::uint8_t*, std::size_t length, std::size_t* transferred) override {
    *transferred = length;
    return true;
  }
  bool readPipe(std::uint8_t, std::uint8_t* buffer, std::size_t length, std::size_t* transferred) override {
    *transferred = script.take(buffer, length);
    if (script.done()) requestStop();
    return *transferred > 0;
  }
  bool getStringDescriptor(std::uint8_t, std::uint16_t, std::uint8_t* buffer, std::size_t length,
                           std::size_t* transferred) override {
    std::uint8_t announced = 0;
    script.take(&announced, 1);
    *transferred = script.take(buffer, std::min<std::size_t>(announced, length));
    return true;
  }
};

class ScriptedFile : public winusb::File {};

class ScriptedBackend : public winusb::Backend {
 public:
  const char* hardwareId = "";
  std::optional<std::vector<winusb::InterfaceEntry>> presentInterfaces(std::string_view) override {
    return std::vector<winusb::InterfaceEntry>{{hardwareId, "/fuzz/arm0"}};
  }
  std::unique_ptr<winusb::File> openPath(const std::string&) override { return std::make_unique<ScriptedFile>(); }
  std::unique_ptr<winusb::Device> initialize(std::unique_ptr<winusb::File>) override {
    return std::make_unique<ScriptedDevice>();
  }
};

// A disabled device is no longer exchanged with: the stream has nothing left to read.
void onDisabled(unsigned char) { requestStop(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const ids[3] = {"USB\\VID_FFFF&PID_0000&REV_0100", "USB\\VID_FFFF&PID_0001&REV_0100",
                                     "USB\\VID_1234&PID_0000&REV_0100"};
  static ScriptedBackend backend;
  backend.hardwareId = ids[data[0] % 3];
  const suite_fuzz::Bytes input(data + 1, size - 1);
  script = Script{input.data(), input.size(), 0};

  varnex::Library& lib = varnex::library();
  varnex::setBackend(&backend);
  // As openVAPI leaves the records before it enumerates.
  for (varnex::VAPI_device& device : lib.deviceData) {
    device.usbHandle.reset();
    device.serialNo = 0;
    device.kinematicsFunc = nullptr;
    device.enabledFlag = 0;
  }
  lib.nAttached = 0;
  int devices = 0;
  if (varnex::PopulateDeviceList_WinAPI(&devices) == 1) {
    unsigned char byte = 0;
    isEnabledVAPI(0);
    isHomedVAPI(0);
    getModeVAPI(0, &byte);
    getFaultVAPI(0, &byte);
    setDisabledCallBack(0, onDisabled);
    enableDeviceVAPI(0);
    // The stream loop, without its period, on a thread of its own (it raises its priority).
    lib.tSamp = 0;
    lib.stopRequested = script.done() || lib.deviceData[0].enabledFlag == 0;
    std::thread stream([] { varnex::StreamFunction(nullptr); });
    stream.join();
    auto joints = std::make_unique<double[]>(8);
    readJointAnglesVAPI(0, joints.get());
    readJointVelocityVAPI(0, joints.get());
    readJointTorqueVAPI(0, joints.get());
    // Eight values of task position for the first model, twelve for the second.
    auto task = std::make_unique<double[]>(data[0] % 3 == 1 ? 12 : 8);
    readTaskPositionVAPI(0, task.get());
    int serial = 0;
    getSerialNoVAPI(0, &serial);
    auto name = std::make_unique<char[]>(64);
    getProductNameVAPI(0, name.get());
  }
  std::lock_guard data_lock(lib.dataLock);
  for (int i = 0; i < varnex::kMaxDevices; ++i) lib.deviceData[i].usbHandle.reset();
  lib.nAttached = 0;
  return 0;
}
