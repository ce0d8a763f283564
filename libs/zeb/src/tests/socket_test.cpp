/*
 * Checks address parsing and formatting, the host name cache, and the state, options, connect,
 * bind, wait and transfer behaviour of ZSocket against real kernel sockets on loopback. The
 * library's socket is the side under test, while the raw descriptors from the loopback helpers
 * play listener, peer or datagram sender. The socket registry, the Winsook user count and the last
 * error belong to the whole process, so tests compare counts with a starting value and read the
 * error straight after the failing call. With ZEB_ODONTA defined, the tests of ConnectBlocking,
 * Bind and WaitReadable are compiled out.
 */
#include "loopback_peer.h"

#include <zeb/zsocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using loopback::Descriptor;

// Each test its own loopback address; the two builds of the library use different nets.
std::string Loopback(int n) {
#ifdef ZEB_ODONTA
  return "127.0.1." + std::to_string(n);
#else
  return "127.0.0." + std::to_string(n);
#endif
}

// ---------------------------------------------------------------- addresses

struct ParseCase {
  // Must not be null, because PrintTo and the failure message stream it; null input has its own
  // test below.
  const char* text;
  std::uint32_t address;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseHostAddressTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHostAddressTest, GivesAddress) {
  EXPECT_EQ(ParseHostAddress(GetParam().text), GetParam().address) << GetParam().text;
}

// The value 0xffffffff is the answer for "(broadcast)" and also for text that cannot be parsed, so
// the result alone does not tell the two apart. The rejected texts have too few parts, empty
// parts, an octet above 255 or a number too large for 32 bits. Leading zeros are accepted. The
// .invalid domain is reserved and never resolves, so the last case stands for a failed name
// lookup.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseHostAddressTest,
    testing::Values(ParseCase{"10.1.2.3", 0x0a010203u}, ParseCase{"0.0.0.0", 0},
                    ParseCase{"255.255.255.254", 0xfffffffeu}, ParseCase{"localhost", 0x7f000001u},
                    ParseCase{"(any)", 0}, ParseCase{"(broadcast)", 0xffffffffu}, ParseCase{"1.2.3", 0xffffffffu},
                    ParseCase{"", 0xffffffffu}, ParseCase{"...", 0xffffffffu}, ParseCase{"1.2.3.256", 0xffffffffu},
                    ParseCase{"300.1.1.1", 0xffffffffu}, ParseCase{"1.2.3.99999999999", 0xffffffffu},
                    ParseCase{"001.002.003.004", 0x01020304u}, ParseCase{"no-such-host.invalid", 0xffffffffu}));

TEST(ParseHostAddressTest, NullTextIsBroadcast) { EXPECT_EQ(ParseHostAddress(nullptr), 0xffffffffu); }

// The port alone selects the address: port 0 gives the broadcast address, and a port such as 9300
// gives address 0, meaning any interface.
TEST(ZSocketAddressTest, PortConstructor) {
  ZSocketAddress none(0);
  EXPECT_EQ(none.GetIP(), 0xffffffffu);
  EXPECT_EQ(none.GetPort(), 0);
  ZSocketAddress any(9300);
  EXPECT_EQ(any.GetIP(), 0u);
  EXPECT_EQ(any.GetPort(), 9300);
}

TEST(ZSocketAddressTest, TextForms) {
  ZSocketAddress address("10.1.2.3", 7654);
  EXPECT_EQ(address.GetIP(), 0x0a010203u);
  EXPECT_EQ(address.GetPort(), 7654);
  EXPECT_EQ(address.GetIPString(), "10.1.2.3");
  // The first flag appends the port; the second asks for dotted digits instead of the host name.
  EXPECT_EQ(address.ToString(true, true), "10.1.2.3:7654");
  EXPECT_EQ(address.ToString(false, true), "10.1.2.3");
  EXPECT_EQ(ZSocketAddress::FromIP(0, 0).ToString(false, true), "0.0.0.0");
}

