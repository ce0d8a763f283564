/*
 * Pins down the packet's wire format and its buffer rules. Values are put into a packet, turned
 * into bytes with PrepareForSend and either compared with bytes written by hand or read back
 * through a second packet built from them. Reads run through the payload in the order of the
 * writes. Further tests cover growth, which Reset turns off, and the cutting of a byte stream into
 * packets, where an incomplete one must stay unread.
 */
#include <TalvexAPI/Broker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const uint8_t* data, uint32_t n) { return std::vector<uint8_t>(data, data + n); }

std::vector<uint8_t> Sent(CDataPacket& packet) {
  const uint8_t* data = packet.PrepareForSend();
  return Bytes(data, packet.GetSendSize());
}

// A header written by hand: type, key, flag, payload length, version.
std::vector<uint8_t> Header(uint16_t type, uint16_t key, uint8_t flag, uint32_t length, uint16_t version = 1,
                            uint16_t target = 0) {
  // The header is 24 bytes, zero where nothing is set, and each number is stored high byte first:
  // type 9000 is 0x2328, so byte 8 is 0x23 and byte 9 is 0x28. The length starts at the odd offset
  // 13, which is why it is written byte by byte.
  std::vector<uint8_t> h(24, 0);
  h[2] = target >> 8;
  h[3] = target & 0xFF;
  h[8] = type >> 8;
  h[9] = type & 0xFF;
  h[10] = key >> 8;
  h[11] = key & 0xFF;
  h[12] = flag;
  h[13] = length >> 24;
  h[14] = (length >> 16) & 0xFF;
  h[15] = (length >> 8) & 0xFF;
  h[16] = length & 0xFF;
  h[18] = version >> 8;
  h[19] = version & 0xFF;
  return h;
}

}  // namespace

TEST(Talvex1DataPacketTest, RequestLaysOutTheHeaderBigEndian) {
  CDataPacket packet(2048, false);
  packet.SetType(9000);
  packet.SetAddress(0, 7);
  packet.SetKey(3);
  packet.SetRequestFlag(true);
  packet.PutU32(5);
  // Read in order: target 7 in bytes 2 and 3, type 0x2328, key 3, flag 1, length 4, version 1, and
  // then the payload value 5. The whole packet is 24 + 4 = 28 bytes.
  const std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x23, 0x28,
                                         0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05};
  EXPECT_EQ(Sent(packet), expected);
}

TEST(Talvex1DataPacketTest, PayloadEncodings) {
  CDataPacket packet(64, false);
  packet.PutF64(1.0);
  packet.PutString(CStr());
  packet.PutString("ab");
  packet.PutU8(0xFE);
  const std::vector<uint8_t> sent = Sent(packet);
  const std::vector<uint8_t> payload(sent.begin() + 24, sent.end());
  // Values follow each other without padding: 8 bytes for 1.0, a single NUL for the empty string,
  // "ab" with its NUL, and one byte, 13 in all.
  const std::vector<uint8_t> expected = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 'a', 'b', 0x00, 0xFE};
  EXPECT_EQ(payload, expected);
}

TEST(Talvex1DataPacketTest, ValuesRoundTripIncludingNaNBits) {
  CDataPacket packet(8, false);  // grows while enabled
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN with extra bits set. NaN never equals itself, so the result is compared as raw bits,
  // which also shows that the extra bits survive.
  uint64_t nanBits = 0x7FF8000000000123ull;
  double oddNan = 0;
  std::memcpy(&oddNan, &nanBits, 8);
  packet.PutU32(0xDEADBEEF);
  packet.PutF64(-2.5);
  packet.PutF64(oddNan);
  packet.PutString("text");
  packet.PutU8(9);
  CDataPacket received(packet.PrepareForSend(), packet.GetSendSize());
  EXPECT_EQ(received.GetU32(), 0xDEADBEEFu);
  EXPECT_EQ(received.GetF64(), -2.5);
  const double back = received.GetF64();
  uint64_t backBits = 0;
  std::memcpy(&backBits, &back, 8);
  EXPECT_EQ(backBits, nanBits);
  CStr text;
  received.GetString(text);
  EXPECT_STREQ(text.GetText(), "text");
  EXPECT_EQ(received.GetU8(), 9);
  (void)nan;
}

TEST(Talvex1DataPacketTest, GetsBeyondThePayloadReadZeroAndStayAtTheEnd) {
  CDataPacket packet(64, false);
  // The 19 characters and the NUL fill the payload, so each later read starts at its end. Such
  // reads give zero and do not move the position, and GetString clears the old text. An alias
  // answer with just a type name would thus read as object id 0.
  packet.PutString("_SWM_UNDEFINED_TYPE");
  CDataPacket received(packet.PrepareForSend(), packet.GetSendSize());
  CStr type;
  received.GetString(type);
  EXPECT_STREQ(type.GetText(), "_SWM_UNDEFINED_TYPE");
  EXPECT_EQ(received.GetU32(), 0u);
  EXPECT_EQ(received.GetF64(), 0.0);
  EXPECT_EQ(received.GetU8(), 0);
  received.GetString(type);
  EXPECT_STREQ(type.GetText(), "");
  EXPECT_EQ(received.GetUnreadPayload(), 0u);
}

