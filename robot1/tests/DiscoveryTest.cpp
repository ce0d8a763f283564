/*
 * Tests how servers are found from announcement texts, first by handing texts straight to the
 * server database, then over UDP with the discovery loop running, and last through the exported
 * functions. An accepted text adds a server or marks a known one as seen; ageing removes those not
 * seen since the previous pass and clears the mark on the rest. Tests with a thread clear the
 * running flag and join before the database goes out of scope, since the loop works on it by
 * reference.
 */
#include "Exports.h"
#include "ServerDatabase.h"
#include "TestSupport.h"
#include "fake_server/FakeTalvexServer.h"

#include <TalvexAPI/TalvexAPI.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

// One text and its expected result. The label names the test, and address and port count only when
// the text is to be accepted.
struct Announcement {
  const char* label;
  const char* text;
  bool added;
  const char* address;
  int port;
};

class Talvex1AnnouncementTest : public testing::TestWithParam<Announcement> {};

// A UDP socket held on a port, without address reuse, so nobody else can bind it.
class HeldPort {
 public:
  // Port 0 lets the system choose a free port, and getsockname then tells which one it was. The
  // zero address binds on all interfaces.
  HeldPort() : socket_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t size = sizeof local;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~HeldPort() { close(socket_); }
  uint16_t Port() const { return port_; }

 private:
  int socket_;
  uint16_t port_ = 0;
};

// A UDP port that is free right now.
uint16_t FreeUdpPort() {
  // The probe closes its socket on return, so the port is free but not reserved; another process
  // could still take it before the test does.
  HeldPort probe;
  return probe.Port();
}

}  // namespace

TEST_P(Talvex1AnnouncementTest, OnlyWellFormedAnnouncementsAddServers) {
  CServerDatabase database;
  database.HandleAnnouncement(GetParam().text);
  if (!GetParam().added) {
    EXPECT_EQ(database.Count(), 0u);
    return;
  }
  ASSERT_EQ(database.Count(), 1u);
  ServerEntry entry;
  ASSERT_TRUE(database.Lookup("lab", entry));
  EXPECT_STREQ(entry.address.GetText(), GetParam().address);
  EXPECT_EQ(entry.port, GetParam().port);
  EXPECT_TRUE(entry.seen);
}

// The order of the keys does not matter and an unknown key such as x is skipped. Each rejected
// text has one flaw, for example a name without its closing semicolon, a port of six digits, or a
// 16-character address, one more than the longest dotted IPv4 address.
INSTANTIATE_TEST_SUITE_P(
    Texts, Talvex1AnnouncementTest,
    testing::Values(Announcement{"Plain", "browsertype=ZEL;name=lab;server=10-0-0-5:2090;", true, "10.0.0.5", 2090},
                    Announcement{"KeysInAnyOrder", "server=10-0-0-5:2090;name=lab;x=1;browsertype=ZEL;", true,
                                 "10.0.0.5", 2090},
                    Announcement{"NotABrowser", "name=lab;server=10-0-0-5:2090;", false, "", 0},
                    Announcement{"NoName", "browsertype=ZEL;server=10-0-0-5:2090;", false, "", 0},
                    Announcement{"NameNotClosed", "browsertype=ZEL;server=10-0-0-5:2090;name=lab", false, "", 0},
                    Announcement{"NoServer", "browsertype=ZEL;name=lab;", false, "", 0},
                    Announcement{"TooFewDashes", "browsertype=ZEL;name=lab;server=10-0-5:2090;", false, "", 0},
                    Announcement{"NoColon", "browsertype=ZEL;name=lab;server=10-0-0-5;", false, "", 0},
                    Announcement{"PortNotANumber", "browsertype=ZEL;name=lab;server=10-0-0-5:20x0;", false, "", 0},
                    Announcement{"PortTooLong", "browsertype=ZEL;name=lab;server=10-0-0-5:123456;", false, "", 0},
                    Announcement{"AddressTooLong", "browsertype=ZEL;name=lab;server=100-100-100-1000:1;", false, "", 0},
                    Announcement{"EmptyName", "browsertype=ZEL;name=;server=10-0-0-5:2090;", false, "", 0}),
    [](const testing::TestParamInfo<Announcement>& info) { return std::string(info.param.label); });

TEST(Talvex1AnnouncementLimitsTest, OverlongNamesAreIgnored) {
  CServerDatabase database;
  // 64 characters are one too many; dropping the first leaves 63, the longest name accepted.
  const std::string name(64, 'n');
  database.HandleAnnouncement(("browsertype=ZEL;name=" + name + ";server=10-0-0-5:2090;").c_str());
  EXPECT_EQ(database.Count(), 0u);
  database.HandleAnnouncement(("browsertype=ZEL;name=" + name.substr(1) + ";server=10-0-0-5:2090;").c_str());
  EXPECT_EQ(database.Count(), 1u);
}

TEST(Talvex1AnnouncementRepeatTest, RepeatsMarkTheEntryAndKeepItsFirstAddress) {
  CServerDatabase database;
  database.HandleAnnouncement("browsertype=ZEL;name=lab;server=10-0-0-5:2090;");
  database.Age();
  ServerEntry entry;
  ASSERT_TRUE(database.Lookup("lab", entry));
  EXPECT_FALSE(entry.seen);
  // The same name with a new address sets the seen mark again but does not move the server; the
  // first address stays until the entry is removed.
  database.HandleAnnouncement("browsertype=ZEL;name=lab;server=10-0-0-9:2090;");
  EXPECT_EQ(database.Count(), 1u);
  ASSERT_TRUE(database.Lookup("lab", entry));
  EXPECT_TRUE(entry.seen);
  EXPECT_STREQ(entry.address.GetText(), "10.0.0.5");
}

