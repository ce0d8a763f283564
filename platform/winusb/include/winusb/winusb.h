// The device-setup and WinUSB services that the USB haptic device library calls, as a
// small interface: enumeration of the present interfaces of a device interface class,
// opening a device path, initialising its USB interface, string descriptors and pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winusb {

// One present interface: the first string of its hardware-id property, such as
// "USB\VID_FFFF&PID_0000&REV_0100", and the path that opens it.
struct InterfaceEntry {
  std::string hardwareId;
  std::string devicePath;
};

// An opened device with its USB interface claimed. Transfers are synchronous.
class Device {
 public:
  virtual ~Device() = default;
  virtual bool writePipe(std::uint8_t pipe, const std::uint8_t* buffer, std::size_t length,
                         std::size_t* transferred) = 0;
  virtual bool readPipe(std::uint8_t pipe, std::uint8_t* buffer, std::size_t length, std::size_t* transferred) = 0;
  // The raw string descriptor (length byte, type byte, UTF-16LE characters).
  virtual bool getStringDescriptor(std::uint8_t index, std::uint16_t language, std::uint8_t* buffer, std::size_t length,
                                   std::size_t* transferred) = 0;
};

// A device path opened for reading and writing, not yet initialised for USB transfers.
class File {
 public:
  virtual ~File() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The present interfaces of `interfaceClass` in enumeration order, or nothing when the
  // list cannot be obtained.
  virtual std::optional<std::vector<InterfaceEntry>> presentInterfaces(std::string_view interfaceClass) = 0;
  // Null when the path cannot be opened.
  virtual std::unique_ptr<File> openPath(const std::string& devicePath) = 0;
  // Null when the USB interface cannot be initialised on the file.
  virtual std::unique_ptr<Device> initialize(std::unique_ptr<File> file) = 0;
};

// The backend over libusb. Every device of the USB vendor id 0xFFFF counts as an interface
// of any class; its hardware id is made from its vendor, product and release numbers.
Backend& libusbBackend();

}  // namespace winusb
