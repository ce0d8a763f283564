/*
 * Tests the socket layer by connecting a real channel to a fake server over loopback and recording
 * what the channel reports to its manager. The channel's receive task turns the byte stream into
 * packets and calls the manager from outside the test's own flow, so tests wait for recorded
 * events before they look at them. The manager also deletes the channel when told to, which
 * decides who frees it at the end of a test. The remaining tests cover refused connections, the
 * plain socket wrapper and the hashed pointer table.
 */
#include "CommunicationManager.h"
#include "HashedPointerTable.h"
#include "IPsock.h"
#include "Log.h"
#include "TcpChannel.h"
#include "TestSupport.h"
#include "fake_server/FakeTalvexServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

// Stands in for the communication manager: records what the channel reports.
class RecordingManager : public IChannelManagerInterface {
 public:
  // Events about the channel itself use type 0 and an empty payload; packet events hold a copy of
  // the payload.
  struct Event {
    char kind;  // 'O' connected, 'X' closed, 'D' closed with deletion, 'C' configuration, 'P' packet
    int type;
    std::vector<uint8_t> payload;
  };

  void IndicateChannelConnected(CIOChannel*) override { Record({'O', 0, {}}); }
  // The channel asks its manager to delete it. Deleting runs the destructor, which reports one
  // more close to this same method, so the lock must not be held across the delete: Record has
  // released it by then, and holding the non-recursive mutex here would deadlock.
  void IndicateChannelClosed(CIOChannel* channel, bool deleteChannel) override {
    Record({deleteChannel ? 'D' : 'X', 0, {}});
    if (deleteChannel) {
      delete channel;
      // Set after the delete has returned, so a test that sees it true also finds the destructor's
      // event recorded.
      deleted = true;
    }
  }
  void HandleConfigurationPacket(CDataPacket packet) override { Record({'C', packet.GetType(), Payload(packet)}); }
  void HandlePacket(CDataPacket& packet) override { Record({'P', packet.GetType(), Payload(packet)}); }

  // Returns a copy, so a test can walk the events while the receive task goes on adding to them.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
  size_t Count(char kind) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const Event& event : events) {
      n += event.kind == kind ? 1 : 0;
    }
    return n;
  }
  // Waits for at least n events of the kind and gives false when time runs out, so a missing event
  // fails the test instead of hanging it.
  bool WaitFor(char kind, size_t n) {
    return WaitUntil([&] { return Count(kind) >= n; });
  }

  std::atomic<bool> deleted{false};

 private:
  // Reading moves the packet's read position to the end, so this works once per packet. An empty
  // payload skips the read, as the data pointer of an empty vector may be null.
  static std::vector<uint8_t> Payload(CDataPacket& packet) {
    std::vector<uint8_t> bytes(packet.GetUnreadPayload());
    if (!bytes.empty()) {
      packet.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return bytes;
  }
  void Record(Event event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(std::move(event));
  }
  std::mutex lock;
  std::vector<Event> events;
};

fake::Frame MakeFrame(uint16_t type, std::vector<uint8_t> payload = {}) {
  fake::Frame frame;
  frame.type = type;
  frame.payload = std::move(payload);
  return frame;
}

class Talvex1TcpChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    channel = new CTcpChannel(&manager, &listeningSocket);
    channel->SetPeer("127.0.0.1", server.Port());
    ASSERT_TRUE(channel->Connect());
    // Connect can succeed on this side before the server has accepted, so the test starts once the
    // server counts the connection too.
    ASSERT_TRUE(server.WaitForConnections(1));
  }
  void TearDown() override {
    // After a close by the peer the manager has already deleted the channel. Otherwise it is
    // deleted here, while the manager that its destructor reports to is still alive.
    if (!manager.deleted) {
      delete channel;
    }
  }

  fake::FakeTalvexServer server{"127.0.0.1"};
  RecordingManager manager;
  int listeningSocket = -1;
  CTcpChannel* channel = nullptr;
};

}  // namespace

TEST_F(Talvex1TcpChannelTest, PacketInThreePiecesArrivesOnce) {
  // A 24-byte header and 26 bytes of payload make 50. The cuts at 10 and 20 both fall inside the
  // header, so the receiver has to keep bytes before it can even know the length.
  std::vector<uint8_t> bytes = fake::Encode(MakeFrame(9000, std::vector<uint8_t>(26, 0xAB)));
  ASSERT_EQ(bytes.size(), 50u);
  server.SendRaw({bytes.begin(), bytes.begin() + 10});
  server.SendRaw({bytes.begin() + 10, bytes.begin() + 20});
  server.SendRaw({bytes.begin() + 20, bytes.end()});
  // Serves as an end marker: once 9001 has arrived, a second delivery of 9000 would already be
  // among the events.
  server.Send(MakeFrame(9001));
  ASSERT_TRUE(manager.WaitFor('P', 2));
  const auto events = manager.Events();
  std::vector<RecordingManager::Event> packets;
  for (const auto& event : events) {
    if (event.kind == 'P') {
      packets.push_back(event);
    }
  }
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].type, 9000);
  EXPECT_EQ(packets[0].payload, std::vector<uint8_t>(26, 0xAB));
  EXPECT_EQ(packets[1].type, 9001);
}

