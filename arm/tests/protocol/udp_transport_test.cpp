// The UDP transport and the frame layer against the fake controller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_controller.h"
#include "protocol/protocol.h"
#include "protocol/udp_transport.h"
#include "protocol/variable_set.h"

using namespace std::chrono_literals;

namespace {

// The port search is shared by the whole process. The old setting is read while the fixture is
// constructed, before SetUp replaces it, and is put back for the tests that rely on the default
// range.
struct EphemeralPorts : ::testing::Test {
  sarvon::LocalPortSearch saved = sarvon::local_port_search();
  void SetUp() override { sarvon::set_local_port_search({0, 0}); }
  void TearDown() override { sarvon::set_local_port_search(saved); }
};

// Reads until a frame with a payload arrives or the deadline passes.
int read_one(int session, uint8_t* out, int capacity, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int n = sarvon::read_protocol(session, out, capacity);
    // Returns on -1 as well as on a payload length, so a caller sees a dropped frame as a result
    // of its own. Only 0, nothing to deliver yet, keeps the loop going until the deadline.
    if (n != 0) return n;
  }
  return 0;
}

// Sends variables 44 and 1, a 6-byte payload. A failed ASSERT here ends only this helper, not the
// test that called it.
void send_stamp(int session, int32_t stamp) {
  sarvon::VariableSet set{};
  set.object_count = 1;
  set.time_stamp = stamp;
  set.changed[1] = set.changed[44] = 1;
  uint8_t payload[64];
  const int length = sarvon::code_variable_set(1, set, payload, sizeof(payload));
  ASSERT_EQ(sarvon::write_protocol(session, payload, length), length);
}

using UdpTransport = EphemeralPorts;

TEST_F(UdpTransport, RoundTripEchoesTheStamp) {
  fake::FakeController controller;
  // The local port 0 leaves the choice to the library, and the fake controller reports the port it
  // listens on.
  const int session = sarvon::open_udp_transport("127.0.0.1", 0, controller.port());
  ASSERT_GE(session, 0);
  send_stamp(session, 0x12345678);
  ASSERT_TRUE(controller.wait_for(44, 5s));
  ASSERT_EQ(controller.wait_for(1, 5s)->units.at(0), 0x12345678u);

  uint8_t payload[sarvon::kMaxPayload];
  const int length = read_one(session, payload, sizeof(payload));
  ASSERT_GT(length, 0);
  sarvon::VariableSet in{};
  // The decoder uses the object count to size the pose records, so it is set before the reply is
  // decoded.
  in.object_count = 1;
  ASSERT_EQ(sarvon::code_variable_set(0, in, payload, length), length);
  EXPECT_EQ(in.changed[1], 1);
  EXPECT_EQ(in.time_stamp, 0x12345678);
  EXPECT_EQ(in.changed[52], 1);
  EXPECT_EQ(in.object_count, 1);
  EXPECT_TRUE(controller.violations().empty());
  EXPECT_EQ(sarvon::close_protocol(session), 0);
}

TEST_F(UdpTransport, ReadRequestIsAnsweredInTheNextFrame) {
  fake::FakeController controller(fake::FakeController::Options{.version_major = 3, .version_minor = 7});
  const int session = sarvon::open_udp_transport("127.0.0.1", 0, controller.port());
  ASSERT_GE(session, 0);
  send_stamp(session, 1);
  sarvon::VariableSet out{};
  out.object_count = 1;
  // Variable 20 carries the number of the variable being asked for, here 38, the controller
  // version.
  out.read_request = 38;
  out.changed[20] = 1;
  uint8_t payload[sarvon::kMaxPayload];
  int length = sarvon::code_variable_set(1, out, payload, sizeof(payload));
  ASSERT_EQ(sarvon::write_protocol(session, payload, length), length);
  sarvon::VariableSet in{};
  in.object_count = 1;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The controller keeps sending, so the answer may come behind frames that were already under
  // way. Decoding them all into the same set lets the flag for 38 show up in any of them.
  while (in.changed[38] == 0 && std::chrono::steady_clock::now() < deadline) {
    length = read_one(session, payload, sizeof(payload), 1s);
    if (length > 0) sarvon::code_variable_set(0, in, payload, length);
  }
  EXPECT_EQ(in.controller_version[0], 3);
  EXPECT_EQ(in.controller_version[1], 7);
  sarvon::close_protocol(session);
}

class UdpTransportDrops : public EphemeralPorts, public ::testing::WithParamInterface<fake::Malformation> {};

TEST_P(UdpTransportDrops, MalformedFrameThenRecovers) {
  fake::FakeController controller;
  const int session = sarvon::open_udp_transport("127.0.0.1", 0, controller.port());
  ASSERT_GE(session, 0);
  send_stamp(session, 5);
  uint8_t payload[sarvon::kMaxPayload];
  ASSERT_GT(read_one(session, payload, sizeof(payload)), 0);
  // The order matters: pause, empty the socket, inject, resume. Without the pause and the
  // draining, an earlier good frame could be read first, where the test expects -1.
  controller.pause();
  // Drain what was sent before the pause.
  while (sarvon::read_protocol(session, payload, sizeof(payload)) != 0) {
  }
  controller.inject(GetParam());
  controller.resume();
  EXPECT_EQ(read_one(session, payload, sizeof(payload)), -1);
  // The session must outlive the bad frame: the next read delivers a good one without reopening.
  const int good = read_one(session, payload, sizeof(payload));
  EXPECT_GT(good, 0);
  sarvon::close_protocol(session);
}