TEST(ZSocketAddressTest, CopiesAreIndependent) {
  ZSocketAddress original("10.1.2.3", 1);
  ZSocketAddress copy(original);
  ZSocketAddress assigned(5);
  assigned = original;
  // Changing the source after both copies were made shows whether either of them still shares
  // state with it.
  original = ZSocketAddress("10.9.9.9", 2);
  EXPECT_EQ(copy.ToString(true, true), "10.1.2.3:1");
  EXPECT_EQ(assigned.ToString(true, true), "10.1.2.3:1");
  EXPECT_TRUE(copy == assigned);
  EXPECT_FALSE(copy == original);
}

TEST(HostNameCacheTest, BroadcastLikeAddressStaysDotted) {
  // Never looked up (and its lookup object never started, which must not leak).
  ZSocketAddress address("10.77.0.255", 80);
  EXPECT_EQ(address.GetHostName(), "10.77.0.255");
  EXPECT_EQ(address.ToString(true, false), "10.77.0.255:80");
  // Asking again checks that the earlier calls did not cause a later change of the answer.
  EXPECT_EQ(address.GetHostName(), "10.77.0.255");
}

TEST(HostNameCacheTest, BackgroundLookupFillsTheCache) {
  ZSocketAddress address("127.0.0.1", 1);
  // The first answer is the dotted text; the lookup then replaces it by the name.
  std::string first = address.GetHostName();
  // Both answers are legal, since the name may already be cached or the background lookup may
  // finish before this check.
  EXPECT_TRUE(first == "127.0.0.1" || first == "localhost") << first;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string name = first;
  // The name arrives from another thread, so the test polls every 10 ms and gives up after 10 s.
  // If the first answer was already "localhost", the loop is skipped.
  while (name == "127.0.0.1" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    name = address.GetHostName();
  }
  EXPECT_EQ(name, "localhost");
  EXPECT_EQ(address.ToString(true, false), "localhost:1");
}

TEST(HostNameCacheTest, ReverseLookupCutsAtBufferLength) {
  // Five bytes hold four characters and the terminating zero, so "localhost" is cut to "loca". The
  // lookup still reports success when it truncates.
  char buffer[5];
  ASSERT_TRUE(ReverseLookup(0x7f000001u, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "loca");
}

// ---------------------------------------------------------------- sockets: state

TEST(ZSocketStateTest, OpenOnConstructionAndRegistered) {
  // Other sockets may already exist in the process, so the checks below use differences from these
  // two values and not absolute counts.
  int before = RegisteredSocketCount();
  int users = GetWinsockUserCount();
  {
    ZSocket tcp(ZSocket::kTCP, true);
    ZSocket udp(ZSocket::kUDP, false);
    EXPECT_TRUE(tcp.IsOpen());
    EXPECT_TRUE(udp.IsOpen());
    EXPECT_FALSE(tcp.IsConnected());
    EXPECT_EQ(RegisteredSocketCount(), before + 2);
    EXPECT_EQ(GetWinsockUserCount(), users + 2);
    // Starts with the opposite of the expected value, so a getter that reports success without
    // writing is caught.
    bool reuse = false;
    ASSERT_TRUE(tcp.GetOption(ZSocket::kReuseAddress, reuse));
    EXPECT_TRUE(reuse);
  }
  // Both sockets were destroyed at the end of the block, without an explicit Close, so the
  // destructor alone must undo the registration and the user count.
  EXPECT_EQ(RegisteredSocketCount(), before);
  EXPECT_EQ(GetWinsockUserCount(), users);
}

TEST(ZSocketStateTest, AddressesOfOpenAndClosedSocket) {
  ZSocket socket(ZSocket::kTCP, true);
  // An open socket that is neither bound nor connected reports address 0 and port 0. After Close
  // the same calls report the broadcast address, which lets a caller tell the two states apart.
  EXPECT_EQ(socket.GetRemoteAddress().ToString(true, true), "0.0.0.0:0");
  EXPECT_EQ(socket.GetLocalAddress().ToString(true, true), "0.0.0.0:0");
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.GetRemoteAddress().ToString(true, true), "255.255.255.255:0");
  EXPECT_EQ(socket.GetLocalAddress().ToString(true, true), "255.255.255.255:0");
  socket.Close();  // closing twice does nothing
}