TEST_F(Talvex1TcpChannelTest, PacketsOfOneChunkArriveInOrderAndAnIncompleteOneWaits) {
  std::vector<uint8_t> chunk = fake::Encode(MakeFrame(9000, fake::Writer().U32(1).bytes));
  const auto second = fake::Encode(MakeFrame(9001, fake::Writer().U32(2).bytes));
  const auto third = fake::Encode(MakeFrame(9002, fake::Writer().U32(3).bytes));
  chunk.insert(chunk.end(), second.begin(), second.end());
  // Takes the 24 header bytes and 2 of the 4 payload bytes. The length is known but the packet is
  // incomplete, so it must be held until the last 2 bytes follow.
  chunk.insert(chunk.end(), third.begin(), third.begin() + 26);
  server.SendRaw(chunk);
  ASSERT_TRUE(manager.WaitFor('P', 2));
  server.SendRaw({third.begin() + 26, third.end()});
  ASSERT_TRUE(manager.WaitFor('P', 3));
  const auto events = manager.Events();
  ASSERT_GE(events.size(), 4u);
  // Index 0 is the connect event from SetUp, so the packets start at 1.
  EXPECT_EQ(events[1].type, 9000);
  EXPECT_EQ(events[2].type, 9001);
  EXPECT_EQ(events[3].type, 9002);
  EXPECT_EQ(events[3].payload, fake::Writer().U32(3).bytes);
}

// 1023 still goes to the configuration handler and 1024 is the first ordinary type. The expected
// list also shows that the order of arrival is kept across the two handlers.
TEST_F(Talvex1TcpChannelTest, ConfigurationTypesGoToTheirOwnHandler) {
  server.Send(MakeFrame(513));
  server.Send(MakeFrame(9000));
  server.Send(MakeFrame(1024));
  server.Send(MakeFrame(1023));
  ASSERT_TRUE(manager.WaitFor('P', 2));
  ASSERT_TRUE(manager.WaitFor('C', 2));
  std::vector<std::pair<char, int>> seen;
  for (const auto& event : manager.Events()) {
    if (event.kind == 'C' || event.kind == 'P') {
      seen.emplace_back(event.kind, event.type);
    }
  }
  const std::vector<std::pair<char, int>> expected = {{'C', 513}, {'P', 9000}, {'P', 1024}, {'C', 1023}};
  EXPECT_EQ(seen, expected);
}

TEST_F(Talvex1TcpChannelTest, PeerClosingClosesAndDeletesTheChannel) {
  server.CloseConnections();
  // Waiting for the flag rather than for 'D' matters, as the destructor's 'X' comes after 'D' and
  // could otherwise be missed.
  ASSERT_TRUE(WaitUntil([&] { return manager.deleted.load(); }));
  const auto events = manager.Events();
  std::string kinds;
  for (const auto& event : events) {
    kinds += event.kind;
  }
  // Connected, closed, closed with deletion, then the destructor's own notice.
  EXPECT_EQ(kinds, "OXDX");
}

TEST_F(Talvex1TcpChannelTest, OversizedPacketClosesTheChannel) {
  fake::Frame frame = MakeFrame(9000);
  std::vector<uint8_t> bytes = fake::Encode(frame);
  // Bytes 13 to 16 hold the payload length, high byte first, so 0x10 in byte 14 means 0x00100000,
  // or 1,048,576. The channel must close at once rather than wait for that much data.
  bytes[13] = 0x00;
  bytes[14] = 0x10;  // announces about a megabyte
  server.SendRaw(bytes);
  ASSERT_TRUE(WaitUntil([&] { return manager.deleted.load(); }));
  EXPECT_EQ(manager.Count('P'), 0u);
  EXPECT_TRUE(server.WaitForLiveConnections(0));
}

TEST_F(Talvex1TcpChannelTest, DestroyingAConnectedChannelStopsItsReceiveTask) {
  // The destructor has to end the receive task by itself here. No 'D' may be recorded, since the
  // manager would answer it with a second delete.
  delete channel;
  manager.deleted = true;  // nothing left for TearDown
  EXPECT_TRUE(server.WaitForLiveConnections(0));
  EXPECT_EQ(manager.Count('D'), 0u);
}

