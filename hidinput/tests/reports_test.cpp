// Report decoding, the two filters and output reports, on one device record fed by a
// fake device.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_hid.h"
#include "library.h"
#include "reports.h"

namespace {

using orbello::DeviceConfig;
using orbello::DeviceRecord;
using orbello::DeviceTextArea;
using orbello::FilterState;
using orbello::HidDevice;

// The third InitFilters argument, 10, is the run of quiet samples that still passes; the sample
// after that run freezes the output.
FilterState valueFilter(double holdBand = 0.002, double releaseBand = 0.004) {
  FilterState f;
  orbello::InitFilters(f, 10, holdBand, releaseBand);
  return f;
}

TEST(FilterValue, FirstFourSamplesPassThenTrimmedMean) {
  struct Case {
    std::vector<double> samples;
    double fifth;
  };
  // From the fifth sample on, the smallest and largest of the window of five are dropped and the
  // other three averaged: 1 1 1 1 100 gives 1, and 1 2 3 4 5 gives (2 + 3 + 4) / 3 = 3.
  for (const Case& c : {Case{{1, 1, 1, 1, 100}, 1.0}, Case{{1, 2, 3, 4, 5}, 3.0}}) {
    FilterState f = valueFilter();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(orbello::FilterValue(f, c.samples[i]), c.samples[i]);
    EXPECT_DOUBLE_EQ(orbello::FilterValue(f, c.samples[4]), c.fifth);
  }
}

TEST(FilterValue, HoldsAfterElevenQuietSamplesAndReleasesOnAJump) {
  FilterState f = valueFilter();
  for (int i = 0; i < 5; ++i) orbello::FilterValue(f, 0.5);  // window full, held 0.5
  // Quiet samples within the hold band: the first ten pass as the smoothed value...
  double out = 0;
  for (int i = 0; i < 10; ++i) out = orbello::FilterValue(f, 0.501);
  EXPECT_DOUBLE_EQ(out, 0.501);
  EXPECT_FALSE(f.flags & orbello::kHolding);
  // ...the eleventh freezes the output at the held value.
  EXPECT_EQ(orbello::FilterValue(f, 0.501), 0.5);
  EXPECT_TRUE(f.flags & orbello::kHolding);
  // A small change stays held; a change of at least the release band is released once
  // as the mean of the new smoothed value and the held one.
  EXPECT_EQ(orbello::FilterValue(f, 0.6), 0.5);
  const double m = (0.6 + 0.501 * 2) * 0.3333333333333333;  // window .6 .6 .501 .501 .501
  // The second 0.6 lifts the mean to m = 0.534, which is 0.034 from the held 0.5 and beyond the
  // release band of 0.004. The output at release is halfway, 0.517, and the next sample follows
  // the plain mean, 0.567.
  EXPECT_DOUBLE_EQ(orbello::FilterValue(f, 0.6), (m + 0.5) * 0.5);
  EXPECT_FALSE(f.flags & orbello::kHolding);
  const double tracked = (0.6 * 2 + 0.501) * 0.3333333333333333;
  EXPECT_DOUBLE_EQ(orbello::FilterValue(f, 0.6), tracked);
}

TEST(FilterValue, TenQuietSamplesThenAChangeDoNotFreeze) {
  FilterState f = valueFilter();
  for (int i = 0; i < 5; ++i) orbello::FilterValue(f, 0.5);
  for (int i = 0; i < 9; ++i) orbello::FilterValue(f, 0.5);
  EXPECT_FALSE(f.flags & orbello::kHolding);
  // The first 0.9 counts as the tenth quiet sample, because .5 .5 .5 .5 .9 still averages 0.5 once
  // trimmed. The second moves the mean to about 0.633 and breaks the run one sample short of a
  // freeze. By the fourth, a single 0.5 is left in the window and is trimmed away.
  for (int i = 0; i < 3; ++i) orbello::FilterValue(f, 0.9);
  EXPECT_FALSE(f.flags & orbello::kHolding);
  EXPECT_DOUBLE_EQ(orbello::FilterValue(f, 0.9), 0.9);
}

// The held angle starts at 0, and each output is the midpoint of the held angle and the sample,
// then becomes the held angle: 0, 0.5, 0.75, 0.875. The bands are kept far smaller than these
// steps so that holding plays no part.
TEST(FilterAngle, StartsAtHalfAndHalvesTheDistance) {
  FilterState f = valueFilter(0.0001, 0.0002);
  EXPECT_DOUBLE_EQ(orbello::FilterAngle(f, 1.0, false), 0.5);
  EXPECT_DOUBLE_EQ(orbello::FilterAngle(f, 1.0, false), 0.75);
  EXPECT_DOUBLE_EQ(orbello::FilterAngle(f, 1.0, false), 0.875);
}

TEST(FilterAngle, WrapsAcrossPlusMinusPi) {
  FilterState f = valueFilter(0.0001, 0.0002);
  f.held = 3.1;
  // With wrapping on, 3.1 and -3.1 are close neighbours across the seam. Taken one turn down, 3.1
  // is -3.1831853, and its midpoint with -3.1 is -3.14159265. Without wrapping the plain average
  // is 0, on the opposite side of the circle.
  EXPECT_DOUBLE_EQ(orbello::FilterAngle(f, -3.1, true), -3.14159265);
  // The call above replaced the held angle, so it is set again before the second variant.
  f.held = 3.1;
  EXPECT_DOUBLE_EQ(orbello::FilterAngle(f, -3.1, false), 0.0);
}

// A device record with a fake device behind its read and write handles.
class Reports : public ::testing::Test {
 protected:
  // The fake must be in the backend's list before "fake0" can be opened. The level debounce is
  // reset separately because its state lives outside the device record and would carry over from
  // one test to the next.
  void SetUp() override {
    backend_.devices.push_back(fake_);
    device_.readHandle = backend_.open("fake0", hid::Access::Read);
    device_.writeHandle = backend_.open("fake0", hid::Access::Write);
    device_.capabilities = {64, 64};
    orbello::InitDeviceFilters(device_);
    orbello::ResetLevelDebounce();
    fake_->silent = true;
  }
  // Decodes one report.
  void feed(const fake::Report& report) {
    fake_->queue(report);
    // A fatal assertion here leaves feed but not the calling test, which goes on to its own
    // checks.
    ASSERT_EQ(orbello::ReadInputReport(device_, record_, *text_, config_), 0u);
  }

