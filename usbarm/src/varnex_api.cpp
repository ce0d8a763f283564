/*
 * Implements the C interface to the USB arms around one process-wide Library object. openVAPI
 * starts the streaming thread, then lists and opens the devices through the backend. Once
 * enableDeviceVAPI has set a record's flag, the thread exchanges a packet with that arm every
 * cycle: it sends the set-points that the write functions stored and fills the joint state that
 * the read functions copy out. Commands such as setModeVAPI go to the arm from the calling thread
 * instead. dataLock guards the device records, usbLock keeps a packet and its reply together, and
 * stopMutex guards the stop flag and the sampling period.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "library.h"
#include "packets.h"
#include "posix/thread_priority.h"

namespace varnex {
namespace {

// Joint scales: 2 pi / 4096 for joints 1 to 6, 2 pi / 1440 for joint 7, 1 for joint 8.
constexpr double kModelScales[8] = {0.001533981, 0.001533981, 0.001533981, 0.001533981,
                                    0.001533981, 0.001533981, 0.004363323, 1.0};

// A row matches when its pattern occurs anywhere in the lowered hardware id, so the pattern must
// stay in lower case.
struct Model {
  const char* hardwareIdPattern;  // lower case
  KinematicsFunction kinematics;
};
constexpr Model kModels[] = {{"vid_ffff&pid_0000", forwardKinematics_m3x},
                             {"vid_ffff&pid_0001", forwardKinematics_m3x_lantern}};

// Checks against the size of the record table, not against nAttached: an index with no arm behind
// it passes, and its exchanges then return zeros for want of a handle.
bool validIndex(int devIndex) { return devIndex >= 0 && devIndex < kMaxDevices; }

std::string lowered(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One packet out and its reply in, as one unit under usbLock. The transfer results are
// not examined: a failed transfer leaves a reply of zeros.
Packet exchange(VAPI_device& device, const Packet& request) {
  Library& lib = library();
  Packet reply{};
  // StreamFunction arrives here with dataLock held, so code that needs both locks takes dataLock
  // first; the reverse order could deadlock with a running cycle.
  std::lock_guard usb(lib.usbLock);
  if (winusb::Device* handle = device.usbHandle.get()) {
    std::size_t done = 0;
    handle->writePipe(kOutPipe, request.data(), request.size(), &done);
    handle->readPipe(kInPipe, reply.data(), reply.size(), &done);
  }
  return reply;
}

// A command exchange; the reply when the device accepted it.
bool command(int devIndex, std::uint8_t code, Packet& reply, std::uint8_t argument = 0) {
  // Takes usbLock but not dataLock, so a command can slip in between two exchanges of a streaming
  // cycle.
  reply = exchange(library().deviceData[devIndex], commandPacket(code, argument));
  return reply[0] == kAccepted;
}

std::int32_t truncated(double value) {
  // Out of range or not a number: the nearest representable set-point, or 0.
  if (std::isnan(value)) return 0;
  // Both limits are exact as doubles, and converting a value outside them to int32 would be
  // undefined. Inside them the cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// The product name as text: descriptor 1's UTF-16LE characters, one byte each.
void setProductName(VAPI_device& device, const std::uint8_t* descriptor, std::size_t length) {
  std::memset(device.productName, 0, sizeof device.productName);
  std::size_t out = 0;
  // Starts at 2 to skip the descriptor's length and type bytes, and keeps the last byte of
  // productName as terminator. An 18-byte descriptor yields (18 - 2) / 2 = 8 characters.
  for (std::size_t at = 2; at + 1 < length && out + 1 < sizeof device.productName; at += 2) {
    const unsigned unit = descriptor[at] | (descriptor[at + 1] << 8);
    device.productName[out++] = unit < 0x80 ? static_cast<char>(unit) : '?';
  }
}

// A thread cannot join itself, so stopStreaming and openVAPI both branch on this.
bool onStreamingThread(const Library& lib) {
  return lib.stream_thread.joinable() && lib.stream_thread.get_id() == std::this_thread::get_id();
}

// Asks the streaming thread to stop and joins it. Called from the disabled callback, on the
// thread itself, it lets the loop end after the cycle; the next stop joins it.
void stopStreaming(Library& lib) {
  {
    // The waiting thread tests the flag under the same mutex, so the request cannot fall between
    // its test and its sleep and go unnoticed for a period.
    std::lock_guard lock(lib.stopMutex);
    lib.stopRequested = true;
  }
  lib.stopSignal.notify_all();
  if (lib.stream_thread.joinable() && !onStreamingThread(lib)) lib.stream_thread.join();
}

}  // namespace

Library::~Library() {
  stopStreaming(*this);
  // Destroying a std::thread that is still joinable would call std::terminate.
  if (stream_thread.joinable()) stream_thread.detach();  // the process ends on that thread
}

Library& library() {
  // Constructed on the first call, which C++ makes once even when several threads arrive together.
  static Library instance;
  return instance;
}

// Keeps the bare pointer, which PopulateDeviceList_WinAPI dereferences later: the backend has to
// be alive whenever openVAPI runs.
void setBackend(winusb::Backend* backend) { library().backend = backend; }

// Takes no lock itself; StreamFunction calls it with dataLock held.
void Zero_Setpoints_VAPI(int i) {
  VAPI_device& device = library().deviceData[i];
  std::fill(std::begin(device.forceSetpoints), std::end(device.forceSetpoints), 0);
  std::fill(std::begin(device.torqueSetpoints), std::end(device.torqueSetpoints), 0);
  std::fill(std::begin(device.mode2Setpoints), std::end(device.mode2Setpoints), 0);
}

// Fills record i from interface i, so an interface that is skipped still occupies its index and
// counts in nDevices. Returns 1, or -1 with a count of 0 when the listing fails, is empty, or an
// opened device cannot be initialized.
int PopulateDeviceList_WinAPI(int* nDevices) {
  Library& lib = library();
  auto fail = [&] {
    if (nDevices) *nDevices = 0;
    return -1;
  };
  const auto interfaces = lib.backend->presentInterfaces(kInterfaceClass);
  if (!interfaces) return fail();

  // Further interfaces than there are records are not counted.
  const int count = static_cast<int>(std::min<std::size_t>(interfaces->size(), kMaxDevices));
  for (int i = 0; i < count; ++i) {
    const winusb::InterfaceEntry& entry = (*interfaces)[i];
    const std::string id = lowered(entry.hardwareId);
    const Model* model = nullptr;
    // For example, "USB\VID_FFFF&PID_0001" is lowered first and then contains the second pattern.
    // Neither pattern contains the other, so the order of the rows does not matter.
    for (const Model& m : kModels)
      if (id.find(m.hardwareIdPattern) != std::string::npos) {
        model = &m;
        break;
      }
    if (!model) continue;

    VAPI_device& device = lib.deviceData[i];
    {
      std::lock_guard data(lib.dataLock);
      std::copy(std::begin(kModelScales), std::end(kModelScales), device.countsToRad);
      // Selects the torque set-points until setModeVAPI or getModeVAPI stores another mode.
      device.modeByte = 1;
      device.kinematicsFunc = model->kinematics;
    }

    auto file = lib.backend->openPath(entry.devicePath);
    // A path that does not open leaves the record without a handle and the loop goes on, whereas a
    // failed initialize ends the whole enumeration.
    if (!file) continue;
    auto handle = lib.backend->initialize(std::move(file));
    if (!handle) return fail();

    // Both strings are read while the handle is still local to this function, so neither lock is
    // held during these transfers.
    std::uint8_t serial[32] = {}, product[64] = {};
    std::size_t serialLength = 0, productLength = 0;
    handle->getStringDescriptor(2, 0x0409, serial, sizeof serial, &serialLength);
    handle->getStringDescriptor(1, 0x0409, product, sizeof product, &productLength);

    std::lock_guard data(lib.dataLock);
    {
      // The command exchanges read the handle under usbLock alone.
      std::lock_guard usb(lib.usbLock);
      device.usbHandle = std::move(handle);
    }
    // Eight decimal digits, the low byte of each UTF-16 character, unchecked: other
    // characters make a number beyond 32 bits, kept modulo 2^32 as the field's int32.
    std::int64_t number = 0;
    // The digits start at byte 2, after length and type, and lie two bytes apart: "12345678" gives
    // 12345678. A buffer left at zero counts each digit as -48 and gives -533333328.
    for (int k = 0; k < 8; ++k) number = number * 10 + (serial[2 + 2 * k] - 48);
    device.serialNo = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
    setProductName(device, product, std::min<std::size_t>(productLength, sizeof product));
  }
  if (count == 0) return fail();
  {
    // The streaming thread walks the first nAttached records under dataLock.
    std::lock_guard data(lib.dataLock);
    lib.nAttached = count;
  }
  if (nDevices) *nDevices = count;
  return 1;
}

// Body of the streaming thread: waits one period, serves the enabled records in index order under
// dataLock, and repeats until a stop is requested. A stop requested from the disabled callback
// takes effect at the next wait, which then returns at once.
int StreamFunction(void*) {
  Library& lib = library();
  platform::raiseThreadPriority();  // the highest the platform grants without a real-time class
  for (;;) {
    {
      // The period runs from the end of one cycle to the next wake-up. It is read afresh:
      // an openVAPI from the disabled callback keeps this thread and may change it.
      std::unique_lock lock(lib.stopMutex);
      const auto period = std::chrono::milliseconds(lib.tSamp);
      if (lib.stopSignal.wait_for(lock, period, [&] { return lib.stopRequested; })) return 0;
    }
    std::lock_guard data(lib.dataLock);
    for (int i = 0; i < lib.nAttached; ++i) {
      VAPI_device& device = lib.deviceData[i];
      if (device.enabledFlag == 0) continue;
      // The last branch takes every mode but 0 and 1, since getModeVAPI stores whatever byte the
      // device reports.
      const std::int32_t* setpoints = device.modeByte == 0   ? device.forceSetpoints
                                      : device.modeByte == 1 ? device.torqueSetpoints
                                                             : device.mode2Setpoints;
      const Packet reply = exchange(device, streamPacket(device.modeByte, setpoints));
      if (reply[0] == kStateReport) {
        const StateReport report = parseStateReport(reply);
        for (int k = 0; k < 8; ++k) {
          // Positions become radians for joints 1 to 7: 1024 counts on joint 1 give 1024 *
          // 0.001533981, about 1.5708. Velocities and torques keep the units of the report.
          device.jointAngles[k] = report.positions[k] * device.countsToRad[k];
          device.jointVelocities[k] = report.velocities[k];
        }
        for (int k = 0; k < 7; ++k) device.jointTorques[k] = report.torques[k];
        device.jointTorques[7] = 0.0;
      } else {
        // Any other reply counts as the arm having dropped out. The flag and set-points are
        // cleared before the callback runs, so what the callback writes to the record stands, and
        // old set-points are not sent after a new enable.
        device.enabledFlag = 0;
        Zero_Setpoints_VAPI(i);
        if (device.disabledCallback) device.disabledCallback(reply[1]);
      }
    }
  }
}

}  // namespace varnex

using namespace varnex;

extern "C" {

int openVAPI(int* nDevices, int tSample) {
  Library& lib = library();
  // Created at the first open and kept when opening again; freeVAPI gives it up.
  if (!lib.named_mutex) {
    auto mutex = std::make_unique<platform::NamedMutex>(kMutexName);
    if (!mutex->valid()) return -1;
    lib.named_mutex = std::move(mutex);
  }
  if (onStreamingThread(lib)) {
    // Opened again from the disabled callback: this thread goes on streaming, also when
    // the callback has just called freeVAPI.
    std::lock_guard lock(lib.stopMutex);
    // The period is held between 1 and 100 ms: 0 becomes 1 and 250 becomes 100.
    lib.tSamp = std::clamp(tSample, 1, 100);
    lib.stopRequested = false;
  } else {
    // Opening again without closing: the running thread stops and the devices are let go.
    stopStreaming(lib);
    {
      std::lock_guard lock(lib.stopMutex);
      lib.tSamp = std::clamp(tSample, 1, 100);
      lib.stopRequested = false;
    }
    try {
      lib.stream_thread = std::thread([] { StreamFunction(nullptr); });
    } catch (const std::system_error&) {
      return -1;
    }
  }

  {
    std::lock_guard data(lib.dataLock);
    std::lock_guard usb(lib.usbLock);
    // With enabledFlag at 0 the streaming thread passes over the records until enableDeviceVAPI
    // sets it again. The disabled callbacks are left in place.
    for (VAPI_device& device : lib.deviceData) {
      device.usbHandle.reset();
      device.serialNo = 0;
      device.kinematicsFunc = nullptr;
      device.enabledFlag = 0;
    }
  }
  const int result = PopulateDeviceList_WinAPI(nDevices);
  // Puts the arms themselves in the disabled state that the records now show. The replies are
  // ignored.
  for (int i = 0; i < lib.nAttached; ++i) exchange(lib.deviceData[i], commandPacket(kDisable));
  return result;
}

// The order matters: streaming is told to stop first, and the release commands go out while the
// handles still exist. Called from the disabled callback, setting nAttached to 0 also ends the
// walk over the records in the current cycle.
int freeVAPI(void) {
  Library& lib = library();
  stopStreaming(lib);
  lib.named_mutex.reset();
  for (int i = 0; i < lib.nAttached; ++i) exchange(lib.deviceData[i], commandPacket(kRelease));
  {
    std::lock_guard data(lib.dataLock);
    std::lock_guard usb(lib.usbLock);
    for (int i = 0; i < lib.nAttached; ++i) lib.deviceData[i].usbHandle.reset();
    lib.nAttached = 0;
  }
  return 1;
}

int enableDeviceVAPI(int devIndex) {
  if (!validIndex(devIndex)) return -1;
  Packet reply;
  // The flag follows the device's acceptance, so a refused enable does not start streaming to it.
  if (!command(devIndex, kEnable, reply)) return -1;
  std::lock_guard data(library().dataLock);
  library().deviceData[devIndex].enabledFlag = 1;
  return 1;
}

int disableDeviceVAPI(int devIndex) {
  if (!validIndex(devIndex)) return -1;
  Packet reply;
  if (!command(devIndex, kDisable, reply)) return -1;
  std::lock_guard data(library().dataLock);
  library().deviceData[devIndex].enabledFlag = 0;
  return 1;
}

int isEnabledVAPI(int devIndex) {
  if (!validIndex(devIndex)) return -1;
  Packet reply;
  if (!command(devIndex, kIsEnabled, reply)) return -1;
  return reply[1] == 1 ? 1 : 0;
}

// Answers from the record without USB traffic. openVAPI resets the number, so a device that was
// not opened gives 0 and still returns 1.
int getSerialNoVAPI(int devIndex, int* serialNo) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  *serialNo = library().deviceData[devIndex].serialNo;
  return 1;
}

int getProductNameVAPI(int devIndex, char* productName) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  // Copies the full 64 bytes whatever the length of the name, so the caller's buffer must be that
  // large.
  std::memcpy(productName, library().deviceData[devIndex].productName, 64);
  return 1;
}

int setModeVAPI(int devIndex, unsigned char mode) {
  if (!validIndex(devIndex) || mode > 2) return -1;
  Packet reply;
  if (!command(devIndex, kSetMode, reply, mode)) return -1;
  std::lock_guard data(library().dataLock);
  // Stored after the device has accepted the mode, so the next stream packet carries the matching
  // mode byte and set-points.
  library().deviceData[devIndex].modeByte = mode;
  return 1;
}

int getModeVAPI(int devIndex, unsigned char* mode) {
  if (!validIndex(devIndex)) return -1;
  Packet reply;
  if (!command(devIndex, kGetMode, reply)) return -1;
  {
    std::lock_guard data(library().dataLock);
    // Brings the record into line with the device, because the streaming thread picks its
    // set-points by this byte.
    library().deviceData[devIndex].modeByte = reply[1];
  }
  *mode = reply[1];
  return 1;
}

int getFaultVAPI(int devIndex, unsigned char* fault) {
  if (!validIndex(devIndex)) return -1;
  Packet reply;
  if (!command(devIndex, kGetFault, reply)) return -1;
  *fault = reply[1];
  return 1;
}

// The callback runs on the streaming thread with dataLock held, so a slow one delays the other
// arms and the functions that need that lock. Null turns it off.
int setDisabledCallBack(int devIndex, VAPI_DisabledCallback cbFunc) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  library().deviceData[devIndex].disabledCallback = cbFunc;
  return 1;
}

// A result of 1 means that the command was accepted; isHomedVAPI asks for the state.
int homeDeviceVAPI(int devIndex) {
  if (!validIndex(devIndex)) return -1;
  Packet reply;
  return command(devIndex, kHome, reply) ? 1 : -1;
}

int isHomedVAPI(int devIndex) {
  if (!validIndex(devIndex)) return -1;
  Packet reply;
  if (!command(devIndex, kIsHomed, reply)) return -1;
  return reply[1] == 1 ? 1 : 0;
}

// Copies eight values from the last state report. They stay unchanged while the arm is not
// enabled.
int readJointAnglesVAPI(int devIndex, double* q) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  std::copy_n(library().deviceData[devIndex].jointAngles, 8, q);
  return 1;
}

int readJointVelocityVAPI(int devIndex, double* qd) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  std::copy_n(library().deviceData[devIndex].jointVelocities, 8, qd);
  return 1;
}

// Writes eight values, although the report carries seven torques; the last is set to 0 in each
// report.
int readJointTorqueVAPI(int devIndex, double* tau) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  std::copy_n(library().deviceData[devIndex].jointTorques, 8, tau);
  return 1;
}

int readTaskPositionVAPI(int devIndex, double* taskpos) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  const VAPI_device& device = library().deviceData[devIndex];
  // Null when no model matched the interface or the record has not been filled since openVAPI.
  if (!device.kinematicsFunc) return -1;
  return device.kinematicsFunc(device.jointAngles, taskpos) != 0 ? 1 : -1;
}

// Stores eight set-points without sending them: the streaming thread sends them in each cycle
// while the mode is 0. Holding dataLock over the loop keeps a cycle from sending a half-written
// set.
int writeForceVAPI(int devIndex, double* f) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  for (int k = 0; k < 8; ++k) library().deviceData[devIndex].forceSetpoints[k] = truncated(f[k]);
  return 1;
}

// As writeForceVAPI, but for the set-points that are sent in mode 1.
int writeJointTorqueVAPI(int devIndex, double* tau) {
  if (!validIndex(devIndex)) return -1;
  std::lock_guard data(library().dataLock);
  for (int k = 0; k < 8; ++k) library().deviceData[devIndex].torqueSetpoints[k] = truncated(tau[k]);
  return 1;
}

}  // extern "C"
