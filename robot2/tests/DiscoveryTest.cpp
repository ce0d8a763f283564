// taGetDevices against fake announcers on loopback. Each announcer repeats its datagrams
// until destroyed; as a call listens for about a second only, a test that waits for
// robots to be heard makes a few calls until it hears them.
#include "TalvexAPI2/TalvexAPI2.h"

#include "fake_robot/FakeAnnouncer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using fake::Announcement;
using fake::FakeAnnouncer;

namespace {

// Tests use host numbers of their own, so an announcer from one test is not taken for a robot of
// another.
std::string Address(int n) { return "127.0.15." + std::to_string(n); }

// The five fields of a complete announcement. Only the name varies, which lets a test tell robots
// or texts apart.
std::string RobotAnnouncement(const std::string& name) {
  return Announcement({"name=" + name, "serial=0042", "version=1.2", "type=HM", "id=7"});
}

// With about a second of listening in each call, a robot that is not heard fails its test after
// roughly 20 seconds, plus any wait for the port.
constexpr int kAttempts = 20;

// The discovery port is machine-wide, and a call that cannot bind it hears nothing:
// another process may hold it for a while. Waits until the port can be bound; throws,
// failing the test with the reason, when it stays taken.
void WaitForTheDiscoveryPort() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(FakeAnnouncer::kDiscoveryPort);
    // The address is left at zero, which means all interfaces, and no reuse option is set. The
    // bind therefore fails while another socket holds the port.
    const bool free = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    // The probe is closed before returning, because taGetDevices has to bind the same port itself.
    if (probe >= 0) close(probe);
    if (free) return;
    if (std::chrono::steady_clock::now() >= giveUp)
      throw std::runtime_error("UDP port " + std::to_string(FakeAnnouncer::kDiscoveryPort) +
                               " is held by another process: discovery cannot listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Calls taGetDevices until it returns at least wanted; the last result.
int ListenUntil(std::vector<DeviceEntry>& entries, int wanted) {
  int found = 0;
  // Calls are not added up: each one starts afresh, and only the last count is returned with the
  // entries that belong to it.
  for (int attempt = 0; attempt < kAttempts && found < wanted; ++attempt) {
    WaitForTheDiscoveryPort();
    // The vector's size is passed as the maximum, and one entry less than that can be filled.
    // Callers therefore need at least wanted + 1 entries.
    found = taGetDevices(entries.data(), static_cast<int>(entries.size()));
  }
  return found;
}

// Robots may be heard in any order, so the addresses are sorted before they are compared.
std::vector<std::string> Addresses(const std::vector<DeviceEntry>& entries, int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) addresses.emplace_back(entries[static_cast<std::size_t>(i)].address);
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

TEST(Discovery, AnAnnouncementFillsOneEntry) {
  FakeAnnouncer robot(Address(1), {RobotAnnouncement("arm1")});
  ASSERT_TRUE(robot.Ready());
  std::vector<DeviceEntry> entries(4);
  ASSERT_EQ(ListenUntil(entries, 1), 1);
  EXPECT_STREQ(entries[0].address, Address(1).c_str());
  EXPECT_STREQ(entries[0].name, "arm1");
  // Fields are copied as text without their "name=" part, so the leading zeros of the serial stay.
  EXPECT_STREQ(entries[0].serial, "0042");
  EXPECT_STREQ(entries[0].version, "1.2");
  EXPECT_STREQ(entries[0].type, "HM");
  EXPECT_STREQ(entries[0].id, "7");
  // The same robot heard again and again fills no second entry.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_STREQ(entries[i].address, "") << i;
}

// A robot is known by the address it sends from and not by its text: two names from one address
// fill one entry. Which of them is heard first is left open.
TEST(Discovery, ARobotAnnouncingDifferentTextsCountsOnce) {
  FakeAnnouncer robot(Address(2), {RobotAnnouncement("first"), RobotAnnouncement("second")});
  ASSERT_TRUE(robot.Ready());
  std::vector<DeviceEntry> entries(5);
  ASSERT_EQ(ListenUntil(entries, 1), 1);
  EXPECT_STREQ(entries[1].address, "");
}

// Four announcers send what must be ignored: a wrong first word, one field too few, an empty
// datagram, and one with a null byte or nothing but semicolons. The fifth is valid and shows that
// the call was listening. Six entries leave room for all of them, so a wrongly accepted one would
// raise the count.
TEST(Discovery, DatagramsThatAreNoAnnouncementFillNothing) {
  FakeAnnouncer wrongMark(Address(3), {"RoboticDevice;name=a;serial=b;version=c;type=d;id=e"});
  FakeAnnouncer fiveFields(Address(4), {"RoboticsDevice;name=a;serial=b;version=c;type=d"});
  FakeAnnouncer empty(Address(5), {std::string()});
  // The size 25 keeps the null byte and what follows: 14 characters, the null, and 10 for the five
  // short fields.
  FakeAnnouncer binary(Address(6), {std::string("RoboticsDevice\0;a;b;c;d;e", 25), std::string(600, ';')});
  FakeAnnouncer good(Address(7), {RobotAnnouncement("good")});
  for (const FakeAnnouncer* announcer : {&wrongMark, &fiveFields, &empty, &binary, &good})
    ASSERT_TRUE(announcer->Ready());
  std::vector<DeviceEntry> entries(6);
  ASSERT_EQ(ListenUntil(entries, 1), 1);
  EXPECT_STREQ(entries[0].address, Address(7).c_str());
  EXPECT_STREQ(entries[1].address, "");
}

TEST(Discovery, FillsAtMostOneEntryLessThanMax) {
  FakeAnnouncer a(Address(8), {RobotAnnouncement("a")});
  FakeAnnouncer b(Address(9), {RobotAnnouncement("b")});
  FakeAnnouncer c(Address(10), {RobotAnnouncement("c")});
  ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready());
  // Three robots and room for three, yet the last entry stays cleared. Which two are reported
  // depends on who is heard first.
  std::vector<DeviceEntry> entries(3);
  ASSERT_EQ(ListenUntil(entries, 2), 2);
  std::vector<std::string> addresses = Addresses(entries, 2);
  EXPECT_NE(addresses[0], addresses[1]);
  for (const std::string& address : addresses)
    EXPECT_TRUE(address == Address(8) || address == Address(9) || address == Address(10)) << address;
  EXPECT_STREQ(entries[2].address, "");

  std::vector<DeviceEntry> more(5);
  ASSERT_EQ(ListenUntil(more, 3), 3);
  // Sorted as text, so the address ending in 10 comes before those ending in 8 and 9.
  EXPECT_EQ(Addresses(more, 3), (std::vector<std::string>{Address(10), Address(8), Address(9)}));
}

TEST(Discovery, MaxOfOneOrLessReturnsZero) {
  FakeAnnouncer robot(Address(11), {RobotAnnouncement("arm")});
  ASSERT_TRUE(robot.Ready());
  DeviceEntry entry;
  // Filled with 'x' so that an empty string afterwards proves the call cleared the entry. With a
  // maximum of 1 it does so even though it cannot report a robot.
  std::memset(&entry, 'x', sizeof entry);
  EXPECT_EQ(taGetDevices(&entry, 1), 0);
  EXPECT_STREQ(entry.address, "");
  EXPECT_STREQ(entry.name, "");
  EXPECT_EQ(taGetDevices(&entry, 0), 0);
  EXPECT_EQ(taGetDevices(&entry, -3), 0);
  EXPECT_EQ(taGetDevices(nullptr, 5), 0);
}

TEST(Discovery, WithNobodyAnnouncingEveryEntryIsCleared) {
  std::vector<DeviceEntry> entries(3);
  // The entries hold no terminating null after this, so the empty strings below can only come from
  // the call, which clears them even when it hears nobody.
  std::memset(entries.data(), 'x', entries.size() * sizeof(DeviceEntry));
  EXPECT_EQ(taGetDevices(entries.data(), 3), 0);
  for (const DeviceEntry& entry : entries) {
    EXPECT_STREQ(entry.address, "");
    EXPECT_STREQ(entry.name, "");
    EXPECT_STREQ(entry.id, "");
  }
}

}  // namespace
