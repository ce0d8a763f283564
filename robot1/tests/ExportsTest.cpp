// Drives the shared library through its exported functions only.
#include "TestSupport.h"
#include "fake_server/FakeTalvexServer.h"

#include <TalvexAPI/TalvexAPI.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The library keeps its state for the whole process, so each test gets a fresh scratch directory
// and ends with a close, while one fake server is shared by the suite through a static pointer.
class Talvex1ExportsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new fake::FakeTalvexServer("127.0.0.1"); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Runs before the directory member is destroyed. Without it the next test would start with this
  // one's list still loaded.
  void TearDown() override { CloseTalvexAPI(); }

  // A record in the servers file is address, port and name, separated by blanks and ended by a
  // newline.
  std::string LabLine() const { return "127.0.0.1 " + std::to_string(server->Port()) + " lab\n"; }

  static fake::FakeTalvexServer* server;
  testsupport::ScratchDirectory directory;
};

fake::FakeTalvexServer* Talvex1ExportsTest::server = nullptr;

// Fills every byte with 0x5A, a pattern that neither a zeroed nor a filled-in record would match,
// so a later write by the library shows.
TalvexInfo Untouched() {
  TalvexInfo info;
  std::memset(&info, 0x5A, sizeof info);
  return info;
}

bool IsUntouched(const TalvexInfo& info) {
  const TalvexInfo pattern = Untouched();
  return std::memcmp(&info, &pattern, sizeof info) == 0;
}

}  // namespace

TEST_F(Talvex1ExportsTest, VersionIsFixed) {
  VersionInfo info{};
  EXPECT_EQ(Version(&info), 0);
  EXPECT_EQ(info.major, 1);
  EXPECT_EQ(info.minor, 4);
  EXPECT_EQ(info.build, 2);
  EXPECT_EQ(info.revision, 0);
  EXPECT_STREQ(info.name, "TalvexAPI");
  EXPECT_STREQ(info.date, "May 22 2008");
  EXPECT_STREQ(info.buildType, "Release version");
}

TEST_F(Talvex1ExportsTest, NothingIsKnownBeforeInitialisation) {
  EXPECT_FALSE(TalvexAPIInitialised());
  EXPECT_EQ(GetNrOfOnlineTalvexs(), 0u);
  TalvexInfo info = Untouched();
  EXPECT_FALSE(GetTalvexByNr(0, &info));
  EXPECT_FALSE(GetTalvexByName("lab", &info));
  EXPECT_TRUE(IsUntouched(info));
}

// Both records are called lab, so the list holds one entry at index 0, with port 2090 and not
// 2091, and index 1 is already past the end.
TEST_F(Talvex1ExportsTest, FirstRecordOfANameWins) {
  directory.WriteServers("10.0.0.5 2090 lab\n10.0.0.6 2091 lab\n");
  ASSERT_TRUE(InitTalvexAPI(true));
  EXPECT_TRUE(TalvexAPIInitialised());
  ASSERT_EQ(GetNrOfOnlineTalvexs(), 1u);
  TalvexInfo info = Untouched();
  ASSERT_TRUE(GetTalvexByNr(0, &info));
  EXPECT_STREQ(info.name, "lab");
  EXPECT_STREQ(info.address, "10.0.0.5");
  EXPECT_EQ(info.port, 2090);
  info = Untouched();
  EXPECT_FALSE(GetTalvexByNr(1, &info));
  // Names are compared with case. The record was refilled before the two failing lookups, so the
  // single check after them covers both.
  EXPECT_FALSE(GetTalvexByName("LAB", &info));
  EXPECT_TRUE(IsUntouched(info));
  ASSERT_TRUE(GetTalvexByName("lab", &info));
  EXPECT_EQ(info.port, 2090);
}

struct BadRecord {
  const char* label;
  std::string text;
};

class Talvex1ServersFileTest : public Talvex1ExportsTest, public testing::WithParamInterface<BadRecord> {};

// The good record follows the bad one. If a rejected record left a field unread, the next one
// would be read out of step and "good" would not come out with port 2092.
TEST_P(Talvex1ServersFileTest, BadRecordsAreSkippedAndReadingStaysInStep) {
  directory.WriteServers(GetParam().text + "\n10.0.0.9 2092 good\n");
  ASSERT_TRUE(InitTalvexAPI(true));
  ASSERT_EQ(GetNrOfOnlineTalvexs(), 1u);
  TalvexInfo info{};
  ASSERT_TRUE(GetTalvexByNr(0, &info));
  EXPECT_STREQ(info.name, "good");
  EXPECT_EQ(info.port, 2092);
}

