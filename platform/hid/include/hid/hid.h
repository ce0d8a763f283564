// The SetupAPI and HID class driver services that the medical input device library calls:
// the present HID interfaces, their attributes and capabilities, and report exchange
// through handles opened on a device path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hid {

// System error codes in the form the library reports them.
inline constexpr std::uint32_t kErrorGeneral = 31;
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

struct Attributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
};

// Report lengths count the report identifier byte.
struct Capabilities {
  std::uint16_t inputReportByteLength = 0;
  std::uint16_t outputReportByteLength = 0;
};

enum class Access { None, Read, Write };

class Handle {
 public:
  virtual ~Handle() = default;
  virtual bool attributes(Attributes& out) = 0;
  virtual bool capabilities(Capabilities& out) = 0;
  // Waits for one input report (byte 0 the report identifier). 0 or a system error code.
  virtual std::uint32_t readReport(std::uint8_t* buffer, std::size_t length) = 0;
  // Writes one output report (byte 0 the report identifier). 0 or a system error code.
  virtual std::uint32_t writeReport(const std::uint8_t* buffer, std::size_t length) = 0;
  // Makes a waiting read, and every later one, return kErrorOperationAborted.
  virtual void cancel() = 0;
};

// The present HID interfaces: their paths in enumeration order; `obtained` is false when
// the list could not be had, `failedAfter` true when enumeration failed after the last path.
struct InterfaceList {
  bool obtained = false;
  std::vector<std::string> paths;
  bool failedAfter = false;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual InterfaceList presentInterfaces() = 0;
  // Null when the path cannot be opened.
  virtual std::unique_ptr<Handle> open(const std::string& path, Access access) = 0;
};

// The backend over Linux hidraw devices (/dev/hidraw*).
Backend& hidrawBackend();

}  // namespace hid
