// The exported bubble-sheet commands against the fake robot.
#include "ChannelFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

using namespace channeltest;

namespace {

// --- requests on the wire -------------------------------------------------------------

std::string Records(int count) {
  std::string out;
  // The byte pattern makes neighbouring records differ, so a shifted or misplaced copy shows up.
  // Records(2) is also the beginning of Records(3), which lets tests compare prefixes.
  for (int i = 0; i < count * TA_BUBBLE_RECORD_SIZE; ++i) out.push_back(static_cast<char>(i * 7 + 1));
  return out;
}

// Each row's first number picks the loopback address for its robot. In the configure row -2 and
// 100 are expected as floats and only 7 as an int. The last row expects 0.75f as its raw bits,
// 0x3F400000, in the header's value word, with the payload holding nothing but records.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    testing::Values(RequestCase{14, "BubbleSheetConfigure", Kind::BubbleSheet,
                                [](int h) { return taBubbleSheetConfigure(h, 1.5f, -2, 0.25f, 7, 100); }, 1,
                                BigEndianFloat(1.5f) + BigEndianFloat(-2) + BigEndianFloat(0.25f) + BigEndianInt(7) +
                                    BigEndianFloat(100),
                                0},
                    RequestCase{15, "EnableBubbleSheet", Kind::BubbleSheet,
                                [](int h) { return taEnableBubbleSheet(h); }, 2, "", 0},
                    RequestCase{16, "DisableBubbleSheet", Kind::BubbleSheet,
                                [](int h) { return taDisableBubbleSheet(h); }, 3, "", 0},
                    RequestCase{17, "SetBubbleSheetRecordsRawValueAsFloat", Kind::BubbleSheet,
                                [](int h) { return taSetBubbleSheet(h, Records(2).data(), 2, 0.75f); }, 0, Records(2),
                                0x3F400000u}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, SetBubbleSheetSendsAtMostTenThousandRecords) {
  Open(Kind::BubbleSheet, 30);
  std::string records = Records(12000);
  // The call succeeds although it sends only the first 10000 of the 12000 records: at 12 bytes
  // each, that makes 120000 bytes.
  EXPECT_EQ(taSetBubbleSheet(handle, records.data(), 12000, 1), 0);
  ChannelRequest request = Request(0);
  EXPECT_EQ(request.length, 120000u);
  EXPECT_EQ(request.payload, records.substr(0, 120000));
}

// --- replies --------------------------------------------------------------------------

TEST_F(ChannelTest, BubbleSheetCutPositionFillsFirstThenSecond) {
  Open(Kind::BubbleSheet, 60);
  // The reply holds 1 to 6, so the first array must get 1, 2, 3 and the second 4, 5, 6.
  robot->ReplyBytes(ChannelFrame(5, SixFloats(1)));
  float first[3] = {}, second[3] = {};
  EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), 0);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[2], 3);
  EXPECT_EQ(second[0], 4);
  EXPECT_EQ(second[2], 6);
}

TEST_F(ChannelTest, CutPositionUsesWhatArrivesAndDropsTheSurplus) {
  Open(Kind::BubbleSheet, 61);
  // Twelve bytes are three floats, enough for the first array only; the second keeps its -1
  // values.
  robot->ReplyBytes(ChannelFrame(5, SixFloats(1).substr(0, 12)));
  // Eight floats are two more than needed: 10 to 15 are used, while 99 and 98 must be dropped.
  robot->ReplyBytes(ChannelFrame(5, SixFloats(10) + BigEndianFloat(99) + BigEndianFloat(98)));
  float first[3] = {-1, -1, -1}, second[3] = {-1, -1, -1};
  EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), 0);
  EXPECT_EQ(first[2], 3);
  EXPECT_EQ(second[0], -1);
  EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), 0);
  EXPECT_EQ(second[2], 15);
  // Another command succeeds only if the surplus was taken off the channel, as its reply header
  // would otherwise be read from those bytes.
  EXPECT_EQ(taEnableBubbleSheet(handle), 0);
}

TEST_F(ChannelTest, GetBubbleSheetCopiesRecordsCountAndValue) {
  Open(Kind::BubbleSheet, 62);
  // The float travels as raw bits in the header's value word, and the count of 3 follows from the
  // 36 payload bytes.
  robot->ReplyBytes(ChannelFrame(6, Records(3), std::bit_cast<std::uint32_t>(2.5f)));
  std::vector<char> records(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE, 0);
  int count = 0;
  float value = 0;
  EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(std::string(records.data(), 36), Records(3));
  // The byte after the third record is still zero, so nothing was written past the received data.
  EXPECT_EQ(records[36], 0);
}

TEST_F(ChannelTest, GetBubbleSheetWithoutRecordsFailsAfterCountAndValue) {
  Open(Kind::BubbleSheet, 63);
  robot->ReplyBytes(ChannelFrame(6, {}, std::bit_cast<std::uint32_t>(4.0f)));
  std::vector<char> records(TA_BUBBLE_RECORD_SIZE);
  int count = 5;
  float value = 0;
  // An empty sheet is reported as failure, yet count and value have already been set from the
  // header.
  EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(value, 4.0f);
}

TEST_F(ChannelTest, GetBubbleSheetRefusesMoreRecordsThanFit) {
  Open(Kind::BubbleSheet, 64);
  robot->ReplyBytes(ChannelFrame(6, Records(TA_BUBBLE_SHEET_MAX_RECORDS + 1), 0));
  std::vector<char> records(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE, 0);
  int count = 5;
  float value = 1;
  // A reply with one record too many is refused before any output is written: count stays 5 and
  // the buffer stays zero. The command after it shows that the channel can still be used.
  EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), -1);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(records[0], 0);
  EXPECT_EQ(taEnableBubbleSheet(handle), 0);
}

TEST_F(ChannelTest, GetBubbleSheetWhosePayloadStopsShortFailsAfterCountAndValue) {
  Open(Kind::BubbleSheet, 65);
  // The header announces 120 bytes, or 10 records, but only 24 bytes arrive before the robot
  // closes the connection.
  robot->ReplyBytesAndClose(ChannelHeader(6, 120, std::bit_cast<std::uint32_t>(3.0f)) + Records(2));
  std::vector<char> records(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE, 0);
  int count = 0;
  float value = 0;
  EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), -1);
  // The count is the announced number, so after a failure it does not tell how many records
  // arrived.
  EXPECT_EQ(count, 10);
  EXPECT_EQ(value, 3.0f);
}

TEST_F(ChannelTest, BubbleSheetInfoReadsFiveFields) {
  Open(Kind::BubbleSheet, 66);
  robot->ReplyBytes(ChannelFrame(
      7, BigEndianFloat(1.5f) + BigEndianFloat(2) + BigEndianFloat(-3) + BigEndianInt(44) + BigEndianFloat(0.125f)));
  float a = 0, b = 0, c = 0, e = 0;
  int d = 0;
  EXPECT_EQ(taBubbleSheetInfo(handle, &a, &b, &c, &d, &e), 0);
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, -3);
  EXPECT_EQ(d, 44);
  EXPECT_EQ(e, 0.125f);
}

}  // namespace
