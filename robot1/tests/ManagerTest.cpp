/*
 * Drives the communication manager against a fake server on the loopback address: opening, finding
 * and closing channels, sending on them, and routing incoming packets. The manager keeps a table
 * of open channels, and the tests compare its count with lookups and with what the server sees.
 * Connections change on other threads, so checks that depend on the peer poll with a deadline.
 * Replies are matched through the key pool of the static object adapter, which outlives a test, so
 * the keys taken must be given back.
 */
#include "CommunicationManager.h"
#include "Log.h"
#include "ObjectAdapter.h"
#include "TestSupport.h"
#include "fake_server/FakeTalvexServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::WaitUntil;

namespace {

class Talvex1ManagerTest : public testing::Test {
 protected:
  // A manager has to be initialised before it opens a channel; a result of 1 means success.
  void SetUp() override { ASSERT_EQ(manager.Initialise("127.0.0.1", server.Port()), 1); }
  void TearDown() override {
    SetMessageLogMode(0);
    SetErrorLogMode(0);
  }

  // Declared before the manager, so the port is known in SetUp and the server outlives the
  // manager's channels at destruction.
  fake::FakeTalvexServer server{"127.0.0.1"};
  CCommunicationManager manager;
};

// A local object that records what is addressed to it.
class RecordingObject : public CImplementation {
 public:
  void HandleMessage(CDataPacket& packet) override {
    type = packet.GetType();
    calls++;
  }
  int type = 0;
  int calls = 0;
};

// A plain socket client that returns the descriptor, or -1 when the connection is refused. The
// caller closes the descriptor.
int ConnectClient(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST_F(Talvex1ManagerTest, OpenChannelAnnouncesItselfWithOneEmptyPacket) {
  ASSERT_TRUE(manager.OpenChannel("127.0.0.1", server.Port()));
  ASSERT_TRUE(server.WaitForFrames(1));
  const std::vector<uint8_t> raw = server.RawBytes();
  // A packet without payload is just its 24-byte header. Numbers go out high byte first: 513 is
  // 0x0201, so byte 8 is 0x02 and byte 9 is 0x01. Every other byte apart from the version stays
  // zero.
  std::vector<uint8_t> expected(24, 0);
  expected[8] = 0x02;  // 513
  expected[9] = 0x01;
  expected[19] = 0x01;  // version 1
  EXPECT_EQ(raw, expected);
  EXPECT_EQ(manager.GetOpenChannelCount(), 1u);
  EXPECT_NE(manager.FindChannel("127.0.0.1", server.Port()), nullptr);
}

TEST_F(Talvex1ManagerTest, FailedOpenReportsOnTheMessageChannelAndLeavesTheTableEmpty) {
  const uint16_t port = testsupport::FreeTcpPort();
  SetMessageLogMode(1);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager.OpenChannel("127.0.0.1", port));
  // A refused connection has to be reported promptly and not after a long connect timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(
      out, HasSubstr("CORBA Error: Error opening new connection to 127.0.0.1 on port " + std::to_string(port) + "\n"));
  EXPECT_EQ(manager.GetOpenChannelCount(), 0u);
  EXPECT_EQ(manager.FindChannel("127.0.0.1", port), nullptr);
}

// A manager that was never initialised refuses to open even though the server is listening.
// Closing a channel it does not have still reports success.
TEST_F(Talvex1ManagerTest, UninitialisedManagerRefusesToOpen) {
  CCommunicationManager fresh;
  EXPECT_FALSE(fresh.OpenChannel("127.0.0.1", server.Port()));
  EXPECT_TRUE(fresh.CloseChannel("127.0.0.1", server.Port()));
  EXPECT_EQ(fresh.GetHost(), "SkywayServer");
  EXPECT_EQ(fresh.GetPort(), 2090u);
  EXPECT_EQ(fresh.GetTypeName(), "CCommunicationManager");
}

TEST_F(Talvex1ManagerTest, PeerClosingEmptiesTheTable) {
  ASSERT_TRUE(manager.OpenChannel("127.0.0.1", server.Port()));
  ASSERT_TRUE(server.WaitForConnections(1));
  server.CloseConnections();
  EXPECT_TRUE(WaitUntil([&] { return manager.GetOpenChannelCount() == 0; }));
  // The table is emptied from another thread, so the lookup is polled as well as the count.
  EXPECT_TRUE(WaitUntil([&] { return manager.FindChannel("127.0.0.1", server.Port()) == nullptr; }));
}

TEST_F(Talvex1ManagerTest, NotificationsKeepTheCountInStepWithTheTable) {
  ASSERT_TRUE(manager.OpenChannel("127.0.0.1", server.Port()));
  CIOChannel* channel = manager.FindChannel("127.0.0.1", server.Port());
  ASSERT_NE(channel, nullptr);
  manager.IndicateChannelConnected(channel);  // already listed
  EXPECT_EQ(manager.GetOpenChannelCount(), 1u);
  // With false the channel leaves the table but is not deleted, so the pointer stays usable for
  // the checks below. With true it is deleted too, listed or not.
  manager.IndicateChannelClosed(channel, false);  // unlisted, still alive
  EXPECT_EQ(manager.GetOpenChannelCount(), 0u);
  CDataPacket packet(16, false);
  EXPECT_FALSE(manager.SendPacket(channel, packet));
  EXPECT_FALSE(manager.IsChannelConnected(channel));
  manager.IndicateChannelClosed(channel, true);  // unlisted: deleted all the same
  EXPECT_EQ(manager.GetOpenChannelCount(), 0u);
  EXPECT_TRUE(server.WaitForLiveConnections(0));
  // A pointer that is no longer (or never was) one of ours is left alone.
  manager.IndicateChannelClosed(channel, true);
}

