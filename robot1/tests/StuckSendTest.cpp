// Closing a channel or a manager while a send on it is stuck behind a peer that does not read.
#include "CommunicationManager.h"
#include "TcpChannel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

constexpr auto kCloseTimeout = 30s;
// Far more than the small socket buffers of both ends can hold.
constexpr uint32_t kLargeSend = 4u << 20;
constexpr int kSmallBuffer = 16384;

// Accepts one connection and never reads from it.
class SilentPeer {
 public:
  explicit SilentPeer(const char* address) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Taken over by the accepted socket, so the window it offers stays small.
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof kSmallBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(listener_, 1);
    socklen_t size = sizeof local;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~SilentPeer() {
    Leave();
    close(listener_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  uint16_t Port() const { return port_; }
  bool Accept() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) {
      return false;
    }
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // The kernel doubles what was asked; it must not grow on its own.
    int size = 0;
    socklen_t length = sizeof size;
    return connection_ >= 0 && getsockopt(connection_, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 &&
           size <= 2 * kSmallBuffer;
  }
  // Bytes that have arrived and lie unread.
  int Unread() const {
    int count = 0;
    return ioctl(connection_, SIOCINQ, &count) == 0 ? count : -1;
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Goes away with the bytes unread, which resets the connection and frees a stuck sender.
  void Leave() {
    if (connection_ >= 0) {
      close(connection_);
      connection_ = -1;
    }
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
};

void ShrinkSendBuffer(CIOChannel* channel) {
  const int fd = static_cast<CTcpChannel*>(channel)->GetSocket();
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer), 0);
}

CDataPacket LargePacket() {
  CDataPacket packet(kLargeSend, false);
  packet.SetType(9000);
  std::vector<uint8_t> payload(kLargeSend, 0x5A);
  packet.Append(payload.data(), kLargeSend);
  return packet;
}

// Runs close and reports whether it returned in time; when it did not, the peer goes away
// so that the test can end.
bool ClosesInTime(SilentPeer& peer, std::function<void()> close) {
  auto closing = std::async(std::launch::async, std::move(close));
  const bool inTime = closing.wait_for(kCloseTimeout) == std::future_status::ready;
  if (!inTime) {
    peer.Leave();
  }
  closing.wait();
  return inTime;
}

// Stands in for the manager; a received packet makes the receiving task answer with more
// than the peer takes.
class ReplyingManager : public IChannelManagerInterface {
 public:
  void IndicateChannelConnected(CIOChannel*) override {}
  void IndicateChannelClosed(CIOChannel*, bool deleteChannel) override { deletions += deleteChannel ? 1 : 0; }
  void HandleConfigurationPacket(CDataPacket) override {}
  void HandlePacket(CDataPacket& packet) override {
    std::vector<uint8_t> reply(kLargeSend, 0xA5);
    replying = true;
    replied = packet.GetChannel()->SendData(reply.data(), kLargeSend) ? 1 : 0;
  }

  std::atomic<bool> replying{false};
  std::atomic<int> replied{-1};  // -1 while the send has not returned
  std::atomic<int> deletions{0};
};

}  // namespace

TEST(Talvex1StuckSendTest, DestroyingAChannelEndsTheReceivingTasksStuckReply) {
  SilentPeer peer("127.0.0.51");
  ReplyingManager manager;
  int slot = -1;
  auto* channel = new CTcpChannel(&manager, &slot);
  channel->SetPeer("127.0.0.51", peer.Port());
  ASSERT_TRUE(channel->Connect());
  ASSERT_TRUE(peer.Accept());
  ShrinkSendBuffer(channel);

  // One empty packet of type 9000 makes the receiving task reply.
  CDataPacket request(0, false);
  request.SetType(9000);
  const uint8_t* bytes = request.PrepareForSend();
  peer.Send({bytes, bytes + request.GetSendSize()});
  // The reply has begun to arrive and cannot be complete: the task is inside its send.
  ASSERT_TRUE(WaitUntil([&] { return manager.replying && peer.Unread() > 0; }, kCloseTimeout));
  ASSERT_EQ(manager.replied, -1);

  EXPECT_TRUE(ClosesInTime(peer, [&] { delete channel; }));
  EXPECT_EQ(manager.replied, 0);  // the send failed, it did not finish
  EXPECT_EQ(manager.deletions, 0);
}

class Talvex1StuckManagerSendTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(manager->Initialise(kHost, peer.Port()), 1);
    ASSERT_TRUE(manager->OpenChannel(kHost, peer.Port()));
    ASSERT_TRUE(peer.Accept());
    channel = manager->FindChannel(kHost, peer.Port());
    ASSERT_NE(channel, nullptr);
    ShrinkSendBuffer(channel);
    // The channel's announcement is all the peer has been sent so far.
    ASSERT_TRUE(WaitUntil([&] { return peer.Unread() == int{CDataPacket::kHeaderSize}; }));

    sending = std::async(std::launch::async, [this] {
      CDataPacket packet = LargePacket();
      return manager->SendPacket(channel, packet);
    });
    // Bytes of the large packet have arrived and it cannot be complete: the send is stuck.
    ASSERT_TRUE(WaitUntil([&] { return peer.Unread() > int{CDataPacket::kHeaderSize}; }, kCloseTimeout));
    ASSERT_EQ(sending.wait_for(0s), std::future_status::timeout);
  }
  void TearDown() override {
    peer.Leave();
    if (sending.valid()) {
      sending.wait();
    }
    delete manager;
  }

  static constexpr const char* kHost = "127.0.0.52";
  SilentPeer peer{kHost};
  CCommunicationManager* manager = new CCommunicationManager;
  CIOChannel* channel = nullptr;
  std::future<bool> sending;
};

TEST_F(Talvex1StuckManagerSendTest, CloseChannelEndsTheStuckSend) {
  EXPECT_TRUE(ClosesInTime(peer, [&] { manager->CloseChannel(kHost, peer.Port()); }));
  ASSERT_EQ(sending.wait_for(kCloseTimeout), std::future_status::ready);
  sending.get();
  EXPECT_EQ(manager->GetOpenChannelCount(), 0u);
  EXPECT_EQ(manager->FindChannel(kHost, peer.Port()), nullptr);
}

TEST_F(Talvex1StuckManagerSendTest, DeletingTheManagerEndsTheStuckSend) {
  EXPECT_TRUE(ClosesInTime(peer, [&] {
    delete manager;
    manager = nullptr;
  }));
  ASSERT_EQ(sending.wait_for(kCloseTimeout), std::future_status::ready);
}

TEST_F(Talvex1StuckManagerSendTest, TheManagerAnswersWhileASendIsStuck) {
  // Nothing else waits behind the stuck send.
  auto asking = std::async(std::launch::async, [&] {
    return manager->GetOpenChannelCount() + (manager->IsChannelConnected(channel) ? 10u : 0u);
  });
  const bool inTime = asking.wait_for(kCloseTimeout) == std::future_status::ready;
  if (!inTime) {
    peer.Leave();
  }
  EXPECT_TRUE(inTime);
  EXPECT_EQ(asking.get(), 11u);
}
