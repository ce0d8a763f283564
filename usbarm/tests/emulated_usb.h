// USB haptic arms emulated beneath libusb: umockdev presents each arm's sysfs entry (bus
// and device numbers, speed, the descriptors file) and its usbfs node, and this file
// answers the usbfs ioctls that libusb makes on the node (claiming the interface, and
// submitting and reaping the URBs of its control and bulk transfers) from a fake arm's
// firmware. The test process must run with umockdev's preload library.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_arm.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace emulated {

struct ArmSpec {
  std::uint16_t vendor = 0xFFFF;
  std::uint16_t product = 0x0000;  // 0x0000 and 0x0001 are the two arm models
  std::uint16_t release = 0x0100;
  std::string port = "1";  // the sysfs name is "<bus>-<port>", such as "1-2" or "1-1.3"
};

// One device on the emulated bus.
struct UsbNode {
  ArmSpec spec;
  std::string syspath, devnode;
  std::shared_ptr<fake::Arm> arm = std::make_shared<fake::Arm>();
  UMockdevIoctlBase* handler = nullptr;
  // URBs completed at submission, waiting to be reaped.
  std::mutex mutex;
  std::deque<UMockdevIoctlData*> completed;
  std::atomic<bool> gone{false};
};

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Adds a device on bus 1 (device numbers counting from 2).
  UsbNode& add(const ArmSpec& spec);
  // The device goes away: its node fails every request as a gone device does.
  void unplug(UsbNode& node);
  // Then it leaves sysfs, with a "remove" event; no handle may be open on it any more
  // (umockdev stops answering on the node).
  void remove(UsbNode& node);

 private:
  UMockdevTestbed* testbed_;
  std::vector<std::unique_ptr<UsbNode>> nodes_;
};

}  // namespace emulated