TEST(Talvex1DataPacketTest, StringWithoutNulIsCutAtThePayloadEnd) {
  // The announced length of 3 ends the string, as no NUL follows the letters.
  std::vector<uint8_t> bytes = Header(515, 0, 0, 3);
  bytes.insert(bytes.end(), {'a', 'b', 'c'});
  CDataPacket received(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CStr text;
  received.GetString(text);
  EXPECT_STREQ(text.GetText(), "abc");
}

TEST(Talvex1DataPacketTest, ResetEmptiesAndStopsGrowth) {
  CDataPacket packet(8, false);
  packet.PutF64(1);
  // The double fills all 8 bytes and the next 4 do not fit, so the payload buffer grows by 8 to
  // 16. The capacity also counts the 24 header bytes.
  packet.PutU32(1);  // grows to 16
  EXPECT_EQ(packet.GetCapacity(), 24u + 16u);
  // Reset keeps the enlarged buffer but turns growth off. Two doubles then fill the 16 bytes
  // exactly, and one more byte is dropped and sets the overflow flag, leaving the length at 16. A
  // further Reset clears the flag.
  packet.Reset();
  EXPECT_EQ(packet.GetPayloadLength(), 0u);
  packet.PutF64(2);
  packet.PutF64(3);
  EXPECT_FALSE(packet.HasOverflowed());
  packet.PutU8(1);  // no room, no growth
  EXPECT_TRUE(packet.HasOverflowed());
  EXPECT_EQ(packet.GetPayloadLength(), 16u);
  packet.Reset();
  EXPECT_FALSE(packet.HasOverflowed());
}

TEST(Talvex1DataPacketTest, CopyWithoutGrowthIncrementStillGrows) {
  CDataPacket packet(4, false);
  packet.PutU32(1);
  CDataPacket copy(packet);
  copy.PutU32(2);
  // The text takes 24 bytes with its NUL, so the copy must hold 4 + 4 + 24 = 32 bytes although its
  // source had room for 4.
  copy.PutString("more than the increment");
  EXPECT_FALSE(copy.HasOverflowed());
  CDataPacket received(copy.PrepareForSend(), copy.GetSendSize());
  EXPECT_EQ(received.GetU32(), 1u);
  EXPECT_EQ(received.GetU32(), 2u);
}

TEST(Talvex1DataPacketTest, AssignmentCopiesHeaderAndPayload) {
  CDataPacket source(16, false);
  source.SetType(515);
  source.SetKey(9);
  source.PutU32(77);
  CDataPacket target(2048, false);
  target.PutU32(1);
  // The target's earlier value is replaced, while its own larger buffer is kept, as the capacity
  // check shows.
  target = source;
  EXPECT_EQ(target.GetType(), 515);
  EXPECT_EQ(target.GetKey(), 9);
  EXPECT_EQ(target.GetU32(), 77u);
  EXPECT_EQ(target.GetCapacity(), 2048u + 24u);
}

TEST(Talvex1DataPacketTest, WrongVersionIsReportedAndStillParsed) {
  // Key 0xFFFE reads as -2 and target 0x8001 as a negative number, since both are signed 16-bit
  // fields. Version 2 causes a message and nothing more; the fields are still read.
  std::vector<uint8_t> bytes = Header(9000, 0xFFFE, 0, 0, 2, 0x8001);
  testing::internal::CaptureStdout();
  CDataPacket received(bytes.data(), 24);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid data packet received. Wrong version number 2\n");
  EXPECT_EQ(received.GetType(), 9000);
  EXPECT_EQ(received.GetKey(), -2);
  EXPECT_LT(received.GetTarget(), 0);
}

TEST(Talvex1DataPacketTest, ExtractPacketWaitsForCompletePackets) {
  std::vector<uint8_t> stream = Header(9000, 1, 0, 4);
  stream.insert(stream.end(), {0, 0, 0, 42});
  std::vector<uint8_t> second = Header(9001, 2, 0, 0);
  stream.insert(stream.end(), second.begin(), second.end());
  std::vector<uint8_t> third = Header(9002, 3, 0, 8);
  stream.insert(stream.end(), third.begin(), third.end());
  stream.insert(stream.end(), {1, 2, 3});  // 5 bytes of its payload missing

  CDataPacket assembly(nullptr, 4096);
  ASSERT_TRUE(assembly.SetBytes(stream.data(), static_cast<uint32_t>(stream.size())));
  // Reused for each extraction, so a packet must fully replace the one before: the second has no
  // payload and must report length 0, not the 4 of the first.
  CDataPacket delivery(nullptr, 4096);
  ASSERT_TRUE(assembly.ExtractPacket(delivery));
  EXPECT_EQ(delivery.GetType(), 9000);
  EXPECT_EQ(delivery.GetU32(), 42u);
  ASSERT_TRUE(assembly.ExtractPacket(delivery));
  EXPECT_EQ(delivery.GetType(), 9001);
  EXPECT_EQ(delivery.GetPayloadLength(), 0u);
  EXPECT_FALSE(assembly.ExtractPacket(delivery));
  const uint8_t* rest = nullptr;
  uint32_t count = 0;
  assembly.GetUnread(rest, count);
  // What is left is the third packet's 24 header bytes and the 3 payload bytes that have arrived.
  // Byte 9 is the low byte of its type, which shows that the rest begins exactly at that header.
  EXPECT_EQ(count, 27u);
  EXPECT_EQ(rest[9], 9002 & 0xFF);
}

TEST(Talvex1DataPacketTest, ExtractPacketNeedsAWholeHeader) {
  std::vector<uint8_t> stream = Header(9000, 1, 0, 0);
  CDataPacket assembly(nullptr, 4096);
  // One byte short of a header, so the length cannot be relied on yet. The failed extraction must
  // leave all 23 bytes unread.
  ASSERT_TRUE(assembly.SetBytes(stream.data(), 23));
  CDataPacket delivery(nullptr, 4096);
  EXPECT_FALSE(assembly.ExtractPacket(delivery));
  const uint8_t* rest = nullptr;
  uint32_t count = 0;
  assembly.GetUnread(rest, count);
  EXPECT_EQ(count, 23u);
}
