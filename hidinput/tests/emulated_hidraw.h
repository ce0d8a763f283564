// Medical input devices emulated beneath the real hidraw backend: umockdev presents their
// sysfs entries (the USB device with its release number, the HID interface, the hidraw
// node) and answers the hidraw ioctls (report descriptor size and data, raw info); the
// node itself is a pseudo-terminal, whose other end this file drives like the device's
// firmware. The test process must run with umockdev's preload library.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_hid.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace emulated {

// A vendor-defined report descriptor with 63-byte input and output reports, with report
// identifier 1 or without identifiers.
std::vector<std::uint8_t> reportDescriptor(bool numbered);

struct DeviceSpec {
  std::uint16_t vendor = 0xFFFE;
  std::uint16_t product = 1;
  std::uint16_t release = 0x0117;  // bcdDevice of the USB device
  bool numbered = true;
};

// The firmware side of one node: sends one counter report, answers the ID ('1') and text
// ('2') requests, records every output report and, while streaming, sends an analog
// report every few milliseconds.
class Device {
 public:
  Device(int master, const DeviceSpec& spec);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::array<std::uint8_t, 5> id{1, 2, 3, 4, 5};
  void setStreaming(bool on, const fake::Analog& analog = {});
  // Sends nothing more, not even answers.
  void fallSilent();
  // Every output report received so far, each as the bytes written to the node.
  std::vector<std::vector<std::uint8_t>> written();
  // Waits (generously) until an output report whose command byte is `command` arrived.
  bool waitForCommand(std::uint8_t command);
  // The device goes away: its node hangs up, as a hidraw node does on unplugging.
  void unplug();

 private:
  void run();
  void send(const fake::Report& report);

  int master_;
  DeviceSpec spec_;
  std::size_t outputLength_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<fake::Report> queued_;
  std::vector<std::vector<std::uint8_t>> written_;
  std::vector<std::uint8_t> partial_;
  bool streaming_ = false;
  bool silent_ = false;
  fake::Analog analog_;
  std::uint32_t counter_ = 0;
  bool unplugged_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A umockdev test bed with hidraw devices; the devices vanish with it.
class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Adds /dev/hidrawN (N counting from 0) with its sysfs entries.
  Device& add(const DeviceSpec& spec);

  struct Node;

 private:
  UMockdevTestbed* testbed_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace emulated