TEST(ZSocketStateTest, ClosedSocketRefusesWork) {
  ZSocket socket(ZSocket::kTCP, true);
  socket.Close();
  char buffer[4] = {};
  // errno is cleared before the call so that a value left over from earlier cannot satisfy the
  // EBADF check.
  errno = 0;
  EXPECT_EQ(socket.Receive(buffer, 4), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  // The closed state has to be noticed before the unusable target address matters, hence EBADF is
  // the expected error.
  EXPECT_EQ(socket.SendTo(ZSocketAddress(0), buffer, 4), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_FALSE(socket.SetOption(ZSocket::kNoDelay, true));
  EXPECT_EQ(errno, EBADF);
  bool value = true;
  EXPECT_FALSE(socket.GetOption(ZSocket::kNoDelay, value));
#ifndef ZEB_ODONTA
  errno = 0;
  EXPECT_FALSE(socket.WaitReadable(0));
  EXPECT_EQ(errno, EBADF);
#endif
}

TEST(ZSocketStateTest, SendOfNothingAnswersZero) {
  ZSocket socket(ZSocket::kUDP, true);
  // Nothing needs to listen on port 9: with a length of zero the answer is 0, which is not an
  // error.
  EXPECT_EQ(socket.SendTo(ZSocketAddress("127.0.0.1", 9), "", 0), 0);
}

TEST(ZSocketStateTest, ReceiveOnUnconnectedTcpFails) {
  ZSocket socket(ZSocket::kTCP, true);
  // No peer exists, so the call has to fail at once; a version that waited for data would hang the
  // test.
  char buffer[4];
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1);
}

TEST(ZSocketStateTest, UnknownSocketTypeStaysClosed) {
  testing::internal::CaptureStdout();
  {
    // The test works in a fresh directory because a message.log may appear in the working
    // directory when the assertion is reported. rmdir removes only empty directories, so that log
    // has to be deleted first.
    char directory[] = "/tmp/zeb-socket-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string previous = std::getenv("PWD") ? std::getenv("PWD") : "/";
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    ASSERT_EQ(chdir(directory), 0);
    // A type the class does not know is reported on standard output and leaves the object closed;
    // the constructor still returns normally.
    ZSocket socket(5, true);
    EXPECT_FALSE(socket.IsOpen());
    // Leave the temporary directory before removing it, so that later tests do not run in a
    // directory that is gone.
    ASSERT_EQ(chdir(current), 0);
    std::string log = std::string(directory) + "/message.log";
    std::remove(log.c_str());
    rmdir(directory);
  }
  std::string out = testing::internal::GetCapturedStdout();
  // Searched for anywhere in the output, so text printed before the assertion does not matter.
  EXPECT_NE(out.find("assertion \"!\"no such socket type\"\" failed: file zsocket:"), std::string::npos) << out;
}

// ---------------------------------------------------------------- options

struct OptionCase {
  int type;
  int code;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case names its socket type
// and option code.
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << (c.type == ZSocket::kTCP ? "kTCP" : "kUDP") << " option " << c.code;
}

class ZSocketOptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ZSocketOptionTest, SetThenGetRoundTrips) {
  ZSocket socket(GetParam().type, true);
  // The sequence covers switching on, off and on again, so a setter that can only enable an option
  // fails on the second step.
  for (bool value : {true, false, true}) {
    ASSERT_TRUE(socket.SetOption(GetParam().code, value)) << "code " << GetParam().code;
    // Preset to the wrong value, so the comparison passes only if GetOption really writes its
    // result.
    bool read = !value;
    ASSERT_TRUE(socket.GetOption(GetParam().code, read));
    EXPECT_EQ(read, value) << "code " << GetParam().code;
  }
}

// Options are paired with a socket type they apply to: kNoDelay is a TCP option and kBroadcast
// concerns datagrams. kNonBlocking is run on both types.
INSTANTIATE_TEST_SUITE_P(
    Codes, ZSocketOptionTest,
    testing::Values(OptionCase{ZSocket::kTCP, ZSocket::kKeepAlive}, OptionCase{ZSocket::kTCP, ZSocket::kLinger},
                    OptionCase{ZSocket::kUDP, ZSocket::kBroadcast}, OptionCase{ZSocket::kTCP, ZSocket::kReuseAddress},
                    OptionCase{ZSocket::kTCP, ZSocket::kNoDelay}, OptionCase{ZSocket::kTCP, ZSocket::kNonBlocking},
                    OptionCase{ZSocket::kUDP, ZSocket::kNonBlocking}));