INSTANTIATE_TEST_SUITE_P(Table, UdpTransportDrops,
                         ::testing::Values(fake::Malformation::BadChecksum, fake::Malformation::WrongLength,
                                           fake::Malformation::Oversized),
                         [](const auto& info) {
                           switch (info.param) {
                             case fake::Malformation::BadChecksum: return std::string("BadChecksum");
                             case fake::Malformation::WrongLength: return std::string("WrongLength");
                             // Test names must be unique within the suite, so a further value in
                             // the table needs a case of its own.
                             default: return std::string("Oversized");
                           }
                         });

TEST_F(UdpTransport, DatagramsFromAnotherAddressAreDropped) {
  fake::FakeController controller;
  const int session = sarvon::open_udp_transport("127.0.0.1", 0, controller.port());
  ASSERT_GE(session, 0);
  send_stamp(session, 5);
  uint8_t payload[sarvon::kMaxPayload];
  ASSERT_GT(read_one(session, payload, sizeof(payload)), 0);
  // From here the controller's frames come from another address, until the call with 0 below ends
  // this.
  controller.send_from_foreign_address(1000000);
  controller.pause();
  while (sarvon::read_protocol(session, payload, sizeof(payload)) != 0) {
  }
  // Taken while the controller is paused and the socket is empty, so the 20 frames awaited next
  // are all sent after this point.
  const int before = controller.frames_sent();
  controller.resume();
  ASSERT_TRUE(controller.wait_for_frames_sent(before + 20, 5s));
  controller.pause();
  int dropped = 0;
  // A dropped datagram gives -1 and an empty socket 0, so the loop counts each drop and ends when
  // nothing is left.
  for (int n; (n = sarvon::read_protocol(session, payload, sizeof(payload))) != 0;) {
    EXPECT_EQ(n, -1);
    ++dropped;
  }
  EXPECT_GE(dropped, 20);
  controller.send_from_foreign_address(0);
  controller.resume();
  EXPECT_GT(read_one(session, payload, sizeof(payload)), 0);
  sarvon::close_protocol(session);
}

// True when every port of the library's search range, 3131 to 3140, is taken.
bool searchRangeTaken() {
  // Tries each port by binding it and closes the probe straight away, so the test doesn't hold the
  // port itself. The answer is a snapshot: another process may take or release a port right after.
  for (uint16_t port = 3131; port <= 3140; ++port) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    // The address stays zero, which means all interfaces, so a port held on just one local address
    // also counts as taken.
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    const bool free = bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
    close(probe);
    if (free) return false;
  }
  return true;
}

TEST(UdpTransportPorts, LocalSearchStartsAt3131) {
  // The range is machine-wide: other processes may hold all of it for a while.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int session = -1;
  // Retries only while the whole range is held by others, and for 60 seconds at most. If open
  // fails while a port is free, the loop ends at once and the assertions below report it.
  while ((session = sarvon::open_udp_transport("192.0.2.5", 0, 0)) < 0 && searchRangeTaken() &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(session < 0 && searchRangeTaken()) << "every UDP port from 3131 to 3140 is held by another process";
  ASSERT_GE(session, 0);
  const uint16_t port = sarvon::udp_local_port(sarvon::protocol_socket(session));
  EXPECT_GE(port, 3131);
  EXPECT_LE(port, 3140);
  sarvon::close_protocol(session);
}

TEST(UdpTransportPorts, GivenLocalPortIsUsedAndBusySearchFails) {
  const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, and getsockname then tells which one it was. That
  // gives a port known to be busy without fixing a number.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  socklen_t length = sizeof(local);
  getsockname(blocker, reinterpret_cast<sockaddr*>(&local), &length);
  const uint16_t busy = ntohs(local.sin_port);

  EXPECT_EQ(sarvon::open_udp_transport("127.0.0.1", busy, 5000), -1);
  const sarvon::LocalPortSearch saved = sarvon::local_port_search();
  // Narrows the search to the one busy port, so it has nowhere else to go and must fail.
  sarvon::set_local_port_search({busy, 1});
  EXPECT_EQ(sarvon::open_udp_transport("127.0.0.1", 0, 5000), -1);
  sarvon::set_local_port_search(saved);
  close(blocker);

  // With the blocker closed, the same port can be opened. This shows that the earlier failures
  // came from the port being held.
  const int session = sarvon::open_udp_transport("127.0.0.1", busy, 5000);
  ASSERT_GE(session, 0);
  EXPECT_EQ(sarvon::udp_local_port(sarvon::protocol_socket(session)), busy);
  sarvon::close_protocol(session);
}

TEST(UdpTransportPorts, UnknownHostAndEmptyHostFail) {
  EXPECT_EQ(sarvon::open_udp_transport("", 0, 5000), -1);
  // The top-level name "invalid" is reserved so that it never resolves, which makes the lookup
  // fail on any network.
  EXPECT_EQ(sarvon::open_udp_transport("no.such.host.invalid", 0, 5000), -1);
}

}  // namespace