TEST(Talvex1AgeingTest, SilentServersGoAndAnnouncingOnesStay) {
  CServerDatabase database;
  for (const char* name : {"a", "b", "c", "d"}) {
    database.HandleAnnouncement((std::string("browsertype=ZEL;name=") + name + ";server=10-0-0-5:2090;").c_str());
  }
  // Nothing goes in this pass, but it clears every mark, so the next pass drops whoever has not
  // announced in between.
  database.Age();  // all were seen
  EXPECT_EQ(database.Count(), 4u);
  database.HandleAnnouncement("browsertype=ZEL;name=a;server=10-0-0-5:2090;");
  database.HandleAnnouncement("browsertype=ZEL;name=d;server=10-0-0-5:2090;");
  // Two neighbours go in a single pass. A loop that stepped on after removing b would skip c,
  // which has moved into its place.
  database.Age();  // b and c, side by side, both go
  ASSERT_EQ(database.Count(), 2u);
  EXPECT_STREQ(database.At(0)->name.GetText(), "a");
  EXPECT_STREQ(database.At(1)->name.GetText(), "d");
  // An unknown name gives the count, which is one past the last valid index.
  EXPECT_EQ(database.IndexOf("zz"), 2u);
  EXPECT_TRUE(database.RemoveAt(0));
  // Removing index 0 moved "d" there, so index 1 no longer exists. Adding "d" again then gives
  // null, as the name is still taken.
  EXPECT_FALSE(database.RemoveAt(1));
  EXPECT_EQ(database.Add(CStr("1.2.3.4"), 1, CStr("d")), nullptr);
}

TEST(Talvex1DiscoveryThreadTest, BindsTheNextPortWhenTheFirstIsTaken) {
  HeldPort taken;
  const uint16_t next = taken.Port() + 1;
  CServerDatabase database;
  std::atomic<bool> running{true};
  // The range starts at the held port, so the first bind fails and the loop has to go on to the
  // next one.
  std::thread discovery([&] { RunDiscovery(database, running, taken.Port(), next); });
  fake::FakeAnnouncer announcer;
  const bool found = WaitUntil([&] {
    // Repeated on each try, because a datagram sent before the thread has bound its port is simply
    // lost.
    announcer.Send("browsertype=ZEL;name=lab;server=127-0-0-1:2090;", next);
    return database.Count() == 1;
  });
  // Must come before the join, which would otherwise wait for a loop that is still running. The
  // result is checked after the join, so the thread is finished whatever the outcome.
  running = false;
  discovery.join();
  EXPECT_TRUE(found);
}

TEST(Talvex1DiscoveryThreadTest, EndsAtOnceWhenNoPortBinds) {
  HeldPort taken;
  CServerDatabase database;
  std::atomic<bool> running{true};
  // Runs on the test's own thread with the flag still true, so the call can return only because no
  // port in the range could be bound.
  RunDiscovery(database, running, taken.Port(), taken.Port());
  EXPECT_EQ(database.Count(), 0u);
}

TEST(Talvex1DiscoveryThreadTest, ServersThatFallSilentAreAgedOut) {
  const uint16_t port = FreeUdpPort();
  CServerDatabase database;
  std::atomic<bool> running{true};
  std::thread discovery([&] { RunDiscovery(database, running, port, port); });
  fake::FakeAnnouncer announcer;
  const bool both = WaitUntil([&] {
    announcer.Send("browsertype=ZEL;name=quiet;server=127-0-0-1:2091;", port);
    announcer.Send("browsertype=ZEL;name=loud;server=127-0-0-1:2090;", port);
    return database.Count() == 2;
  });
  EXPECT_TRUE(both);
  // Only "loud" goes on announcing; within two ageing passes "quiet" is gone.
  const bool aged = WaitUntil(
      [&] {
        announcer.Send("browsertype=ZEL;name=loud;server=127-0-0-1:2090;", port);
        // Paces the sending. "loud" is announced far more often than the list is aged, so its mark
        // is set again before each pass, while "quiet" may survive the first pass on its old mark.
        std::this_thread::sleep_for(20ms);
        return !database.Contains("quiet");
      },
      20s);
  running = false;
  discovery.join();
  EXPECT_TRUE(aged);
  EXPECT_TRUE(database.Contains("loud"));
}

TEST(Talvex1DiscoveryExportsTest, InitialisedWithDiscoveryTheListFillsAndCloseEndsIt) {
  const uint16_t port = FreeUdpPort();
  // The ports have to be set before the API is initialised, since that starts discovery on them.
  SetDiscoveryPorts(port, port);
  ASSERT_TRUE(InitTalvexAPI(false));
  fake::FakeAnnouncer announcer;
  const bool found = WaitUntil([&] {
    announcer.Send("browsertype=ZEL;name=lab;server=10-0-0-5:2090;", port);
    return GetNrOfOnlineTalvexs() == 1;
  });
  EXPECT_TRUE(found);
  TalvexInfo info{};
  EXPECT_TRUE(GetTalvexByName("lab", &info));
  EXPECT_STREQ(info.address, "10.0.0.5");
  const auto start = std::chrono::steady_clock::now();
  // Returns false although the close worked, as the checks below confirm. The time limit shows
  // that ending the discovery thread does not hold up the caller for long.
  EXPECT_FALSE(CloseTalvexAPI());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(TalvexAPIInitialised());
  EXPECT_EQ(GetNrOfOnlineTalvexs(), 0u);
  // Puts back the range 8200 to 8204, as the setting would otherwise carry over into later tests
  // in the same process.
  SetDiscoveryPorts(8200, 8204);
}
