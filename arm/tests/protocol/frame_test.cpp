// Frames and the session table, over an in-memory transport.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "protocol/protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The in-memory transport: sent datagrams are kept, received ones queued.
std::vector<Bytes> sent;
// The transport is passed as plain function pointers, which can't carry state, so the queues and
// counters are globals. The fixture resets all but closes, which the test that counts it resets
// itself.
std::deque<Bytes> incoming;
int short_by = 0;
int closes = 0;

int memory_send(int, const uint8_t* bytes, int count, const sockaddr_in*) {
  sent.emplace_back(bytes, bytes + count);
  // The whole datagram is kept even when short_by makes the call report fewer bytes than it was
  // given.
  return count - short_by;
}

int memory_receive(int, uint8_t* bytes, int capacity, const sockaddr_in*) {
  if (incoming.empty()) return 0;
  Bytes datagram = incoming.front();
  incoming.pop_front();
  // Like a datagram socket: cut to the buffer, report the real size.
  std::copy_n(datagram.begin(), std::min<size_t>(datagram.size(), static_cast<size_t>(capacity)), bytes);
  return static_cast<int>(datagram.size());
}

int memory_close(int, sockaddr_in*) {
  ++closes;
  return 0;
}

// Opens one session per test over the in-memory transport and gives its slot back afterwards. The
// slot tests further down need the whole table free.
struct Frames : ::testing::Test {
  sockaddr_in peer{};
  int session = -1;
  void SetUp() override {
    sent.clear();
    incoming.clear();
    short_by = 0;
    session = sarvon::open_protocol(7, memory_receive, memory_send, memory_close, &peer);
    ASSERT_GE(session, 0);
  }
  void TearDown() override { sarvon::close_protocol(session); }
};

