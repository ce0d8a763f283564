/*
 * Implements the backend on libusb. Listing collects the numbers and ports of the devices on the
 * bus and lets interfacesOf pick the interfaces; opening lists the bus afresh and compares path
 * texts, so a path holds no libusb pointer. The open handle then moves from the file to the device
 * in initialize, and whichever holds it closes it. All of this shares one context, created on
 * first use, which must outlive the handles opened from it.
 */
#include <libusb.h>

#include <mutex>
#include <utility>

#include "enumeration.h"
#include "winusb/winusb.h"

namespace winusb {
namespace {

constexpr unsigned kTimeoutMs = 1000;

// Where the device sits; a path names a device by bus and port numbers.
std::vector<std::uint8_t> portsOf(libusb_device* device) {
  std::uint8_t ports[8];
  // A root hub gives depth 0 and a failure gives a negative number; both become an empty port
  // list.
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  return depth > 0 ? std::vector<std::uint8_t>(ports, ports + depth) : std::vector<std::uint8_t>{};
}

std::string pathOf(libusb_device* device) { return devicePathText(libusb_get_bus_number(device), portsOf(device)); }

class UsbFile : public File {
 public:
  explicit UsbFile(libusb_device_handle* handle) : handle_(handle) {}
  ~UsbFile() override {
    if (handle_) libusb_close(handle_);
  }
  // Hands the handle over and leaves null behind, so that the destructor does not close what the
  // new owner uses.
  libusb_device_handle* release() { return std::exchange(handle_, nullptr); }

 private:
  libusb_device_handle* handle_;
};

class UsbDevice : public Device {
 public:
  explicit UsbDevice(libusb_device_handle* handle) : handle_(handle) {}
  ~UsbDevice() override {
    // The interface has to be released while the handle is still open.
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  bool writePipe(std::uint8_t pipe, const std::uint8_t* buffer, std::size_t length, std::size_t* transferred) override {
    // The cast only fits the shared signature: libusb does not write to the buffer of an OUT
    // endpoint.
    return transfer(pipe, const_cast<std::uint8_t*>(buffer), length, transferred);
  }
  bool readPipe(std::uint8_t pipe, std::uint8_t* buffer, std::size_t length, std::size_t* transferred) override {
    return transfer(pipe, buffer, length, transferred);
  }
  bool getStringDescriptor(std::uint8_t index, std::uint16_t language, std::uint8_t* buffer, std::size_t length,
                           std::size_t* transferred) override {
    const int n = libusb_get_string_descriptor(handle_, index, language, buffer, static_cast<int>(length));
    *transferred = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n > 0;
  }

 private:
  bool transfer(std::uint8_t pipe, std::uint8_t* buffer, std::size_t length, std::size_t* transferred) {
    int done = 0;
    // The high bit of the pipe address sets the direction, not the calling method. A transfer that
    // times out may still have moved some bytes, so the count is reported on failure too.
    const int rc = libusb_bulk_transfer(handle_, pipe, buffer, static_cast<int>(length), &done, kTimeoutMs);
    *transferred = static_cast<std::size_t>(done);
    return rc == 0;
  }
  libusb_device_handle* handle_;
};

class LibusbBackend : public Backend {
 public:
  ~LibusbBackend() override {
    if (context_) libusb_exit(context_);
  }

  std::optional<std::vector<InterfaceEntry>> presentInterfaces(std::string_view) override {
    if (!context()) return std::nullopt;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return std::nullopt;
    std::vector<BusDevice> devices;
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      // A device whose descriptor cannot be read is left out; the rest are still listed.
      if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
      devices.push_back({descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice,
                         libusb_get_bus_number(list[i]), portsOf(list[i])});
    }
    libusb_free_device_list(list, 1);
    return interfacesOf(devices);
  }

  std::unique_ptr<File> openPath(const std::string& devicePath) override {
    if (!context()) return nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return nullptr;
    libusb_device_handle* handle = nullptr;
    // The loop ends at the first successful open.
    for (ssize_t i = 0; i < count && !handle; ++i)
      if (pathOf(list[i]) == devicePath && libusb_open(list[i], &handle) != 0) handle = nullptr;
    // Drops the list's references to its devices; an open handle keeps its own.
    libusb_free_device_list(list, 1);
    return handle ? std::make_unique<UsbFile>(handle) : nullptr;
  }

  std::unique_ptr<Device> initialize(std::unique_ptr<File> file) override {
    // Gives null both for a null file and for a File of another class.
    auto* usbFile = dynamic_cast<UsbFile*>(file.get());
    if (!usbFile) return nullptr;
    libusb_device_handle* handle = usbFile->release();
    // Has to precede the claim, which is when libusb detaches a kernel driver bound to the
    // interface.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, 0) != 0) {
      // The file has already given up the handle, so nothing else would close it.
      libusb_close(handle);
      return nullptr;
    }
    return std::make_unique<UsbDevice>(handle);
  }

 private:
  libusb_context* context() {
    // Initialisation is tried once; after a failure the context stays null and later calls fail
    // too.
    std::call_once(once_, [this] {
      if (libusb_init(&context_) != 0) context_ = nullptr;
    });
    return context_;
  }
  std::once_flag once_;
  libusb_context* context_ = nullptr;
};

}  // namespace

Backend& libusbBackend() {
  static LibusbBackend backend;
  return backend;
}

}  // namespace winusb