TEST_F(Talvex1ManagerTest, SendingOnAChannelOutsideTheTableFails) {
  int slot = -1;
  // Built by hand and never connected, so it belongs to this manager without being in its table.
  CTcpChannel stranger(&manager, &slot);
  CDataPacket packet(16, false);
  EXPECT_FALSE(manager.SendPacket(&stranger, packet));
  EXPECT_EQ(manager.GetOpenChannelCount(), 0u);
  // No channel to port 1 exists, and closing it counts as done.
  EXPECT_TRUE(manager.CloseChannel("127.0.0.1", 1));
}

// Both channels have the same address and port. One close takes away one of them, and the other
// can still be found.
TEST_F(Talvex1ManagerTest, TwoChannelsToOneServerCloseSeparately) {
  ASSERT_TRUE(manager.OpenChannel("127.0.0.1", server.Port()));
  ASSERT_TRUE(manager.OpenChannel("127.0.0.1", server.Port()));
  EXPECT_EQ(manager.GetOpenChannelCount(), 2u);
  EXPECT_TRUE(manager.CloseChannel("127.0.0.1", server.Port()));
  EXPECT_EQ(manager.GetOpenChannelCount(), 1u);
  EXPECT_NE(manager.FindChannel("127.0.0.1", server.Port()), nullptr);
  EXPECT_TRUE(server.WaitForLiveConnections(1));
}

TEST_F(Talvex1ManagerTest, InvalidConfigurationTypeIsReported) {
  SetErrorLogMode(1);
  testing::internal::CaptureStderr();
  CDataPacket packet(16, false);
  packet.SetType(600);
  manager.HandleConfigurationPacket(packet);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: CORBA Error: Not a valid configuration message\n");
}

TEST_F(Talvex1ManagerTest, RepliesGoToTheAdapterAndRequestsToTheirObject) {
  auto& adapter = CSkywayInternalObjectAdapter::staticAdapter;
  auto& keys = adapter.GetKeys();
  int key = -1;
  // Takes keys until one is 7 or higher, which leaves key 7 waiting when the pool starts out free.
  // A reply to a free key would change nothing.
  do {
    key = keys.AcquireKey();
  } while (key < 7);
  CDataPacket reply(16, false);
  reply.SetType(9000);
  reply.SetKey(7);
  // The cleared request flag makes this a reply, so it goes to the key and not to an object. The
  // last packet below has the same type with the flag set.
  reply.SetRequestFlag(false);
  manager.HandlePacket(reply);
  EXPECT_EQ(keys.GetKeyState(7), CSemaphoredKeyGenerator::kAnswered);
  // Frees all the keys taken above, since the adapter is shared with later tests.
  for (int k = 0; k <= key; ++k) {
    keys.SetKeyState(k, 3);
  }

  RecordingObject object;
  CDataPacket oneway(16, false);
  oneway.SetType(5102);
  // This value lies outside the 64 keys of the pool, as a one-way message has no reply to match.
  oneway.SetKey(0xFFFE);
  // The packet reaches the object through its id alone, which it has from construction on.
  oneway.SetAddress(0, static_cast<int>(object.GetObjectId()));
  manager.HandlePacket(oneway);
  EXPECT_EQ(object.calls, 1);
  EXPECT_EQ(object.type, 5102);

  CDataPacket orphan(16, false);
  orphan.SetType(9000);
  orphan.SetRequestFlag(true);
  orphan.SetAddress(0, 1000);  // nobody there
  manager.HandlePacket(orphan);
  EXPECT_EQ(object.calls, 1);
}

TEST(Talvex1ManagerServerTest, ListeningManagerAcceptsPeersOneChannelAtATime) {
  const uint16_t port = testsupport::FreeTcpPort();
  // Made on the heap so that the test can destroy it while both clients are still connected.
  auto* manager = new CCommunicationManager;
  ASSERT_EQ(manager->StartServer("", port), 1);
  EXPECT_TRUE(manager->IsServing());
  // A second start is not an error: 2 says that the manager is already serving.
  EXPECT_EQ(manager->StartServer("", port), 2);
  CTcpChannel* first = manager->GetListeningChannel();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsListening());

  const int client = ConnectClient(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(WaitUntil([&] { return manager->GetOpenChannelCount() == 1; }));
  // The next listening channel reuses the socket without binding again.
  ASSERT_TRUE(WaitUntil([&] { return manager->GetListeningChannel() != first; }));
  EXPECT_TRUE(WaitUntil([&] { return manager->GetListeningChannel()->IsListening(); }));
  // The manager hears of the connection before the accepting task switches the state.
  EXPECT_TRUE(WaitUntil([&] { return first->IsConnected(); }));

  const int second = ConnectClient(port);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(WaitUntil([&] { return manager->GetOpenChannelCount() == 2; }));
  delete manager;
  char byte = 0;
  // Zero from recv means an orderly close by the peer, so deleting the manager has ended the
  // accepted connections.
  EXPECT_EQ(recv(client, &byte, 1, 0), 0);  // our side closed
  close(client);
  close(second);
}