TEST(ZSocketOptionCodesTest, UnusedCodesAnswerFalse) {
  ZSocket socket(ZSocket::kTCP, true);
  // The socket is open here, so a false answer comes from the code itself and not from a closed
  // handle. The list includes a negative and a large code to cover values outside the range of the
  // options.
  for (int code : {4, 5, 8, -1, 100}) {
    bool value = false;
    EXPECT_FALSE(socket.SetOption(code, true)) << code;
    EXPECT_FALSE(socket.GetOption(code, value)) << code;
  }
}

// ---------------------------------------------------------------- connect

class ConnectTest : public testing::TestWithParam<int> {};

// The parameter is the time-out in milliseconds, so the same expectations hold for a connect
// without a time-out and for a timed one.
TEST_P(ConnectTest, ConnectsToListenerAndStoresPeer) {
  std::string ip = Loopback(10);
  Descriptor listener = loopback::Listen(ip);
  ASSERT_NE(listener.Get(), -1);
  // The port is read back from the listener, so no fixed number can collide with another program.
  std::uint16_t port = loopback::LocalPort(listener.Get());
  ZSocket socket(ZSocket::kTCP, true);
  ZSocketAddress target(ip.c_str(), port);
  // This succeeds before anyone calls accept, because the kernel completes the handshake and
  // queues the connection on the listener.
  ASSERT_TRUE(socket.Connect(target, GetParam()));
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_TRUE(socket.GetRemoteAddress() == target);
  bool nonBlocking = true;
  ASSERT_TRUE(socket.GetOption(ZSocket::kNonBlocking, nonBlocking));
  EXPECT_FALSE(nonBlocking) << "the timed attempt must switch back to blocking";
  Descriptor accepted = loopback::Accept(listener.Get());
  EXPECT_NE(accepted.Get(), -1);
}

TEST_P(ConnectTest, RefusedConnectIsNotConnected) {
  std::string ip = Loopback(11);
  ZSocket socket(ZSocket::kTCP, true);
  ZSocketAddress target(ip.c_str(), loopback::UnusedPort(ip));
  EXPECT_FALSE(socket.Connect(target, GetParam()));
  EXPECT_FALSE(socket.IsConnected());
  // Nothing listens on the port, so the kernel refuses the connection. This is read before other
  // socket calls could replace the last error.
  EXPECT_STREQ(GetLastSocketErrorName(), "WSAECONNREFUSED");
  // A failed attempt must not store its target: the remote address stays that of an unconnected
  // socket.
  EXPECT_EQ(socket.GetRemoteAddress().ToString(true, true), "0.0.0.0:0");
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, ConnectTest, testing::Values(0, 5000));

TEST(ConnectTimeOutTest, ListenerThatNeverAcceptsTimesOut) {
  std::string ip = Loopback(12);
  // The smallest backlog keeps the number of connections needed to fill the accept queue low.
  Descriptor listener = loopback::Listen(ip, 0);
  ASSERT_NE(listener.Get(), -1);
  sockaddr_in endpoint = loopback::Endpoint(ip, loopback::LocalPort(listener.Get()));
  // Fill the accept queue until a further connection stays pending.
  std::vector<Descriptor> fillers;
  bool full = false;
  // Up to 16 clients are tried with a wait of 300 ms for each. The first one that stays pending
  // shows that the queue is full, and the loop ends.
  for (int i = 0; i < 16 && !full; ++i) {
    Descriptor client;
    full = loopback::ConnectStaysPending(client, endpoint, 300);
    // The clients have to stay open until the end of the test, so that the queue stays full while
    // the library's socket tries to connect.
    fillers.push_back(std::move(client));
  }
  ASSERT_TRUE(full) << "the listener kept accepting connections";

  ZSocket socket(ZSocket::kTCP, true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket.Connect(ZSocketAddress(ip.c_str(), ntohs(endpoint.sin_port)), 400));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(socket.IsConnected());
  // The time-out is 400 ms; the bound sits 10 ms lower to allow for rounding in timers and clocks.
  EXPECT_GE(elapsed, 390ms);
  EXPECT_STREQ(GetLastSocketErrorName(), "WSAETIMEDOUT");
  bool nonBlocking = true;
  ASSERT_TRUE(socket.GetOption(ZSocket::kNonBlocking, nonBlocking));
  // Giving up must also restore blocking mode, just as a successful timed attempt does.
  EXPECT_FALSE(nonBlocking);
}

