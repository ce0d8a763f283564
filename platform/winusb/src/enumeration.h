// What the libusb backend makes of the devices on the bus: which count as interfaces, the
// hardware-id text that names their model, and the path that opens them again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winusb/winusb.h"

namespace winusb {

// Every device of this vendor counts as an interface of any class.
inline constexpr std::uint16_t kVendorId = 0xFFFF;

// What the enumeration reads of one device: its descriptor's numbers and where it sits.
struct BusDevice {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t release = 0;  // bcdDevice
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;  // from the root hub down
};

// "USB\VID_vvvv&PID_pppp&REV_rrrr" in upper-case hexadecimal, as the first string of a
// hardware-id property.
std::string hardwareIdText(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t release);

// "usb:<bus>:<port>.<port>...".
std::string devicePathText(std::uint8_t bus, const std::vector<std::uint8_t>& ports);

// The interfaces among `devices`, in their order.
std::vector<InterfaceEntry> interfacesOf(const std::vector<BusDevice>& devices);

}  // namespace winusb