TEST_F(Frames, StampOnlyFrameIsByteExact) {
  const Bytes payload{44, 1, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(sarvon::write_protocol(session, payload.data(), 6), 6);
  ASSERT_EQ(sent.size(), 1u);
  // The length is little-endian, and so is the checksum, which is the two's complement of the byte
  // sum. The first ten bytes add up to 0x13C, and 0x10000 - 0x13C = 0xFEC4 goes out as C4 FE.
  EXPECT_EQ(sent[0], (Bytes{0xC3, 0x3C, 0x06, 0x00, 44, 1, 1, 2, 3, 4, 0xC4, 0xFE}));
}

TEST_F(Frames, EmptyFrameIsSixBytes) {
  const uint8_t none = 0;
  EXPECT_EQ(sarvon::write_protocol(session, &none, 0), 0);
  ASSERT_EQ(sent.size(), 1u);
  // The header alone adds up to 0xFF, which gives the checksum 0xFF01.
  EXPECT_EQ(sent[0], (Bytes{0xC3, 0x3C, 0x00, 0x00, 0x01, 0xFF}));
}

TEST_F(Frames, ChecksumCoversHeaderAndPayload) {
  // The sum is 0xC3 + 0x3C + 1 + 0 + 1 = 0x101, and its 16-bit negation is 0xFEFF. A count of zero
  // gives 0, even with a null pointer.
  EXPECT_EQ(sarvon::protocol_checksum(Bytes{0xC3, 0x3C, 0x01, 0x00, 0x01}.data(), 5), 0xFEFF);
  EXPECT_EQ(sarvon::protocol_checksum(nullptr, 0), 0);
}

TEST_F(Frames, ShortSendAndOversizedPayloadFail) {
  const Bytes payload(10, 1);
  // The transport now reports 15 of the 16 frame bytes as sent, and a partly sent frame counts as
  // a failure.
  short_by = 1;
  errno = 0;
  EXPECT_EQ(sarvon::write_protocol(session, payload.data(), 10), -1);
  EXPECT_EQ(errno, EPROTO);
  short_by = 0;
  const Bytes big(1517, 0);
  EXPECT_EQ(sarvon::write_protocol(session, big.data(), 1517), -1);
  const Bytes largest(1516, 0);
  EXPECT_EQ(sarvon::write_protocol(session, largest.data(), 1516), 1516);
  // The largest payload plus a 4-byte header and a 2-byte checksum: 1516 + 6 = 1522.
  EXPECT_EQ(sent.back().size(), 1522u);
  // A null payload is refused even when its length is 0, so an empty frame needs a real pointer,
  // as in EmptyFrameIsSixBytes.
  EXPECT_EQ(sarvon::write_protocol(session, nullptr, 0), -1);
  EXPECT_EQ(errno, EFAULT);
}

TEST_F(Frames, GoodFrameIsReadAndCopiedCountReturned) {
  incoming.push_back({0xC3, 0x3C, 0x01, 0x00, 0x01, 0xFF, 0xFE});
  uint8_t out[16] = {};
  // The result counts payload bytes, not the seven bytes of the datagram. The second read shows
  // that 0 means nothing was waiting.
  EXPECT_EQ(sarvon::read_protocol(session, out, 16), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(sarvon::read_protocol(session, out, 16), 0);  // nothing more arrived
}

// Both marker bytes are zero here, and the checksum is computed over them as they stand, so length
// and checksum are right and the frame is accepted.
TEST_F(Frames, MarkersAreNotExamined) {
  Bytes frame{0x00, 0x00, 0x01, 0x00, 0x05};
  const uint16_t sum = sarvon::protocol_checksum(frame.data(), 5);
  frame.push_back(static_cast<uint8_t>(sum));
  frame.push_back(static_cast<uint8_t>(sum >> 8));
  incoming.push_back(frame);
  uint8_t out[4];
  EXPECT_EQ(sarvon::read_protocol(session, out, 4), 1);
}

// The capacity is what the caller offers for the payload. The error tells a damaged frame, EPROTO,
// from one that is too large, EMSGSIZE.
struct BadFrame {
  const char* name;
  Bytes datagram;
  int capacity;
  int error;
};

class FramesDrop : public Frames, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(FramesDrop, Datagram) {
  incoming.push_back(GetParam().datagram);
  // The 0xAA filling shows whether a dropped frame wrote to the caller's buffer: the first byte
  // must still hold it.
  std::vector<uint8_t> out(static_cast<size_t>(GetParam().capacity) + 1, 0xAA);
  errno = 0;
  EXPECT_EQ(sarvon::read_protocol(session, out.data(), GetParam().capacity), -1);
  EXPECT_EQ(errno, GetParam().error);
  EXPECT_EQ(out[0], 0xAA);
}

// The length field, 0x0640, and the checksum both agree with the content, so size is the only
// reason to refuse this frame. It is 1606 bytes long.
Bytes oversized() {
  Bytes frame(4 + 1600, 0);
  frame[0] = 0xC3;
  frame[1] = 0x3C;
  frame[2] = 0x40;  // 1600, little-endian
  frame[3] = 0x06;
  const uint16_t sum = sarvon::protocol_checksum(frame.data(), static_cast<int>(frame.size()));
  frame.push_back(static_cast<uint8_t>(sum));
  frame.push_back(static_cast<uint8_t>(sum >> 8));
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FramesDrop,
    ::testing::Values(BadFrame{"FlippedPayloadBit", {0xC3, 0x3C, 0x01, 0x00, 0x03, 0xFF, 0xFE}, 16, EPROTO},
                      BadFrame{"BadChecksum", {0xC3, 0x3C, 0x01, 0x00, 0x01, 0x00, 0x00}, 16, EPROTO},
                      BadFrame{"LengthTooLong", {0xC3, 0x3C, 0x02, 0x00, 0x01, 0xFE, 0xFE}, 16, EPROTO},
                      BadFrame{"LengthTooShort", {0xC3, 0x3C, 0x00, 0x00, 0x01, 0x01, 0xFF}, 16, EPROTO},
                      BadFrame{"ShortDatagram", {0xC3, 0x3C, 0x00, 0x00, 0x01}, 16, EPROTO},
                      BadFrame{
                          "LargerThanTheCallerAsked", {0xC3, 0x3C, 0x04, 0x00, 1, 2, 3, 4, 0xF6, 0xFE}, 2, EMSGSIZE},
                      BadFrame{"LargerThanTheFrameBuffer", oversized(), 1516, EMSGSIZE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sessions, BadSessionsAreRefused) {
  uint8_t byte = 0;
  // 64 is the first number past the table, while 63 is inside it but not open. The row for 63
  // holds only while no other test leaves that many sessions open.
  for (int bad : {-1, 64, 63, 1000}) {
    errno = 0;
    EXPECT_EQ(sarvon::write_protocol(bad, &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sarvon::read_protocol(bad, &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sarvon::close_protocol(bad), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

TEST(Sessions, SixtyFourSlotsThenNoneAndClosingFreesOne) {
  sockaddr_in peer{};
  closes = 0;
  std::vector<int> taken;
  for (int i = 0; i < 64; ++i) {
    const int s = sarvon::open_protocol(i, memory_receive, memory_send, memory_close, &peer);
    ASSERT_GE(s, 0);
    taken.push_back(s);
  }
  errno = 0;
  EXPECT_EQ(sarvon::open_protocol(99, memory_receive, memory_send, memory_close, &peer), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(sarvon::close_protocol(taken[10]), 0);
  EXPECT_EQ(sarvon::close_protocol(taken[10]), -1);
  // With the other 63 slots still taken, the freed one is the only slot that open can return. That
  // is why taken stays correct for the closing loop.
  EXPECT_EQ(sarvon::open_protocol(5, memory_receive, memory_send, memory_close, &peer), taken[10]);
  for (int s : taken) EXPECT_EQ(sarvon::close_protocol(s), 0);
  // One close in the middle and 64 at the end. The repeated close of the same slot fails and must
  // not reach the transport again.
  EXPECT_EQ(closes, 65);
}

TEST(Sessions, ConcurrentOpenAndCloseNeverShareASlot) {
  sockaddr_in peer{};
  std::vector<std::thread> threads;
  std::atomic<int> clashes{0};
  static std::atomic<int> owner[64];
  for (auto& o : owner) o = -1;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // The close function is null because memory_close increments a plain int, which eight
        // threads must not do at once.
        const int s = sarvon::open_protocol(t, memory_receive, nullptr, nullptr, &peer);
        if (s < 0) continue;
        int expected = -1;
        // A slot may be claimed only while its owner is -1. If two threads held the same slot, the
        // second exchange would fail and count as a clash.
        if (!owner[s].compare_exchange_strong(expected, t)) ++clashes;
        if (sarvon::protocol_socket(s) != t) ++clashes;
        // Must come before the close. Once the slot is free, another thread may get it at once and
        // would find the old owner still entered.
        owner[s] = -1;
        sarvon::close_protocol(s);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