TEST(ConnectTwiceTest, SecondConnectOfConnectedTcpSocketFails) {
  std::string ip = Loopback(13);
  Descriptor listener = loopback::Listen(ip);
  ZSocket socket(ZSocket::kTCP, true);
  ZSocketAddress target(ip.c_str(), loopback::LocalPort(listener.Get()));
  ASSERT_TRUE(socket.Connect(target, 0));
  // Capturing starts after the first connect, so the text can only come from the second one.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(socket.Connect(target, 0));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(": ZSocket::Connect error: already connected\n"), std::string::npos) << out;
  // The refused second attempt must leave the existing connection as it was.
  EXPECT_TRUE(socket.IsConnected());
}

TEST(ConnectTwiceTest, ClosedSocketReopensOnConnect) {
  std::string ip = Loopback(14);
  Descriptor listener = loopback::Listen(ip);
  ZSocket socket(ZSocket::kTCP, true);
  socket.Close();
  // Connect has to create a new handle here, since Close gave up the one made by the constructor.
  ASSERT_TRUE(socket.Connect(ZSocketAddress(ip.c_str(), loopback::LocalPort(listener.Get())), 2000));
  EXPECT_TRUE(socket.IsOpen());
}

#ifndef ZEB_ODONTA
TEST(ConnectBlockingTest, RefusedConnectPrintsOneDiagnostic) {
  std::string ip = Loopback(15);
  std::uint16_t port = loopback::UnusedPort(ip);
  ZSocket socket(ZSocket::kTCP, true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(socket.ConnectBlocking(ZSocketAddress(ip.c_str(), port), 1000));
  std::string out = testing::internal::GetCapturedStdout();
  std::string expected = "ZSocket<class ZSocket:kTCP>::Connect (\"" + ip + ":" + std::to_string(port) +
                         "\", 1000) failed: WSAECONNREFUSED overruns=0\n";
  // Stops the test when the output is too short; otherwise the unsigned subtraction below would
  // wrap around and substr would throw.
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << out;
  // rfind with position 0 can match only at the start, so this tests for the "- " prefix. Whatever
  // stands between the prefix and the expected ending is left unchecked.
  EXPECT_EQ(out.rfind("- ", 0), 0u);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(ConnectBlockingTest, ConnectsSilently) {
  std::string ip = Loopback(16);
  Descriptor listener = loopback::Listen(ip);
  ZSocket socket(ZSocket::kTCP, true);
  ZSocketAddress target(ip.c_str(), loopback::LocalPort(listener.Get()));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(socket.ConnectBlocking(target, 1000));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(socket.GetRemoteAddress() == target);
}

// ---------------------------------------------------------------- bind

// A UDP port that the kernel let us have a moment ago.
std::uint16_t UnusedUdpPort(const std::string& ip) {
  // The probe lives only for this call. It finds a free port number but does not reserve it for
  // the caller.
  Descriptor probe = loopback::BoundUdp(ip);
  return loopback::LocalPort(probe.Get());
}

TEST(BindTest, BindsAndStoresLocalAddress) {
  std::string ip = Loopback(20);
  std::uint16_t port = UnusedUdpPort(ip);
  ZSocket socket(ZSocket::kUDP, true);
  // The two numbers are the count of tries and the width of the port range. With 1 and 1 only the
  // given port is considered.
  ASSERT_TRUE(socket.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
  EXPECT_EQ(socket.GetLocalAddress().ToString(true, true), ip + ":" + std::to_string(port));
}

TEST(BindTest, SkipsPortHeldByRegisteredSocketWithoutBinding) {
  std::string ip = Loopback(21);
  std::uint16_t port = UnusedUdpPort(ip);
  ZSocket first(ZSocket::kUDP, true);
  ASSERT_TRUE(first.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
  // Both have reuse-address on, so the kernel would let the second bind the same port:
  // only the registry keeps it off.
  ZSocket second(ZSocket::kUDP, true);
  EXPECT_FALSE(second.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
  // Four tries over four ports cover port to port + 3. The first is held, so for 40000 the result
  // has to be 40001, 40002 or 40003.
  ASSERT_TRUE(second.Bind(ZSocketAddress(ip.c_str(), port), 4, 4));
  std::uint16_t bound = second.GetLocalAddress().GetPort();
  EXPECT_GT(bound, port);
  EXPECT_LT(bound, port + 4);
}

TEST(BindTest, SocketsOfOtherTypeDoNotHoldPorts) {
  std::string ip = Loopback(22);
  std::uint16_t port = UnusedUdpPort(ip);
  ZSocket udp(ZSocket::kUDP, true);
  ASSERT_TRUE(udp.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
  ZSocket tcp(ZSocket::kTCP, true);
  // TCP and UDP have separate port spaces, so the registry has to compare the socket type as well
  // as the port.
  EXPECT_TRUE(tcp.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
}

TEST(BindTest, ClosedSocketGivesItsPortBack) {
  std::string ip = Loopback(23);
  std::uint16_t port = UnusedUdpPort(ip);
  ZSocket first(ZSocket::kUDP, true);
  ASSERT_TRUE(first.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
  // The first object stays alive until the end of the test, so Close itself, not the destructor,
  // has to release the port in the registry.
  first.Close();
  ZSocket second(ZSocket::kUDP, true);
  EXPECT_TRUE(second.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
}

TEST(BindTest, RandomOrderStaysInRange) {
  std::string ip = Loopback(24);
  std::uint16_t port = UnusedUdpPort(ip);
  // The 50 ports must all lie at or below 65535, or Bind would refuse the range. The highest port
  // kept is 65000, whose range ends at 65049.
  if (port > 65000) {
    port = 40000;
  }
  ZSocket socket(ZSocket::kUDP, true);
  // Only 5 of the 50 ports are tried, so the exact result is not predictable; the test checks just
  // the limits, port to port + 49.
  ASSERT_TRUE(socket.Bind(ZSocketAddress(ip.c_str(), port), 5, 50));
  std::uint16_t bound = socket.GetLocalAddress().GetPort();
  EXPECT_GE(bound, port);
  EXPECT_LT(bound, port + 50);
}

struct BadRangeCase {
  std::uint16_t port;
  int tries;
  int range;
};

void PrintTo(const BadRangeCase& c, std::ostream* out) {
  *out << "port " << c.port << " tries " << c.tries << " range " << c.range;
}

class BindRangeTest : public testing::TestWithParam<BadRangeCase> {};

TEST_P(BindRangeTest, FailsWithoutBinding) {
  ZSocket socket(ZSocket::kUDP, true);
  std::string ip = Loopback(25);
  EXPECT_FALSE(socket.Bind(ZSocketAddress(ip.c_str(), GetParam().port), GetParam().tries, GetParam().range));
  // Port 0 shows that the socket was left unbound, not merely that Bind answered false.
  EXPECT_EQ(socket.GetLocalAddress().GetPort(), 0);
}

// The whole range is judged, not just the ports that would be tried. The last case spans 65000 to
// 65999 and must fail although its single try could have picked a valid port. For 65535 with a
// range of 2, the second port would be 65536.
INSTANTIATE_TEST_SUITE_P(Ranges, BindRangeTest,
                         testing::Values(BadRangeCase{0, 1, 1},        // port 0 is always used
                                         BadRangeCase{40000, 0, 0},    // empty
                                         BadRangeCase{40000, -3, -1},  // empty
                                         BadRangeCase{65535, 2, 2},    // passes 65535
                                         BadRangeCase{65000, 1, 1000}));

// ---------------------------------------------------------------- wait readable

TEST(WaitReadableTest, ReportsPendingData) {
  std::string ip = Loopback(26);
  Descriptor listener = loopback::Listen(ip);
  ZSocket socket(ZSocket::kTCP, true);
  ASSERT_TRUE(socket.Connect(ZSocketAddress(ip.c_str(), loopback::LocalPort(listener.Get())), 2000));
  Descriptor peer = loopback::Accept(listener.Get());
  ASSERT_NE(peer.Get(), -1);
  // Nothing has been sent yet: a limit of 0 only looks, while 30 waits for a moment, and both have
  // to answer false.
  EXPECT_FALSE(socket.WaitReadable(0));
  EXPECT_FALSE(socket.WaitReadable(30));
  ASSERT_EQ(send(peer.Get(), "x", 1, 0), 1);
  // The long limit is only an upper bound, since the wait ends as soon as the byte arrives.
  EXPECT_TRUE(socket.WaitReadable(10000));
  // Waiting does not consume data, so the byte is still pending and even a limit of -1 returns at
  // once.
  EXPECT_TRUE(socket.WaitReadable(-1));
  char byte = 0;
  EXPECT_EQ(socket.Receive(&byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

TEST(WaitReadableTest, UdpDatagramWakesWaiter) {
  std::string ip = Loopback(27);
  std::uint16_t port = UnusedUdpPort(ip);
  ZSocket socket(ZSocket::kUDP, true);
  // Binding comes before the sender starts, so a datagram that arrives before the wait begins is
  // queued and not lost.
  ASSERT_TRUE(socket.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
  std::thread sender([&] {
    Descriptor udp = loopback::BoundUdp(ip);
    loopback::SendDatagram(udp.Get(), loopback::Endpoint(ip, port), "ping");
  });
  EXPECT_TRUE(socket.WaitReadable(10000));
  // The thread uses ip and port by reference, so it has to end before they go out of scope.
  sender.join();
}
#endif

// ---------------------------------------------------------------- receive and send

// A connected pair: the library's socket and a raw peer.
class ConnectedPair : public testing::Test {
 protected:
  // Called by the test body and not from SetUp, because each test passes the number of its own
  // loopback address. The listener has to exist before the connect, and the accept then picks up
  // the queued connection.
  void Connect(int n) {
    mIP = Loopback(n);
    mListener = loopback::Listen(mIP);
    ASSERT_NE(mListener.Get(), -1);
    mSocket = std::make_unique<ZSocket>(ZSocket::kTCP, true);
    ASSERT_TRUE(mSocket->Connect(ZSocketAddress(mIP.c_str(), loopback::LocalPort(mListener.Get())), 5000));
    mPeer = loopback::Accept(mListener.Get());
    ASSERT_NE(mPeer.Get(), -1);
  }

  std::string mIP;
  Descriptor mListener;
  Descriptor mPeer;
  // Held by pointer because the constructor opens and registers a socket at once; this way that
  // happens only in Connect.
  std::unique_ptr<ZSocket> mSocket;
};

TEST_F(ConnectedPair, SendAllDeliversLargeBuffer) {
  Connect(30);
  // Eight megabytes are meant to exceed what the socket buffers hold, so the send has to continue
  // after partial writes.
  std::vector<unsigned char> data(8 * 1024 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Neighbouring bytes differ (0, 16, 32, 49 and so on), so lost, repeated or swapped pieces
    // show up in the comparison.
    data[i] = static_cast<unsigned char>((i * 131) >> 3);
  }
  std::vector<unsigned char> received;
  // The peer has to read at the same time; once the buffers were full, a blocking send would
  // otherwise never finish.
  std::thread reader([&] { received = loopback::ReadAll(mPeer.Get(), data.size()); });
  EXPECT_EQ(mSocket->SendTo(mSocket->GetRemoteAddress(), data.data(), static_cast<int>(data.size())),
            static_cast<int>(data.size()));
  // received is written by the reader thread and may be looked at only after this join.
  reader.join();
  EXPECT_TRUE(received == data);
}

TEST_F(ConnectedPair, SendToClosedPeerFailsWithoutSignal) {
  Connect(31);
  // Reset the connection from the peer's side.
  linger abort{1, 0};
  setsockopt(mPeer.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  mPeer.Reset();
  std::vector<unsigned char> data(64 * 1024, 0x5a);
  int result = 0;
  // A send may still succeed before the reset is noticed, so it is repeated. The loop stops at the
  // first failure, so the error name read below belongs to that failure.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = mSocket->SendTo(mSocket->GetRemoteAddress(), data.data(), static_cast<int>(data.size()));
  }
  // Still here: no SIGPIPE killed the process.
  EXPECT_EQ(result, -1);
  std::string name = GetLastSocketErrorName();
  EXPECT_TRUE(name == "WSAECONNRESET") << name;
}

TEST_F(ConnectedPair, ReceiveAnswersOneReadAndEndOfStream) {
  Connect(32);
  ASSERT_EQ(send(mPeer.Get(), "hello", 5, 0), 5);
  char buffer[64] = {};
  int total = 0;
  // TCP is a byte stream, so the five bytes may arrive in several pieces and each Receive answers
  // only one read.
  while (total < 5) {
    int count = mSocket->Receive(buffer + total, sizeof buffer - static_cast<std::size_t>(total));
    // Ends the test on 0 or -1; without it such an answer would keep the loop running or move
    // total backwards.
    ASSERT_GT(count, 0);
    total += count;
  }
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // A request for zero bytes answers 0 while the connection is still up, so it does not mean end
  // of stream.
  EXPECT_EQ(mSocket->Receive(buffer, 0), 0);
  mPeer.Reset();
  // On a blocking socket the end of stream is reported as -1 and clears the connected state. The
  // next test shows the different answer of a non-blocking socket.
  EXPECT_EQ(mSocket->Receive(buffer, sizeof buffer), -1);
  EXPECT_FALSE(mSocket->IsConnected());
}

TEST_F(ConnectedPair, ReceiveOnNonBlockingSocketAtEndOfStreamAnswersZero) {
  Connect(33);
  ASSERT_TRUE(mSocket->SetOption(ZSocket::kNonBlocking, true));
  mPeer.Reset();
  char buffer[8];
  // Wait for the end of stream to arrive, then read it.
  pollfd entry{mSocket->GetHandle(), POLLIN, 0};
  // Without this wait, the non-blocking read could run before the end of stream arrived and report
  // that it would block.
  ASSERT_EQ(poll(&entry, 1, 10000), 1);
  EXPECT_EQ(mSocket->Receive(buffer, sizeof buffer), 0);
}

TEST(UdpReceiveTest, SenderBecomesPeerAndFailedReadKeepsIt) {
  std::string ip = Loopback(34);
  Descriptor receiverRaw = loopback::BoundUdp(ip);
  std::uint16_t port = loopback::LocalPort(receiverRaw.Get());
  // The raw socket served only to find a free port and must release it before the library's socket
  // binds to it.
  receiverRaw.Reset();

  ZSocket socket(ZSocket::kUDP, true);
#ifndef ZEB_ODONTA
  ASSERT_TRUE(socket.Bind(ZSocketAddress(ip.c_str(), port), 1, 1));
#else
  // In this build the test binds the native handle directly instead of going through
  // ZSocket::Bind.
  sockaddr_in local = loopback::Endpoint(ip, port);
  ASSERT_EQ(bind(socket.GetHandle(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
#endif
  Descriptor sender = loopback::BoundUdp(ip);
  std::uint16_t senderPort = loopback::LocalPort(sender.Get());
  ASSERT_TRUE(loopback::SendDatagram(sender.Get(), loopback::Endpoint(ip, port), "datagram"));
  char buffer[64] = {};
  ASSERT_EQ(socket.Receive(buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer, 8), "datagram");
  std::string expectedPeer = ip + ":" + std::to_string(senderPort);
  EXPECT_EQ(socket.GetRemoteAddress().ToString(true, true), expectedPeer);

  // The queue is empty now, so a blocking read would wait forever; in this mode it fails at once.
  ASSERT_TRUE(socket.SetOption(ZSocket::kNonBlocking, true));
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1);
  EXPECT_STREQ(GetLastSocketErrorName(), "WSAEWOULDBLOCK");
  // A failed read must not overwrite the stored sender, because the reply below is addressed to
  // it.
  EXPECT_EQ(socket.GetRemoteAddress().ToString(true, true), expectedPeer);

  // Reply to the peer that was kept.
  ASSERT_TRUE(socket.SetOption(ZSocket::kNonBlocking, false));
  ASSERT_EQ(socket.SendTo(socket.GetRemoteAddress(), "reply", 5), 5);
  auto reply = loopback::ReadAll(sender.Get(), 5);
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "reply");
}

}  // namespace