// The cases sit at or past a limit: 70000 exceeds the 16-bit port range, an address of 64
// characters is already too long, and so is a name of 256. The label becomes part of the test
// name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Records, Talvex1ServersFileTest,
                         testing::Values(BadRecord{"PortNotANumber", "10.0.0.7 port bad"},
                                         BadRecord{"PortWithTrailingText", "10.0.0.7 2090x bad"},
                                         BadRecord{"PortOutOfRange", "10.0.0.7 70000 bad"},
                                         BadRecord{"NegativePort", "10.0.0.7 -5 bad"},
                                         BadRecord{"AddressTooLong", std::string(64, '1') + " 2090 bad"},
                                         BadRecord{"NameTooLong", "10.0.0.7 2090 " + std::string(256, 'n')}),
                         [](const testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.label); });

// A name of 200 characters is within the reader's limit and is looked up in full. The info record
// then carries its first 63 characters and the terminator.
TEST_F(Talvex1ExportsTest, LongNamesAreCutToTheInfoRecord) {
  const std::string name(200, 'r');
  directory.WriteServers("10.0.0.5 2090 " + name + "\n");
  ASSERT_TRUE(InitTalvexAPI(true));
  TalvexInfo info{};
  ASSERT_TRUE(GetTalvexByName(name.c_str(), &info));
  EXPECT_EQ(std::string(info.name), name.substr(0, 63));
}

// Without a servers file initialisation still succeeds, so true here does not mean that a robot
// was found.
TEST_F(Talvex1ExportsTest, MissingFileGivesAnEmptyInitialisedList) {
  EXPECT_TRUE(InitTalvexAPI(true));
  EXPECT_TRUE(TalvexAPIInitialised());
  EXPECT_EQ(GetNrOfOnlineTalvexs(), 0u);
}

TEST_F(Talvex1ExportsTest, CloseForgetsTheList) {
  directory.WriteServers("10.0.0.5 2090 lab\n");
  ASSERT_TRUE(InitTalvexAPI(true));
  // The result is false here, where there was a list to drop, and again below, where there was
  // none.
  EXPECT_FALSE(CloseTalvexAPI());
  EXPECT_FALSE(TalvexAPIInitialised());
  EXPECT_EQ(GetNrOfOnlineTalvexs(), 0u);
  TalvexInfo info{};
  EXPECT_FALSE(GetTalvexByNr(0, &info));
  EXPECT_FALSE(CloseTalvexAPI());
}

// There is no close between the two calls. A count of 2 shows that the new record was picked up
// and that the repeated lab was not counted twice.
TEST_F(Talvex1ExportsTest, SecondInitialisationReadsTheFileAfresh) {
  directory.WriteServers("10.0.0.5 2090 lab\n");
  ASSERT_TRUE(InitTalvexAPI(true));
  directory.WriteServers("10.0.0.5 2090 lab\n10.0.0.6 2090 other\n");
  ASSERT_TRUE(InitTalvexAPI(true));
  EXPECT_EQ(GetNrOfOnlineTalvexs(), 2u);
}

TEST_F(Talvex1ExportsTest, ConnectInitialisesFromTheFileAndHandsOutTheRobot) {
  directory.WriteServers(LabLine());
  // The answer is set up before connecting, so that the call below returns 17 from the server and
  // not a default.
  server->OnRequest(9025, [](const fake::Frame&) { return fake::Writer().U32(17).bytes; });
  // No explicit initialisation comes first: connecting does it. The caller owns the returned
  // proxy, and the button and spring obtained from it, hence the smart pointers.
  std::unique_ptr<CKexTalvex> robot(ConnectToTalvex("lab"));
  ASSERT_NE(robot, nullptr);
  EXPECT_TRUE(TalvexAPIInitialised());
  EXPECT_EQ(robot->Call9025(), 17u);
  std::unique_ptr<CKexButton> button(robot->GetButton());
  ASSERT_NE(button, nullptr);
  const double v[3] = {1, 2, 3};
  std::unique_ptr<CKexSpring> spring(robot->CreateSpring(v, 1, 2, 3));
  ASSERT_NE(spring, nullptr);
  EXPECT_EQ(spring->SetParameters(v, 4, 5, 6), 0u);
}

TEST_F(Talvex1ExportsTest, ConnectFailsForUnknownNamesAndNull) {
  directory.WriteServers(LabLine());
  EXPECT_EQ(ConnectToTalvex("nobody"), nullptr);
  EXPECT_EQ(ConnectToTalvex(nullptr), nullptr);
  // Initialisation stays in effect even though both lookups failed.
  EXPECT_TRUE(TalvexAPIInitialised());
}

// The name resolves from the file, so the null comes from the refused connection and not from the
// lookup.
TEST_F(Talvex1ExportsTest, ConnectFailsWhenNothingListens) {
  directory.WriteServers("127.0.0.1 " + std::to_string(testsupport::FreeTcpPort()) + " gone\n");
  EXPECT_EQ(ConnectToTalvex("gone"), nullptr);
}