TEST_F(Talvex1TcpChannelTest, SendsReachThePeerWhole) {
  CDataPacket packet(2048, false);
  packet.SetType(9000);
  packet.SetAddress(0, 7);
  // 3000 characters and the closing NUL make 3001 bytes, more than the initial 2048, so the send
  // also covers a buffer that has grown.
  packet.PutString(std::string(3000, 'x').c_str());  // grows: the packet was not reset
  ASSERT_TRUE(channel->SendPacket(packet));
  auto frame = server.WaitForType(9000);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload.size(), 3001u);
  EXPECT_EQ(frame->target, 7);
}

TEST(Talvex1TcpChannelConnectTest, HostNamesAreRefusedWithoutAnAttempt) {
  RecordingManager manager;
  int slot = -1;
  CTcpChannel channel(&manager, &slot);
  // Names are not resolved; the peer must be a numeric address. The broadcast address is turned
  // down as well, and neither call reports a connection.
  channel.SetPeer("localhost", 2090);
  EXPECT_FALSE(channel.Connect());
  channel.SetPeer("255.255.255.255", 2090);
  EXPECT_FALSE(channel.Connect());
  EXPECT_EQ(manager.Count('O'), 0u);
}

TEST(Talvex1TcpChannelConnectTest, NobodyListeningFailsWithinAboutOneSecond) {
  RecordingManager manager;
  int slot = -1;
  CTcpChannel channel(&manager, &slot);
  channel.SetPeer("127.0.0.1", testsupport::FreeTcpPort());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(channel.Connect());
  // The limit is looser than the one second in the test's name, to leave room for a busy machine.
  // A failed attempt must also leave the socket at -1.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(channel.GetSocket(), -1);
  EXPECT_FALSE(channel.IsConnected());
}

// An unknown type leaves the object without a socket, with state 0, and setting an option on it
// returns 0.
TEST(Talvex1IPsockTest, UnknownTypeHasNoSocket) {
  IPsock sock(3);
  EXPECT_EQ(sock.GetSocket(), -1);
  EXPECT_EQ(sock.GetState(), 0);
  EXPECT_EQ(sock.SetOption(4, 1), 0);
}

TEST(Talvex1IPsockTest, UnboundUdpReceiveFails) {
  IPsock sock(IPsock::kUdp);
  EXPECT_GE(sock.GetSocket(), 0);
  EXPECT_EQ(sock.GetState(), IPsock::kCreated);
  char buffer[16];
  // An unbound socket must return -1 at once; a receive that blocked would hang the test.
  EXPECT_EQ(sock.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(sock.SetOption(99, 1), 0);
}

TEST(Talvex1HashedPointerTableTest, SameBucketEntriesSurviveEachOthersRemoval) {
  // With 16 buckets, keys that differ by a multiple of 16 share a bucket, so 0x1000, 0x1010 and
  // 0x1020 form one chain in the order they were added.
  CHashedPointerTable table(16);
  int a = 0;
  int b = 0;
  int c = 0;
  const uintptr_t first = 0x1000;
  const uintptr_t second = first + 16;  // same bucket
  const uintptr_t third = first + 32;
  table[first] = &a;
  table[second] = &b;
  table[third] = &c;
  EXPECT_EQ(table.Count(), 3u);
  // Removal takes two steps: a null value marks the entry, and Purge unlinks it. Taking out the
  // head and then the tail checks that the middle entry stays reachable each time.
  table[first] = nullptr;  // head of the chain
  table.Purge();
  EXPECT_EQ(table.Lookup(first), nullptr);
  ASSERT_NE(table.Lookup(second), nullptr);
  EXPECT_EQ(table.Lookup(second)->value, &b);
  table[third] = nullptr;  // tail
  table.Purge();
  EXPECT_EQ(table.Count(), 1u);
  CHashedPointerTableIterator iterator(&table);
  EXPECT_EQ(iterator.First(), &b);
  EXPECT_EQ(iterator.Next(), nullptr);
}

TEST(Talvex1HashedPointerTableTest, IterationFollowsBucketsThenChains) {
  CHashedPointerTable table(16);
  // The addresses of these elements are what is stored; their values are not read.
  int values[4];
  table[0x21] = &values[0];  // bucket 1
  table[0x10] = &values[1];  // bucket 0
  table[0x31] = &values[2];  // bucket 1, after 0x21
  table[0x0F] = &values[3];  // bucket 15
  CHashedPointerTableIterator iterator(&table);
  std::vector<void*> order;
  // Null marks the end of the walk, so an entry holding a null value would stop this loop early.
  for (void* value = iterator.First(); value != nullptr; value = iterator.Next()) {
    order.push_back(value);
  }
  const std::vector<void*> expected = {&values[1], &values[0], &values[2], &values[3]};
  EXPECT_EQ(order, expected);
  CHashedPointerTable empty(16);
  CHashedPointerTableIterator none(&empty);
  EXPECT_EQ(none.First(), nullptr);
}