  std::shared_ptr<fake::Device> fake_ = std::make_shared<fake::Device>();
  // Declared before device_, so it is destroyed after the handles that device_ holds.
  fake::Backend backend_;
  HidDevice device_;
  DeviceRecord record_;
  std::unique_ptr<DeviceTextArea> text_ = std::make_unique<DeviceTextArea>();
  DeviceConfig config_;
};

TEST_F(Reports, IdentificationReadingSelectsTheTool) {
  struct Case {
    std::uint16_t reading;
    int tool;
  };
  // Each on a fresh filter, whose first samples pass unchanged.
  for (const Case& c : {Case{100, 3}, Case{103, 9}, Case{1023, 17}, Case{0, 0}, Case{33, 0}, Case{34, 3}}) {
    orbello::InitDeviceFilters(device_);
    feed(fake::analogReport(1, {.idA = c.reading, .idB = c.reading}));
    EXPECT_EQ(record_.values.channel[0].toolId, c.tool) << c.reading;
    EXPECT_EQ(record_.values.channel[1].toolId, c.tool) << c.reading;
    EXPECT_EQ(record_.toolAdc[0], c.reading);
  }
  orbello::InitDeviceFilters(device_);
  // 5 is a tool number that none of the readings above produces, so finding it afterwards shows
  // that the field was left alone.
  record_.values.channel[0].toolId = 5;
  feed(fake::analogReport(1, {.idA = 1024}));
  EXPECT_EQ(record_.values.channel[0].toolId, 5) << "1024 keeps the previous tool";
}

TEST_F(Reports, ButtonBitsAndTheToolThreeSwitch) {
  feed(fake::analogReport(1, {.buttons46 = 0x03}));
  EXPECT_EQ(record_.values.buttons, 0x03u);
  feed(fake::analogReport(1, {.buttons46 = 0x0C, .buttons47 = 0x03}));
  // The two low bits of the second button byte land four places up: 0x03 becomes 0x30, beside the
  // 0x0C of the first byte.
  EXPECT_EQ(record_.values.buttons, 0x0Cu | 0x30u);
  orbello::InitDeviceFilters(device_);
  feed(fake::analogReport(1, {.idA = 100, .depthA = 1, .buttons47 = 0x01}));
  EXPECT_EQ(record_.values.buttons, 0x00u) << "channel A's switch bit cleared for tool 3";
}

TEST_F(Reports, DepthFromTheRawReading) {
  feed(fake::analogReport(1, {.depthA = 0, .depthB = 16383}));
  EXPECT_DOUBLE_EQ(record_.values.channel[0].depth, 0.93085 * 260.139379);
  // The scale is 1/16383, so the full reading becomes 1 and the depth (0.93085 - 1) * 260.139379,
  // about -18. A reading of 0 gives about 242: depth falls as the reading rises.
  EXPECT_DOUBLE_EQ(record_.values.channel[1].depth, (0.93085 - 16383 * 0.00006103888176768602) * 260.139379);
  EXPECT_LT(record_.values.channel[1].depth, 0.0);
}

TEST_F(Reports, ToolThreeLevelIsDebounced) {
  for (std::uint16_t reading : {std::uint16_t{9000}, std::uint16_t{11000}}) {
    orbello::ResetLevelDebounce();
    for (int report = 1; report <= 12; ++report) {
      orbello::InitDeviceFilters(device_);  // keep the identification reading unfiltered
      feed(fake::analogReport(report, {.idA = 100, .depthA = reading}));
      // The level bit must wait for the eleventh report in a row. Resetting the filters before
      // each report leaves the debounce count running; ResetLevelDebounce is what starts it again
      // for the second reading.
      EXPECT_EQ(record_.values.buttons & 0x1C0u, report >= 11 ? 0x040u : 0u)
          << "reading " << reading << " report " << report;
    }
  }
}

TEST_F(Reports, AnalogsAreFilteredOnlyWithATool) {
  feed(fake::analogReport(1, {.analog1A = 1023, .analog2A = 0}));
  EXPECT_DOUBLE_EQ(record_.values.channel[0].analog1, 1023 * 0.0009775171065493646);
  EXPECT_EQ(record_.values.channel[0].analog2, 0.0);
}

TEST_F(Reports, DataReportCarriesFilteredAngles) {
  feed(fake::dataReport(7, 0.4, -0.2, 1.0, {}));
  // The report type is kept as the character code of '1', not as the number 1.
  EXPECT_EQ(record_.reportType, static_cast<std::uint32_t>('1'));
  EXPECT_EQ(record_.counter, 7u);
  // Angles pass through FilterAngle, which starts from 0, so a first report shows half of what was
  // sent: 0.4 becomes 0.2.
  EXPECT_DOUBLE_EQ(record_.values.angles[0], 0.2);
  EXPECT_DOUBLE_EQ(record_.values.angles[1], -0.1);
  EXPECT_DOUBLE_EQ(record_.values.angles[2], 0.5);
}

TEST_F(Reports, IdReport) {
  feed(fake::idReport({0xDE, 0xAD, 0xBE, 0xEF, 0x01}, 0x01020304, 0xA0B0C0D0));
  const std::uint8_t expected[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  EXPECT_EQ(std::memcmp(record_.deviceId, expected, 5), 0);
  EXPECT_EQ(record_.idWord1, 0x01020304u);
  EXPECT_EQ(record_.idWord2, 0xA0B0C0D0u);
  char text[11];
  orbello::FormatDeviceID(record_.deviceId, text);
}

TEST_F(Reports, TextReportsAppendAndTheDashEndsThem) {
  feed(fake::textReport("Hello "));
  feed(fake::textReport("world"));
  EXPECT_STREQ(text_->text, "Hello world");
  EXPECT_EQ(text_->textComplete, 0);
  feed(fake::textReport("-"));
  // The dash resets the length but is not stored itself, so the next text report starts at the
  // front of the area instead of following "Hello world".
  EXPECT_EQ(text_->textLength, 0u);
  EXPECT_EQ(text_->textComplete, 1);
  feed(fake::textReport("again"));
  EXPECT_STREQ(text_->text, "again");
}

TEST_F(Reports, TextBeyondTheAreaIsDropped) {
  const std::string chunk(50, 'x');
  for (int i = 0; i < 30; ++i) feed(fake::textReport(chunk));
  // Thirty chunks make 1500 characters. Twenty fill 1000, the next one is cut after 23, and the
  // last byte of the area stays free for the NUL.
  EXPECT_EQ(text_->textLength, 1023u);
  EXPECT_EQ(text_->text[1023], '\0');
  // A length byte larger than the report is bounded by the report.
  fake::Report r = fake::textReport("ab");
  r[6] = 255;
  // The area is full at this point, so the length is set back to make room; otherwise the report
  // bound could not be told from the area bound.
  text_->textLength = 0;
  feed(r);
  EXPECT_EQ(text_->textLength, 64u - 8u);
}

TEST_F(Reports, BlocksLandAtTheirPlaceOrAreDropped) {
  // Builds a block report: the length byte counts three bytes more than the data, the block number
  // is stored low byte first, and data starts at byte 10. The loop stops at byte 64 so that an
  // overlong length can be claimed without writing past the report.
  auto block = [](int number, int length, std::uint8_t fill) {
    fake::Report r{};
    r[1] = '5';
    r[6] = static_cast<std::uint8_t>(length + 3);
    r[8] = static_cast<std::uint8_t>(number & 0xFF);
    r[9] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
    for (int i = 0; i < length && 10 + i < 64; ++i) r[10 + i] = fill;
    return r;
  };
  // A block is placed at number times length, so block 2 of 10 bytes fills 20 to 29.
  feed(block(2, 10, 0xAB));
  EXPECT_EQ(text_->blocks[20], 0xAB);
  EXPECT_EQ(text_->blocks[29], 0xAB);
  EXPECT_EQ(text_->blocks[30], 0);
  EXPECT_EQ(text_->lastBlockNumber, 2);
  feed(block(1280, 10, 0xCD));  // would end at 12810
  feed(block(-1, 10, 0xCD));    // negative offset
  feed(block(0, 200, 0xCD));    // longer than a report
  for (std::uint8_t b : text_->blocks) ASSERT_NE(b, 0xCD);
  fake::Report end{};
  end[1] = '5';
  // The end mark sits in the byte that otherwise carries the high half of the block number.
  end[9] = '-';
  feed(end);
  EXPECT_EQ(text_->blocksComplete, 1);
}

TEST_F(Reports, TagValueItems) {
  fake::Report r{};
  r[1] = '6';
  const std::uint8_t items[] = {1,  0x78, 0x56, 0x34, 0x12,  // tag 1: u32
                                7,  0x42,                    // tag 7: byte
                                13, 0x18, 0xFC, 0xFF, 0xFF,  // tag 13: -1000 * 0.001
                                15, 0x40, 0x42, 0x0F, 0x00,  // tag 15: 1000000 * 1e-6
                                2,  1,    2,    3,    4};    // beyond the length: not read
  std::memcpy(&r[7], items, sizeof items);
  // Tags 1, 13 and 15 take five bytes each and tag 7 takes two, 17 in all, so reading stops just
  // before tag 2.
  r[6] = 17;
  feed(r);
  EXPECT_EQ(config_.tagWords[0], 0x12345678u);
  EXPECT_EQ(config_.tagBytes[1], 0x42);
  EXPECT_DOUBLE_EQ(config_.tagDoubles[0], -1.0);
  EXPECT_DOUBLE_EQ(config_.tagDoubles[2], 1.0);
  EXPECT_EQ(config_.tagWords[1], 0u);
  // Tag n sets bit n + 7, so tags 1, 7, 13 and 15 set bits 8, 14, 20 and 22.
  EXPECT_EQ(config_.presenceMask, (1u << 8) | (1u << 14) | (1u << 20) | (1u << 22));
  EXPECT_EQ(config_.received, 1);
}

TEST_F(Reports, SettingsText) {
  fake::Report r{};
  r[1] = '8';
  const std::string text = "1=70000,3=12,4:300\r2=9";
  r[6] = static_cast<std::uint8_t>(text.size());
  std::memcpy(&r[8], text.data(), text.size());
  // The low byte is preset to show that it is rebuilt from the settings found, while the high byte
  // is kept. Setting n owns bit n - 1; the preset bit of setting 2 is gone afterwards because its
  // text follows the carriage return.
  config_.presenceMask = 0xFF00 | 0x0F;
  feed(r);
  EXPECT_EQ(config_.setting1, 70000u);
  EXPECT_EQ(config_.settings[1], 12);
  // Settings from 2 up are stored at index n - 2 as single bytes, so 300 leaves 44.
  EXPECT_EQ(config_.settings[2], static_cast<std::uint8_t>(300));
  EXPECT_EQ(config_.settings[0], 0) << "after the carriage return";
  EXPECT_EQ(config_.presenceMask, 0xFF00u | 0x01u | 0x04u | 0x08u);
}

// Numbers longer than their field holds stop at the u32's largest value (the byte
// settings keep its low byte); the digits after them are still skipped. Each text ends in
// a "," because the report's last text byte gives way to the NUL.
TEST_F(Reports, SettingsNumbersBoundedToTheirField) {
  struct Case {
    std::string text;
    std::uint32_t setting1;
    std::uint8_t setting2;
  };
  const std::string digits(20, '9');
  for (const Case& c : {Case{"1:4294967295,2:255,", 4294967295u, 255}, Case{"1:4294967296,2:256,", 4294967295u, 0},
                        Case{"1:" + std::string(45, '9') + ",2:7,", 4294967295u, 7},
                        Case{"1:-" + digits + ",2:-" + digits + ",", 1u, 1},
                        Case{"1:-5,2:" + std::string(20, '0') + "12,", 4294967291u, 12}}) {
    ASSERT_LE(c.text.size(), 55u);
    fake::Report r{};
    r[1] = '8';
    r[6] = static_cast<std::uint8_t>(c.text.size());
    std::memcpy(&r[8], c.text.data(), c.text.size());
    // Clears the values and presence bits of the previous case, which could otherwise satisfy the
    // checks below.
    config_ = {};
    feed(r);
    EXPECT_EQ(config_.setting1, c.setting1) << c.text;
    EXPECT_EQ(config_.settings[0], c.setting2) << c.text;
    EXPECT_EQ(config_.presenceMask, 0x03u) << c.text;
  }
}

TEST_F(Reports, OutputReportLayout) {
  const std::uint8_t command[2] = {'0', 7};
  EXPECT_EQ(orbello::WriteOutputReport(device_, command, 2), 0u);
  // The command goes in from byte 1, byte 0 stays 0, and the rest of the report is filled with
  // zeros.
  fake::Report expected{};
  expected[1] = '0';
  expected[2] = 7;
  ASSERT_EQ(fake_->written().size(), 1u);
  EXPECT_EQ(fake_->written()[0], expected);
}

TEST_F(Reports, ClosedHandles) {
  device_.readHandle.reset();
  device_.writeHandle.reset();
  EXPECT_EQ(orbello::ReadInputReport(device_, record_, *text_, config_), 0xFFFFFFFFu);
  const std::uint8_t command = '1';
  EXPECT_EQ(orbello::WriteOutputReport(device_, &command, 1), 0xFFFFFFFFu);
}

}  // namespace
