// The shared library on the real hidraw backend, against devices that umockdev emulates
// beneath it: enumeration through sysfs and the hidraw ioctls, reports read from and
// written to the node, and a node that hangs up. The registry is kept in a scratch
// directory.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "suite/eventually.h"
#include "suite/umockdev_environment.h"
#include "emulated_hidraw.h"
#include "orbello/OrbelloMedicalHID.h"

namespace fs = std::filesystem;

namespace {

using suite::eventually;

class OrbelloOnHidraw : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ = std::make_unique<emulated::Testbed>();
    std::string why;
    ASSERT_TRUE(suite::inMockEnvironment(why)) << why;
    root_ = fs::temp_directory_path() / ("orbello-hidraw-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    OLM_Exit();
    testbed_.reset();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::unique_ptr<emulated::Testbed> testbed_;
};

TEST_F(OrbelloOnHidraw, NoDevicePresent) {
  int count = -9;
  EXPECT_EQ(OLM_Init(count), OLM_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(OLM_Exit(), OLM_NOT_INITIALIZED);
}

TEST_F(OrbelloOnHidraw, DevicesOfAnotherMakerOrProductAreNotTaken) {
  testbed_->add({.vendor = 0x1234, .product = 1});
  testbed_->add({.vendor = 0xFFFE, .product = 2});
  int count = -9;
  EXPECT_EQ(OLM_Init(count), OLM_OK);
  EXPECT_EQ(count, 0);
}

// Both report layouts: the backend adds the identifier byte that a node without numbered
// reports leaves out, and takes the report lengths from the report descriptor.
class ReportLayouts : public OrbelloOnHidraw, public ::testing::WithParamInterface<bool> {};

TEST_P(ReportLayouts, DeviceIsNumberedAndItsReportsReachTheCaller) {
  emulated::Device& device = testbed_->add({.release = 0x0117, .numbered = GetParam()});
  device.id = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
  fake::Analog analog;
  analog.buttons46 = 0x03;  // the first two buttons
  analog.buttons47 = 0x02;  // channel B's switch

  int count = -9;
  ASSERT_EQ(OLM_Init(count), OLM_OK);
  ASSERT_EQ(count, 1);
  device.setStreaming(true, analog);

  // Enumeration: the ID asked for with command '1', the release number from sysfs.
  char id[11] = {};
  EXPECT_EQ(OLM_GetDeviceID(0, id), OLM_OK);
  EXPECT_STREQ(id, "0A1B2C3D4E");
  short major = -1, minor = -1;
  OLM_GetDeviceVersion(0, &major, &minor);
  EXPECT_EQ(major, 0x01);
  EXPECT_EQ(minor, 0x17);

  // The device is told its number in an output report of the descriptor's length.
  ASSERT_TRUE(device.waitForCommand('0'));
  std::vector<std::uint8_t> numbering;
  for (const auto& report : device.written())
    if (report[1] == '0') numbering = report;
  ASSERT_EQ(numbering.size(), 64u);
  EXPECT_EQ(numbering[0], 0);
  EXPECT_EQ(numbering[2], 1);
  EXPECT_EQ(numbering[3], 0);

  // The reader thread publishes what the device streams.
  OLMDeviceValues values{};
  ASSERT_TRUE(eventually([&] { return OLM_GetValues(0, values) == OLM_OK; }));
  EXPECT_EQ(values.buttons, 0x03u | 0x20u);

  // Leaving asks for the device's text, which it answers, and ends the reader.
  EXPECT_EQ(OLM_Exit(), OLM_OK);
  EXPECT_TRUE(device.waitForCommand('2'));
}

INSTANTIATE_TEST_SUITE_P(Descriptor, ReportLayouts, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Numbered" : "Unnumbered"; });

TEST_F(OrbelloOnHidraw, UnpluggedDeviceIsReportedDisconnected) {
  emulated::Device& device = testbed_->add({});
  int count = -9;
  ASSERT_EQ(OLM_Init(count), OLM_OK);
  ASSERT_EQ(count, 1);
  device.setStreaming(true);
  OLMDeviceValues values{};
  ASSERT_TRUE(eventually([&] { return OLM_GetValues(0, values) == OLM_OK; }));

  device.unplug();
  EXPECT_TRUE(eventually([&] { return OLM_GetValues(0, values) == OLM_DEVICE_DISCONNECTED; }));
  EXPECT_EQ(OLM_Exit(), OLM_OK);
}

TEST_F(OrbelloOnHidraw, ExitEndsTheReaderOfADeviceThatFellSilent) {
  emulated::Device& device = testbed_->add({.numbered = false});
  int count = -9;
  ASSERT_EQ(OLM_Init(count), OLM_OK);
  ASSERT_EQ(count, 1);
  device.setStreaming(true);
  OLMDeviceValues values{};
  ASSERT_TRUE(eventually([&] { return OLM_GetValues(0, values) == OLM_OK; }));

  // The reader ends up waiting in a read that nothing answers, the text request that it
  // sends on leaving included: leaving cancels that read.
  device.fallSilent();
  EXPECT_EQ(OLM_Exit(), OLM_OK);
  EXPECT_TRUE(device.waitForCommand('2'));
  EXPECT_EQ(OLM_GetValues(0, values), OLM_NOT_INITIALIZED);
}

}  // namespace
