// The fake controller's own frame checks, which every arm test relies on.
#include <gtest/gtest.h>

#include "fake_codec.h"

namespace {

// Record 44 has no units and record 1 has one, so the payload is 6 bytes. With the 4-byte header
// and the 2-byte checksum the frame has 12, and the table below patches it by index on that basis.
std::vector<uint8_t> good_frame() {
  return fake::frame_of(fake::payload_of({fake::Record{44, {}}, fake::Record{1, {7}}}));
}

TEST(FakeCodec, AcceptsAWellFormedFrame) {
  std::vector<std::string> violations;
  const auto records = fake::check_and_decode(good_frame(), 1, violations);
  EXPECT_TRUE(violations.empty());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].variable, 1);
  EXPECT_EQ(records[1].integer(0), 7);
}

struct Broken {
  const char* name;
  std::vector<uint8_t> datagram;
  const char* violation;
};

// Takes the frame by value and returns the changed copy. The index must lie inside the frame.
// Index 0 is a marker, 2 the low length byte and 11 the last checksum byte.
std::vector<uint8_t> with(std::vector<uint8_t> frame, size_t at, uint8_t value) {
  frame[at] = value;
  return frame;
}

class FakeCodecFinds : public ::testing::TestWithParam<Broken> {};

TEST_P(FakeCodecFinds, Violation) {
  std::vector<std::string> violations;
  fake::check_and_decode(GetParam().datagram, 1, violations);
  ASSERT_FALSE(violations.empty());
  // Only the first violation is compared, so the check that a row aims at must be the first to
  // report, even when the same change upsets a later one.
  EXPECT_NE(violations.front().find(GetParam().violation), std::string::npos) << violations.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FakeCodecFinds,
    ::testing::Values(Broken{"Markers", with(good_frame(), 0, 0x00), "markers"},
                      Broken{"Checksum", with(good_frame(), 11, 0x00), "checksum"},
                      Broken{"Length", with(good_frame(), 2, 0x07), "length"},
                      Broken{"Short", {0xC3, 0x3C, 0x00}, "short"},
                      Broken{"Order", fake::frame_of(fake::payload_of({fake::Record{1, {7}}, fake::Record{44, {}}})),
                             "after"},
                      Broken{"BadVariable", fake::frame_of({81}), "bad variable"},
                      Broken{"Truncated", fake::frame_of({54, 0, 0}), "truncated"},
                      Broken{"OverLimit", fake::frame_of(std::vector<uint8_t>(1517, 44)), "limit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
