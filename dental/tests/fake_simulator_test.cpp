// The fake simulator is checked with a plain socket client before the library tests
// rely on it.
#include "fake_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dental_test {
namespace {

// Owns one blocking IPv4 socket, connected in the constructor and closed by Close() or, at the
// latest, the destructor.
class RawClient {
 public:
  explicit RawClient(const std::string& ip) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kFakeSimulatorPort);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    // A constructor cannot use ASSERT macros, so the outcome is kept for the test to check through
    // connected().
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close(), such as the destructor's after an explicit call, do nothing.
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
    // ends the test process.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until n bytes are in or the stream ends.
  std::string Read(std::size_t n) {
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
      // Asks for no more than is still missing, so later bytes stay in the socket for the next
      // Read.
      const ssize_t k = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (k <= 0) break;
      out.append(buffer, static_cast<std::size_t>(k));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(FakeSimulatorCodec, LengthIsLittleEndian) {
  // The explicit size 8 is needed because the length bytes hold NULs, at which a plain C string
  // would stop.
  EXPECT_EQ(EncodeFrame("<a/>"), std::string("\x04\x00\x00\x00<a/>", 8));
  EXPECT_EQ(EncodeLength(0x01020304u), std::string("\x04\x03\x02\x01", 4));
  // Lowest byte first: 0xff + (0x80 << 24) gives 0x800000ff, which also tries the top bit.
  const unsigned char bytes[4] = {0xff, 0x00, 0x00, 0x80};
  EXPECT_EQ(DecodeLength(bytes), 0x800000ffu);
}

TEST(FakeSimulatorSession, RecordsFramesAndAnswersScript) {
  FakeSimulator fake("127.0.0.61");
  fake.Script({ReadFrame(), ReadFrame(), SendFrame("done")});
  RawClient client(fake.Ip());
  ASSERT_TRUE(client.connected());
  client.Send(EncodeFrame("first") + EncodeFrame(""));
  EXPECT_EQ(client.Read(8), EncodeFrame("done"));
  // A session ends only once the client is gone, so this must come before WaitSessions.
  client.Close();
  ASSERT_TRUE(fake.WaitSessions(1));
  const Session session = fake.Sessions().at(0);
  EXPECT_EQ(session.frames, (std::vector<std::string>{"first", ""}));
  EXPECT_EQ(session.received, EncodeFrame("first") + EncodeFrame(""));
  EXPECT_TRUE(session.scriptDone);
  EXPECT_TRUE(session.clientClosed);
}

TEST(FakeSimulatorSession, GeneratedFrameMatchesPattern) {
  FakeSimulator fake("127.0.0.62");
  fake.Script({SendGeneratedFrame(300000, 5)});
  RawClient client(fake.Ip());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Read(4 + 300000), EncodeLength(300000) + PatternBytes(5, 300000));
}

TEST(FakeSimulatorSession, StallsUntilReleasedAndClosesEarly) {
  FakeSimulator fake("127.0.0.63");
  fake.Script({Stall(), SendFrame("late"), CloseNow(), SendFrame("never")});
  RawClient client(fake.Ip());
  ASSERT_TRUE(client.connected());
  fake.Release();
  // The frame has 8 bytes, so Read(100) returns only because CloseNow ends the stream, and a sent
  // "never" would show up here.
  EXPECT_EQ(client.Read(100), EncodeFrame("late"));  // the stream ends after it
  ASSERT_TRUE(fake.WaitSessions(1));
  EXPECT_TRUE(fake.Sessions().at(0).scriptDone);
}

TEST(FakeSimulatorSession, UnscriptedConnectionAnswersOk) {
  FakeSimulator fake("127.0.0.64");
  RawClient client(fake.Ip());
  ASSERT_TRUE(client.connected());
  client.Send(EncodeFrame("q"));
  EXPECT_EQ(client.Read(6), EncodeFrame("ok"));
}

}  // namespace
}  // namespace dental_test
