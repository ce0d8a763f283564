/*
 * Builds the texts and the interface list from plain device numbers, without touching libusb, so
 * it can run on made-up devices.
 */
#include "enumeration.h"

#include <cstdio>

namespace winusb {

std::string hardwareIdText(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t release) {
  // The text takes 30 characters, 31 bytes with its terminator, because each four-digit number
  // fills a fixed width.
  char id[32];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&REV_%04X", vendorId, productId, release);
  return id;
}

std::string devicePathText(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  std::string path = "usb:" + std::to_string(bus) + ":";
  // The dot goes before each port but the first.
  for (std::size_t i = 0; i < ports.size(); ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  return path;
}

std::vector<InterfaceEntry> interfacesOf(const std::vector<BusDevice>& devices) {
  std::vector<InterfaceEntry> entries;
  for (const BusDevice& device : devices) {
    if (device.vendorId != kVendorId) continue;
    entries.push_back(
        {hardwareIdText(device.vendorId, device.productId, device.release), devicePathText(device.bus, device.ports)});
  }
  return entries;
}

}  // namespace winusb
