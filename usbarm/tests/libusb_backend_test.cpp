// The shared library on the real libusb backend, against arms that umockdev emulates
// beneath libusb: enumeration and descriptors from sysfs, string descriptors and packets
// through usbfs control and bulk transfers, and an arm that disappears.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "suite/eventually.h"
#include "suite/umockdev_environment.h"
#include "emulated_usb.h"
#include "varnex/VarnexAPI.h"

namespace {

using suite::eventually;

std::atomic<int> disabledCalls{0};
std::atomic<int> disabledCode{-1};
void onDisabled(unsigned char code) {
  disabledCode = code;
  ++disabledCalls;
}

class VarnexOnLibusb : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ = std::make_unique<emulated::UsbTestbed>();
    std::string why;
    ASSERT_TRUE(suite::inMockEnvironment(why)) << why;
    disabledCalls = 0;
    disabledCode = -1;
  }
  void TearDown() override {
    freeVAPI();
    testbed_.reset();
  }

  // The index under which the arm with `serial` was opened, or -1.
  static int indexOf(int serial, int count) {
    for (int i = 0; i < count; ++i) {
      int found = 0;
      if (getSerialNoVAPI(i, &found) == 1 && found == serial) return i;
    }
    return -1;
  }

  std::unique_ptr<emulated::UsbTestbed> testbed_;
};

TEST_F(VarnexOnLibusb, NoArmPresent) {
  testbed_->add({.vendor = 0x046D, .product = 0xC077, .port = "3"});  // another maker's device
  int count = -1;
  EXPECT_EQ(openVAPI(&count, 2), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(enableDeviceVAPI(0), -1);
  int serial = -1;
  EXPECT_EQ(getSerialNoVAPI(0, &serial), 1);
  EXPECT_EQ(serial, 0);
  EXPECT_EQ(freeVAPI(), 1);
}

TEST_F(VarnexOnLibusb, ArmsAreFoundWithTheirDescriptorsAndModels) {
  emulated::UsbNode& first = testbed_->add({.product = 0x0000, .port = "1"});
  first.arm->serial = "12345678";
  first.arm->product = "Arm one";
  emulated::UsbNode& second = testbed_->add({.product = 0x0001, .port = "2"});
  second.arm->serial = "87654321";
  second.arm->product = "Arm two";
  testbed_->add({.vendor = 0x046D, .product = 0xC077, .port = "3"});

  int count = -1;
  ASSERT_EQ(openVAPI(&count, 2), 1);
  ASSERT_EQ(count, 2);
  const int one = indexOf(12345678, count), two = indexOf(87654321, count);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);

  // String descriptor 1 through a control transfer.
  char name[64];
  ASSERT_EQ(getProductNameVAPI(one, name), 1);
  EXPECT_STREQ(name, "Arm one");
  ASSERT_EQ(getProductNameVAPI(two, name), 1);
  EXPECT_STREQ(name, "Arm two");

  // Each model's kinematics: 8 values for the first, 12 for the second.
  double task[12];
  EXPECT_EQ(readTaskPositionVAPI(one, task), 1);
  EXPECT_EQ(readTaskPositionVAPI(two, task), 1);

  // Opening disabled every arm: command 0xC1 through the bulk pipes.
  EXPECT_EQ(first.arm->count(0xC1), 1u);
  EXPECT_EQ(second.arm->count(0xC1), 1u);
  EXPECT_EQ(freeVAPI(), 1);
  EXPECT_EQ(first.arm->count(0xC9), 1u);
  EXPECT_EQ(second.arm->count(0xC9), 1u);
}

TEST_F(VarnexOnLibusb, CommandsAndStreamingThroughBulkTransfers) {
  emulated::UsbNode& node = testbed_->add({});
  node.arm->update([](fake::Arm& arm) {
    arm.positions[0] = 1000;
    arm.torques[0] = -32768;
    arm.fault = 7;
  });
  int count = -1;
  ASSERT_EQ(openVAPI(&count, 1), 1);
  ASSERT_EQ(count, 1);

  unsigned char fault = 0;
  EXPECT_EQ(getFaultVAPI(0, &fault), 1);
  EXPECT_EQ(fault, 7);
  EXPECT_EQ(homeDeviceVAPI(0), 1);
  EXPECT_EQ(isHomedVAPI(0), 1);
  EXPECT_EQ(isEnabledVAPI(0), 0);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  EXPECT_EQ(isEnabledVAPI(0), 1);

  double torque[8] = {5.9, -3, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(writeJointTorqueVAPI(0, torque), 1);
  // The streaming thread sends the set-points and stores the state report it gets back.
  EXPECT_TRUE(node.arm->waitFor([](const std::vector<fake::Bytes>& packets) {
    return std::any_of(packets.begin(), packets.end(), [](const fake::Bytes& p) {
      return p[0] == 0xCA && fake::int32At(p, 1) == 5 && fake::int32At(p, 5) == -3;
    });
  }));
  double q[8] = {}, tau[8] = {};
  EXPECT_TRUE(eventually([&] {
    readJointAnglesVAPI(0, q);
    return q[0] != 0.0;
  }));
  EXPECT_NEAR(q[0], 1000 * 0.001533981, 1e-9);
  readJointTorqueVAPI(0, tau);
  EXPECT_EQ(tau[0], -32768.0);
}

TEST_F(VarnexOnLibusb, ArmThatDisappearsIsDisabledAndNoLongerFound) {
  emulated::UsbNode& node = testbed_->add({});
  int count = -1;
  ASSERT_EQ(openVAPI(&count, 1), 1);
  ASSERT_EQ(setDisabledCallBack(0, onDisabled), 1);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  ASSERT_TRUE(node.arm->waitFor([](const std::vector<fake::Bytes>& packets) {
    return std::count_if(packets.begin(), packets.end(), [](auto& p) { return p[0] == 0xCA; }) > 2;
  }));

  // Its transfers fail from now on: the stream reply reads as zeros and disables it.
  testbed_->unplug(node);
  EXPECT_TRUE(eventually([] { return disabledCalls.load() == 1; }));
  EXPECT_EQ(disabledCode.load(), 0);
  EXPECT_EQ(isEnabledVAPI(0), -1);
  EXPECT_EQ(freeVAPI(), 1);

  // Once it has left the bus as well, a new open finds nothing.
  testbed_->remove(node);
  EXPECT_TRUE(eventually([&] {
    count = -1;
    const int result = openVAPI(&count, 1);
    freeVAPI();
    return result == -1 && count == 0;
  }));
}

}  // namespace
