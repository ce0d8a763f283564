// The hardware-id text and the enumeration of the libusb backend, over a bus of
// devices the test lays out.
#include "enumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using winusb::BusDevice;

struct IdCase {
  std::uint16_t vendor, product, release;
  const char* text;
};

// GoogleTest finds this overload through the argument's type and shows the id text, not raw bytes,
// for a failing case.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.text; }

class HardwareId : public ::testing::TestWithParam<IdCase> {};

TEST_P(HardwareId, IsTheVendorProductAndReleaseInUpperCaseHex) {
  const IdCase& c = GetParam();
  // One side is a std::string, so the characters are compared, not the pointers.
  EXPECT_EQ(winusb::hardwareIdText(c.vendor, c.product, c.release), c.text);
}

// The cases cover zero padding (0x0001 gives 0001), upper-case letters (0xABCD) and the ends of
// the 16-bit range.
INSTANTIATE_TEST_SUITE_P(Numbers, HardwareId,
                         ::testing::Values(IdCase{0xFFFF, 0x0000, 0x0100, "USB\\VID_FFFF&PID_0000&REV_0100"},
                                           IdCase{0xFFFF, 0x0001, 0x0203, "USB\\VID_FFFF&PID_0001&REV_0203"},
                                           IdCase{0x1234, 0xABCD, 0xFFFF, "USB\\VID_1234&PID_ABCD&REV_FFFF"},
                                           IdCase{0x0000, 0x0000, 0x0000, "USB\\VID_0000&PID_0000&REV_0000"}));

std::string lowered(std::string text) {
  // Taking the character as unsigned char matters because std::tolower is undefined for negative
  // values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The device models are told apart by a pattern searched in the lower-cased id.
TEST(ArmModels, AreToldApartByTheirHardwareId) {
  const std::string first = lowered(winusb::hardwareIdText(0xFFFF, 0x0000, 0x0100));
  const std::string second = lowered(winusb::hardwareIdText(0xFFFF, 0x0001, 0x0100));
  // The patterns are lowered as well, since "Vid" would not be found in an id that spells it
  // "VID".
  const std::string firstPattern = lowered("Vid_FFFF&Pid_0000"), secondPattern = lowered("Vid_FFFF&Pid_0001");
  EXPECT_NE(first.find(firstPattern), std::string::npos);
  // The two ids differ only in the last product digit, so each pattern is also checked against the
  // other id.
  EXPECT_EQ(first.find(secondPattern), std::string::npos);
  EXPECT_NE(second.find(secondPattern), std::string::npos);
  EXPECT_EQ(second.find(firstPattern), std::string::npos);
}

TEST(DevicePath, NamesTheBusAndThePortsFromTheRoot) {
  // Without ports the path still ends in the colon that follows the bus number.
  EXPECT_EQ(winusb::devicePathText(1, {}), "usb:1:");
  EXPECT_EQ(winusb::devicePathText(1, {2}), "usb:1:2");
  EXPECT_EQ(winusb::devicePathText(3, {1, 4, 2}), "usb:3:1.4.2");
  EXPECT_EQ(winusb::devicePathText(255, {7, 7, 7, 7, 7, 7, 7}), "usb:255:7.7.7.7.7.7.7");
  // Devices on other ports or buses get other paths.
  EXPECT_NE(winusb::devicePathText(1, {1, 2}), winusb::devicePathText(1, {12}));
  // Swapping bus and port must change the path: "usb:1:2" against "usb:2:1".
  EXPECT_NE(winusb::devicePathText(1, {2}), winusb::devicePathText(2, {1}));
}

TEST(Enumeration, CountsTheArmVendorsDevicesInBusOrder) {
  // Three of the five devices carry vendor 0xFFFF. They are mixed with the others, so the test
  // shows that filtering keeps the order.
  const std::vector<BusDevice> bus = {
      {0x1D6B, 0x0002, 0x0515, 1, {}},                                           // a root hub
      {0xFFFF, 0x0001, 0x0100, 1, {3}},    {0x046D, 0xC52B, 0x1200, 1, {4}},     // another vendor's device
      {0xFFFF, 0x0000, 0x0200, 2, {1, 2}}, {0xFFFF, 0x0042, 0x0001, 2, {1, 3}},  // an unknown model still counts
  };
  const auto entries = winusb::interfacesOf(bus);
  // Stops the test on a wrong count, because the lines below index up to entry 2.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].hardwareId, "USB\\VID_FFFF&PID_0001&REV_0100");
  EXPECT_EQ(entries[0].devicePath, "usb:1:3");
  EXPECT_EQ(entries[1].hardwareId, "USB\\VID_FFFF&PID_0000&REV_0200");
  EXPECT_EQ(entries[1].devicePath, "usb:2:1.2");
  EXPECT_EQ(entries[2].hardwareId, "USB\\VID_FFFF&PID_0042&REV_0001");
  EXPECT_EQ(entries[2].devicePath, "usb:2:1.3");
}

TEST(Enumeration, ABusWithoutArmsGivesAnEmptyList) {
  EXPECT_TRUE(winusb::interfacesOf({}).empty());
  // A bus that has devices, but none of the vendor, gives the same empty list as a bus with no
  // devices.
  EXPECT_TRUE(winusb::interfacesOf({{0x1D6B, 0x0003, 0x0515, 1, {}}}).empty());
}

// On this machine's own bus: an arm is unlikely, but whatever the backend lists is one.
class ForeignFile : public winusb::File {};

// Runs against the real libusb, so it must pass with or without an arm, and also where libusb
// cannot start: the listing is then empty of a value and its checks are skipped, while openPath
// returns null anyway.
TEST(LibusbBackend, ListsOnlyArmsAndRefusesWhatItCannotOpen) {
  winusb::Backend& backend = winusb::libusbBackend();
  // The class text has no effect on the result, as this backend ignores the argument.
  const auto entries = backend.presentInterfaces("{58D07210-27C1-11DD-BD0B-0800200C9A66}");
  if (entries) {
    for (const auto& entry : *entries) {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the text has this prefix.
      EXPECT_EQ(entry.hardwareId.rfind("USB\\VID_FFFF&", 0), 0u) << entry.hardwareId;
      EXPECT_EQ(entry.devicePath.rfind("usb:", 0), 0u) << entry.devicePath;
    }
  }
  // Well formed, but expected to match no device on the bus.
  EXPECT_EQ(backend.openPath("usb:250:9.9.9"), nullptr);
  // Cannot match, since the paths it is compared with begin with "usb:".
  EXPECT_EQ(backend.openPath("not a path"), nullptr);
  // The file is not the backend's own type, so it is refused before any libusb call is made.
  EXPECT_EQ(backend.initialize(std::make_unique<ForeignFile>()), nullptr);
  EXPECT_EQ(backend.initialize(nullptr), nullptr);
}

}  // namespace
