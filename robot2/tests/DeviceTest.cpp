// The exported device-channel commands against the fake robot.
#include "TalvexAPI2/TalvexAPI2.h"

#include "fake_robot/FakeFrame.h"
#include "fake_robot/FakeRobot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using fake::FakeRobot;
using fake::FrameHeader;
using fake::TextFrame;

namespace {

// Each test listens on its own loopback address; the port is fixed by the protocol.
std::string Address(int n) { return "127.0.12." + std::to_string(n); }

// Tests call Open with their own number instead of relying on SetUp, because the address differs
// from test to test. TearDown runs before the members are destroyed, so the handle is closed while
// the fake robot still exists.
class DeviceTest : public testing::Test {
 protected:
  void Open(int n) {
    // The fake has to listen before taOpenDevice connects, or the open would fail.
    robot = std::make_unique<FakeRobot>(Address(n));
    ASSERT_TRUE(robot->Listening()) << Address(n);
    handle = taOpenDevice(Address(n).c_str());
    ASSERT_NE(handle, -1);
    // Failure is -1, and 0 is refused by the exports as well, so neither may come back from a
    // successful open.
    ASSERT_NE(handle, 0);
  }
  void TearDown() override {
    // A test that closes the handle itself sets it to -1, which keeps this from closing it a
    // second time.
    if (handle > 0) taCloseDevice(handle);
  }
  // The command texts without their headers, in the order the fake recorded them. A buffered batch
  // is one entry, however many commands it holds.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& request : robot->Requests()) texts.push_back(request.text);
    return texts;
  }

  std::unique_ptr<FakeRobot> robot;
  int handle = -1;
};

// --- requests on the wire -------------------------------------------------------------

TEST_F(DeviceTest, SetParameterSendsHeaderAndTextByteForByte) {
  Open(1);
  EXPECT_EQ(taSetParameter(handle, "gain", 0.5), 0);
  ASSERT_TRUE(robot->WaitForRequests(1));
  // The header is two big-endian words, the text length and a zero. The length is 13 because the
  // space after the number counts: "set " is 4, "gain " is 5 and "0.5 " is 4. The explicit 8 is
  // needed since the literal contains null bytes, at which the string would otherwise end.
  const std::string expected = std::string("\0\0\0\x0d\0\0\0\0", 8) + "set gain 0.5 ";
  EXPECT_EQ(robot->ReceivedBytes(), expected);
  EXPECT_EQ(robot->Requests().at(0).length, 13u);
  EXPECT_EQ(robot->Requests().at(0).second, 0u);
}

// A whole number goes out without a decimal point, and 0.123456789 is rounded to 0.123457. A robot
// therefore cannot get more than six digits of a parameter through this call.
TEST_F(DeviceTest, NumbersTravelWithSixSignificantDigits) {
  Open(2);
  EXPECT_EQ(taSetParameter(handle, "stiffness", 1500), 0);
  EXPECT_EQ(taSetParameter(handle, "damping", 0.123456789), 0);
  ASSERT_EQ(Texts(), (std::vector<std::string>{"set stiffness 1500 ", "set damping 0.123457 "}));
  // The raw size is the 8 header bytes plus the 19 characters of "set stiffness 1500 ".
  EXPECT_EQ(robot->Requests().at(0).raw.size(), 8u + 19u);
}

struct CommandCase {
  int address;
  const char* name;
  // Gets the open handle and returns the export's result; the other arguments are fixed in the
  // case.
  std::function<int(int)> call;
  const char* text;
};

void PrintTo(const CommandCase& value, std::ostream* out) { *out << value.name; }

class CommandTextTest : public DeviceTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTextTest, SendsTheCommandText) {
  Open(GetParam().address);
  // The reply is a code without values, which suits set and get commands alike: the call returns 0
  // and the output places stay as they were.
  robot->SetDefaultReply("0");
  EXPECT_EQ(GetParam().call(handle), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{GetParam().text});
}

// Whole, fractional and negative numbers, so that the expected texts show how each of them is
// written.
const double kThree[3] = {1, 2.5, -3};
const double kFour[4] = {1, 2, 3, 4.5};
double gOut[4];
char gState[TA_STATE_TEXT_SIZE];
bool gFlag;

// Some arguments do not reach the wire. The 77 given to taRemoveEffect is missing from "remove s1
// ", and the one-value and three-value gets of an effect send the same "get s1 pos ". How many
// values are wanted matters only when the reply is parsed.
INSTANTIATE_TEST_SUITE_P(
    Exports, CommandTextTest,
    testing::Values(
        CommandCase{101, "SetState", [](int h) { return taSetState(h, "idle"); }, "set state idle "},
        CommandCase{102, "GetState", [](int h) { return taGetState(h, gState); }, "get state "},
        CommandCase{103, "GetParameter", [](int h) { return taGetParameter(h, "gain", gOut); }, "get gain "},
        CommandCase{104, "SetParameter3", [](int h) { return taSetParameter3(h, "offset", kThree); },
                    "set offset 1 2.5 -3 "},
        CommandCase{105, "GetParameter3", [](int h) { return taGetParameter3(h, "offset", gOut); }, "get offset "},
        CommandCase{106, "SetParameter4", [](int h) { return taSetParameter4(h, "quat", kFour); },
                    "set quat 1 2 3 4.5 "},
        CommandCase{107, "GetParameter4", [](int h) { return taGetParameter4(h, "quat", gOut); }, "get quat "},
        CommandCase{108, "CalibrateForceSensor", [](int h) { return taCalibrateForceSensor(h); },
                    "calibrateForceSensor "},
        CommandCase{109, "CreateEffect", [](int h) { return taCreateEffect(h, "spring", "s1"); }, "create spring s1 "},
        CommandCase{110, "RemoveEffect", [](int h) { return taRemoveEffect(h, 77, "s1"); }, "remove s1 "},
        CommandCase{111, "RemoveAllEffects", [](int h) { return taRemoveAllEffects(h); }, "remove all "},
        CommandCase{112, "SetEffectParameter", [](int h) { return taSetEffectParameter(h, "s1", "k", 20); },
                    "set s1 k 20 "},
        CommandCase{113, "SetEffectParameter3", [](int h) { return taSetEffectParameter3(h, "s1", "pos", kThree); },
                    "set s1 pos 1 2.5 -3 "},
        CommandCase{114, "GetEffectParameter", [](int h) { return taGetEffectParameter(h, "s1", "pos", gOut); },
                    "get s1 pos "},
        CommandCase{115, "GetEffectParameter3", [](int h) { return taGetEffectParameter3(h, "s1", "pos", gOut); },
                    "get s1 pos "},
        CommandCase{116, "EnableEffect", [](int h) { return taEnableEffect(h, "s1"); }, "set s1 enable "},
        CommandCase{117, "DisableEffect", [](int h) { return taDisableEffect(h, "s1"); }, "set s1 disable "},
        CommandCase{118, "IsEffectEnabled", [](int h) { return taIsEffectEnabled(h, "s1", gFlag); },
                    "get s1 enabled "}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// --- replies --------------------------------------------------------------------------

struct ReplyCase {
  int address;
  const char* name;
  const char* reply;
  // The code at the front of the reply, which the call passes on as its result.
  int result;
  std::array<double, 3> values;  // after the array started as 9, 9, 9
};

void PrintTo(const ReplyCase& value, std::ostream* out) { *out << value.name; }

class ReplyParsingTest : public DeviceTest, public testing::WithParamInterface<ReplyCase> {};

// Places start at 9, so a 9 left afterwards means that the call did not write there.
TEST_P(ReplyParsingTest, GetParameter3ReturnsCodeAndFillsValues) {
  Open(GetParam().address);
  // The reply is queued before the call, because the call does not return until it has one.
  robot->Reply(GetParam().reply);
  double out[3] = {9, 9, 9};
  EXPECT_EQ(taGetParameter3(handle, "offset", out), GetParam().result);
  EXPECT_EQ(out[0], GetParam().values[0]);
  EXPECT_EQ(out[1], GetParam().values[1]);
  EXPECT_EQ(out[2], GetParam().values[2]);
}

// The first token is the code and the later ones belong to places by position. In "0 1 nope 3" the
// code is 0, 1 goes to the first place, "nope" uses up the second without writing it, and 3 goes
// to the third, which gives 1, 9, 3. A first token that is no number counts as code 0. In "2 4"
// the values end early, so two places keep their 9.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyParsingTest,
                         testing::Values(ReplyCase{41, "ThreeValues", "0 1.5 2.5 3.5", 0, {1.5, 2.5, 3.5}},
                                         ReplyCase{42, "CodeAlone", "0", 0, {9, 9, 9}},
                                         ReplyCase{43, "FewerValuesThanAsked", "2 4", 2, {4, 9, 9}},
                                         ReplyCase{44, "NegativeCodeNoValues", "-3 ", -3, {9, 9, 9}},
                                         ReplyCase{45, "NonNumericFirstToken", "unknown-parameter", 0, {9, 9, 9}},
                                         ReplyCase{46, "NonNumericValueKeepsItsPlace", "0 1 nope 3", 0, {1, 9, 3}},
                                         ReplyCase{47, "MoreValuesThanPlacesIgnored", "0 1 2 3 4 5", 0, {1, 2, 3}}),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The state is taken as a whole and not split at blanks like numbers: the space inside the quotes
// stays and the quotes themselves go.
TEST_F(DeviceTest, GetStateCopiesTheQuotedStateWithoutQuotes) {
  Open(3);
  robot->Reply("0 \"idle mode\"");
  char state[TA_STATE_TEXT_SIZE] = "unchanged";
  EXPECT_EQ(taGetState(handle, state), 0);
  EXPECT_STREQ(state, "idle mode");
}

TEST_F(DeviceTest, GetStateBoundsTheCopyToTheDocumentedSize) {
  Open(4);
  const std::string longState(1500, 's');
  robot->Reply("0 " + longState);
  // The buffer is 64 bytes longer than the documented size and filled with '#', so a write past
  // the limit changes a byte that can be checked.
  std::vector<char> state(TA_STATE_TEXT_SIZE + 64, '#');
  EXPECT_EQ(taGetState(handle, state.data()), 0);
  // The last place within the limit holds the terminating null, which leaves one character less
  // for the text. The rest of the 1500 is cut off and the call still returns 0.
  EXPECT_EQ(std::strlen(state.data()), static_cast<std::size_t>(TA_STATE_TEXT_SIZE - 1));
  EXPECT_EQ(state[TA_STATE_TEXT_SIZE], '#');
}

TEST_F(DeviceTest, GetParameter4ReadsFourValues) {
  Open(5);
  robot->Reply("0 1 2 3 4");
  double out[4] = {};
  EXPECT_EQ(taGetParameter4(handle, "quat", out), 0);
  // The fourth value is the one that tells this call from the three-value get.
  EXPECT_EQ(out[3], 4);
}

TEST_F(DeviceTest, IsEffectEnabledSetsTheFlagFromTheReplyValue) {
  Open(6);
  // Queued replies are used up in order, one for each call below.
  robot->Reply("0 1");
  robot->Reply("0 0");
  robot->Reply("5");
  bool enabled = false;
  EXPECT_EQ(taIsEffectEnabled(handle, "s1", enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(taIsEffectEnabled(handle, "s1", enabled), 0);
  EXPECT_FALSE(enabled);
  // Set back to true so that a false written by the next call would be noticed. The reply "5" has
  // a code and no value, so only the result changes.
  enabled = true;
  EXPECT_EQ(taIsEffectEnabled(handle, "s1", enabled), 5);
  EXPECT_TRUE(enabled) << "a reply without a value leaves the flag alone";
}

// --- buffered mode --------------------------------------------------------------------

TEST_F(DeviceTest, BufferedBatchIsOneRequestAndRepliesFillTheirArrays) {
  Open(7);
  ASSERT_EQ(taBeginBuffer(handle), 0);
  double one[3] = {9, 9, 9};
  double three[3] = {9, 9, 9};
  // In buffered mode a result of 1 means that the command was accepted and not sent. The arrays of
  // the gets are filled only by taEndBuffer, so they must live until then.
  EXPECT_EQ(taSetParameter(handle, "a", 1), 1);
  EXPECT_EQ(taGetParameter(handle, "b", one), 1);
  EXPECT_EQ(taGetParameter3(handle, "c", three), 1);
  // This call and the next also return 1 but take no slot: neither appears in the batch below, and
  // the robot's reply has no part for them.
  EXPECT_EQ(taCreateEffect(handle, "spring", "s1"), 1);  // dropped
  EXPECT_EQ(taSetParameter4(handle, "q", kFour), 1);     // dropped
  EXPECT_TRUE(robot->Requests().empty());

  // The parts between the semicolons belong to the held commands by position: "0" to the set of a,
  // "0 7" to b and "0 1 2 3" to c.
  robot->Reply("0;0 7;0 1 2 3;");
  EXPECT_EQ(taEndBuffer(handle), 0);
  ASSERT_TRUE(robot->WaitForRequests(1));
  // The commands keep their trailing space, and each is closed by a semicolon, the last one too.
  const std::string text = "set a 1 ;get b ;get c ;";
  EXPECT_EQ(robot->ReceivedBytes(), FrameHeader(static_cast<std::uint32_t>(text.size())) + text);
  EXPECT_EQ(one[0], 7);
  EXPECT_EQ(one[1], 9) << "a one-value get fills one place";
  EXPECT_EQ(three[0], 1);
  EXPECT_EQ(three[1], 2);
  EXPECT_EQ(three[2], 3);

  // Buffered mode is over: commands go out again.
  EXPECT_EQ(taSetParameter(handle, "a", 2), 0);
  // The whole batch counts as one request and the direct command as the second.
  EXPECT_EQ(robot->Requests().size(), 2u);
}

TEST_F(DeviceTest, BufferHoldsThirtyTwoCommandsAndRefusesTheThirtyThird) {
  Open(8);
  ASSERT_EQ(taBeginBuffer(handle), 0);
  for (int i = 0; i < TA_BUFFER_SLOTS; ++i) EXPECT_EQ(taSetParameter(handle, "p", i), 1) << i;
  // With the slots full the call returns -1 instead of 1. The refused command must not disturb the
  // ones already held, which go out complete and in order below.
  EXPECT_EQ(taSetParameter(handle, "lost", 33), -1);
  EXPECT_EQ(taEndBuffer(handle), 0);
  ASSERT_TRUE(robot->WaitForRequests(1));
  std::string expected;
  // The texts add up to 310 characters, 9 for each of the first ten and 10 for the other
  // twenty-two, so it is the number of slots and not the send buffer that sets the limit here.
  for (int i = 0; i < TA_BUFFER_SLOTS; ++i) expected += "set p " + std::to_string(i) + " ;";
  EXPECT_EQ(robot->Requests().at(0).text, expected);
}

TEST_F(DeviceTest, BufferRefusesACommandLongerThanASlot) {
  Open(9);
  ASSERT_EQ(taBeginBuffer(handle), 0);
  const std::string name(TA_BUFFER_COMMAND_TEXT, 'n');  // "set " + name + ... is longer than a slot
  EXPECT_EQ(taSetParameter(handle, name.c_str(), 1), -1);
  // The longest command a slot takes is one character less than its size: 4 for "set ", the name,
  // and 3 for " 1 ". One more character in the name would be refused.
  const std::string fits(TA_BUFFER_COMMAND_TEXT - 8, 'f');  // "set " + fits + " 1 " is 511
  EXPECT_EQ(taSetParameter(handle, fits.c_str(), 1), 1);
  EXPECT_EQ(taEndBuffer(handle), 0);
  ASSERT_TRUE(robot->WaitForRequests(1));
  // The refused command left no slot behind, so the batch holds the accepted one alone.
  EXPECT_EQ(robot->Requests().at(0).text, "set " + fits + " 1 ;");
}

// Each command fits its slot and is accepted with 1, because the length of the whole batch is
// looked at only in taEndBuffer. That call then fails before anything is sent.
TEST_F(DeviceTest, BatchLongerThanTheSendBufferFailsWithoutSending) {
  Open(10);
  ASSERT_EQ(taBeginBuffer(handle), 0);
  const std::string name(200, 'x');
  for (int i = 0; i < 12; ++i)  // 12 * 209 characters > 2047
    ASSERT_EQ(taSetParameter(handle, name.c_str(), i), 1);
  EXPECT_EQ(taEndBuffer(handle), -1);
  // The failed end still leaves buffered mode: this command goes straight out, returns 0 and is
  // the only text the robot sees.
  EXPECT_EQ(taSetParameter(handle, "after", 1), 0);
  ASSERT_TRUE(robot->WaitForRequests(1));
  EXPECT_EQ(Texts(), std::vector<std::string>{"set after 1 "});
}

// Ending a batch keeps both the commands and the pointers to the callers' arrays. A second end
// without a new begin sends the same text and writes into the arrays again, so they have to stay
// alive until the slots are emptied.
TEST_F(DeviceTest, SecondEndBufferResendsAndWritesOnlyIntoTheCallersArrays) {
  Open(11);
  ASSERT_EQ(taBeginBuffer(handle), 0);
  // Exactly the places the calls fill; the sanitizer sees any write beyond.
  auto one = std::make_unique<double[]>(3);
  auto three = std::make_unique<double[]>(3);
  ASSERT_EQ(taGetParameter(handle, "b", one.get()), 1);
  ASSERT_EQ(taGetParameter3(handle, "c", three.get()), 1);
  robot->Reply("0 7;0 1 2 3;");
  robot->Reply("0 8;0 4 5 6;");
  EXPECT_EQ(taEndBuffer(handle), 0);
  EXPECT_EQ(taEndBuffer(handle), 0);
  ASSERT_TRUE(robot->WaitForRequests(2));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"get b ;get c ;", "get b ;get c ;"}));
  // 8 and not 7: the second batch reply has overwritten the first.
  EXPECT_EQ(one[0], 8);
  EXPECT_EQ(three[0], 4);
  EXPECT_EQ(three[2], 6);
}

// Beginning again inside a batch is allowed and throws away what was held, although the earlier
// call had returned 1. "old" therefore does not reach the robot.
TEST_F(DeviceTest, BeginBufferEmptiesTheSlots) {
  Open(12);
  ASSERT_EQ(taBeginBuffer(handle), 0);
  ASSERT_EQ(taSetParameter(handle, "old", 1), 1);
  ASSERT_EQ(taBeginBuffer(handle), 0);
  ASSERT_EQ(taSetParameter(handle, "new", 2), 1);
  EXPECT_EQ(taEndBuffer(handle), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"set new 2 ;"});
}

// --- handles --------------------------------------------------------------------------

TEST(HandleTest, ZeroMinusOneAndUnknownHandlesAreRefused) {
  double out[4] = {};
  char state[TA_STATE_TEXT_SIZE];
  bool flag = false;
  // None of the three was handed out: 0 and -1 fail as no handle at all, and 987654 has the right
  // form but is unknown.
  for (int handle : {0, -1, 987654}) {
    EXPECT_EQ(taCloseDevice(handle), -1);
    EXPECT_EQ(taBeginBuffer(handle), -1);
    EXPECT_EQ(taEndBuffer(handle), -1);
    EXPECT_EQ(taSetParameter(handle, "a", 1), -1);
    EXPECT_EQ(taGetParameter(handle, "a", out), -1);
    EXPECT_EQ(taGetState(handle, state), -1);
    EXPECT_EQ(taRemoveAllEffects(handle), -1);
    EXPECT_EQ(taIsEffectEnabled(handle, "e", flag), -1);
  }
  // The handle here lies beyond the range of an int and is refused like the others.
  EXPECT_EQ(taIsEffectEnabled(1L << 40, "e", flag), -1);
}

TEST(HandleTest, OpenFailsWhenNothingListens) {
  EXPECT_EQ(taOpenDevice(Address(13).c_str()), -1);
  EXPECT_EQ(taOpenDevice(nullptr), -1);
}

// A closed handle stays refused even after the same address is opened again. Code that kept a copy
// of the old number therefore cannot reach the new connection by accident.
TEST_F(DeviceTest, ClosedHandleIsRefusedAndNeverReused) {
  Open(14);
  // Kept in a local because handle is set to -1 after the close, while the old number is still
  // needed.
  const int first = handle;
  EXPECT_EQ(taCloseDevice(first), 0);
  handle = -1;
  EXPECT_EQ(taCloseDevice(first), -1);
  EXPECT_EQ(taSetParameter(first, "a", 1), -1);
  // Closing ends the connection on the robot's side too, and does not merely forget the number.
  EXPECT_TRUE(robot->WaitForClosed(1));

  const int second = taOpenDevice(Address(14).c_str());
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(taSetParameter(first, "a", 1), -1);
  EXPECT_EQ(taSetParameter(second, "a", 1), 0);
  EXPECT_EQ(taCloseDevice(second), 0);
}

// Closing must wake a call that waits for the robot. The order carries the proof: the call is
// known to be waiting, the handle is closed, the call returns, and only then is the fake allowed
// to answer.
TEST_F(DeviceTest, CloseWhileAnotherThreadWaitsForAReply) {
  Open(15);
  robot->StallThenReply("0 \"late\"");
  // The handle is copied into the lambda, so the thread does not read the member, which the test
  // changes at the end.
  auto inside = std::async(std::launch::async, [h = handle] {
    char state[TA_STATE_TEXT_SIZE] = "";
    return taGetState(h, state);
  });
  ASSERT_TRUE(robot->WaitForStall());
  // The handle goes at once, although a call is still inside it.
  EXPECT_EQ(taCloseDevice(handle), 0);
  EXPECT_EQ(taSetParameter(handle, "a", 1), -1);
  // The waiting call fails with -1. It has to return before Release, otherwise a late reply could
  // have ended it.
  EXPECT_EQ(inside.get(), -1);
  robot->Release();
  EXPECT_TRUE(robot->WaitForClosed(1));
  handle = -1;
}

// Four threads share one handle and send 25 commands each. If two calls mixed their bytes on the
// connection, the fake could not parse 100 whole requests, and replies would go astray.
TEST_F(DeviceTest, CallsFromSeveralThreadsAreSerialised) {
  Open(16);
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.push_back(std::async(std::launch::async, [h = handle, t] {
      int failures = 0;
      // The comparison adds 1 for each call that did not return 0.
      for (int i = 0; i < kCalls; ++i) failures += taSetParameter(h, ("t" + std::to_string(t)).c_str(), i) != 0;
      return failures;
    }));
  for (auto& worker : workers) EXPECT_EQ(worker.get(), 0);
  // Every frame arrived whole: the fake parsed each one.
  EXPECT_EQ(robot->Requests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

// The test thread switches buffered mode on and off while the workers send. A command may go out
// at once, be held for the batch, or be refused when the slots are full, but it may not be lost or
// sent twice.
TEST_F(DeviceTest, BufferedModeSwitchedWhileOtherThreadsSend) {
  Open(23);
  robot->SetDefaultReply("0");
  constexpr int kThreads = 3;
  constexpr int kCalls = 40;
  std::atomic<int> running{kThreads};
  std::vector<std::future<std::array<int, 3>>> workers;  // results -1, 0 and 1
  for (int t = 0; t < kThreads; ++t)
    workers.push_back(std::async(std::launch::async, [&, t, h = handle] {
      std::array<int, 3> counts{};
      for (int i = 0; i < kCalls; ++i) {
        // The result depends on the moment: 0 when sent directly, 1 when held, and -1 when 32
        // commands are already waiting.
        int result = taSetParameter(h, ("t" + std::to_string(t)).c_str(), i);
        EXPECT_TRUE(result >= -1 && result <= 1) << result;
        // The index is the result plus one, so refused calls are counted at 0, sent ones at 1 and
        // held ones at 2.
        ++counts.at(static_cast<std::size_t>(result + 1));
      }
      // Lowered only after the worker's last call, so the mode keeps switching as long as a worker
      // may still send.
      --running;
      return counts;
    }));
  // A begin is followed by its end in the same round. When the loop stops, the last batch has gone
  // out and nothing is still held.
  while (running > 0) {
    EXPECT_EQ(taBeginBuffer(handle), 0);
    EXPECT_EQ(taEndBuffer(handle), 0);
  }
  std::array<int, 3> total{};
  for (auto& worker : workers) {
    auto counts = worker.get();
    for (std::size_t i = 0; i < 3; ++i) total[i] += counts[i];
  }
  // Every call that reported success, sent or held, reached the robot exactly once.
  int seen = 0;
  // A batch packs several commands into one text, so occurrences are counted instead of requests.
  // Searching on from at + 1 finds the next one.
  for (const std::string& text : Texts())
    for (std::size_t at = text.find("set t"); at != std::string::npos; at = text.find("set t", at + 1)) ++seen;
  // Refused calls, total[0], are left out: they must not show up at the robot.
  EXPECT_EQ(seen, total[1] + total[2]);
  EXPECT_EQ(total[0] + total[1] + total[2], kThreads * kCalls);
}

// --- broken replies -------------------------------------------------------------------

TEST_F(DeviceTest, OversizedReplyFailsAndTheStreamStaysInStep) {
  Open(17);
  // A reply of 3000 characters is too long to accept, but its bytes are still read away. The next
  // call therefore starts at a header and gets code 4 and value 1.5.
  robot->ReplyBytes(FrameHeader(3000) + std::string(3000, 'z'));
  robot->Reply("4 1.5");
  double out[3] = {};
  EXPECT_EQ(taGetParameter(handle, "a", out), -1);
  EXPECT_EQ(taGetParameter(handle, "a", out), 4);
  EXPECT_EQ(out[0], 1.5);
}

// A header that announces no text is a failed reply, since there is no code to return. Nothing
// follows it on the wire, so the connection stays usable and the next call gets its 3.
TEST_F(DeviceTest, EmptyReplyTextFailsAndTheStreamStaysInStep) {
  Open(18);
  robot->ReplyBytes(FrameHeader(0));
  robot->Reply("3");
  EXPECT_EQ(taSetParameter(handle, "a", 1), -1);
  EXPECT_EQ(taSetParameter(handle, "a", 1), 3);
}

struct BrokenCase {
  int address;
  const char* name;
  // Built with an explicit size where it contains null bytes, which would otherwise cut the string
  // short.
  std::string bytes;  // sent, then the fake closes the connection
};

void PrintTo(const BrokenCase& value, std::ostream* out) { *out << value.name; }

class BrokenReplyTest : public DeviceTest, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenReplyTest, FailsAndLaterCallsFailToo) {
  Open(GetParam().address);
  robot->ReplyBytesAndClose(GetParam().bytes);
  // A further reply is kept ready. If the library sent the second command, the request count would
  // rise to 2.
  robot->Reply("0 stale");
  EXPECT_EQ(taSetParameter(handle, "a", 1), -1);
  EXPECT_EQ(taSetParameter(handle, "a", 1), -1);
  EXPECT_EQ(robot->Requests().size(), 1u) << "nothing is read out of step after a broken reply";
  // The broken connection does not release the handle: it stays known until the caller closes it,
  // and that close succeeds.
  EXPECT_EQ(taCloseDevice(handle), 0);
  handle = -1;
}

// The header has 8 bytes, so 3 and 7 both stop inside it. TextShorterThanAnnounced promises 10
// characters and gives 3. 0xFFFFFFF0 is close to 4 GiB as an unsigned length and -16 as a signed
// one; read either way, the call has to fail.
INSTANTIATE_TEST_SUITE_P(Replies, BrokenReplyTest,
                         testing::Values(BrokenCase{61, "NoHeader", ""},
                                         BrokenCase{62, "HeaderStopsEarly", std::string("\0\0\0", 3)},
                                         BrokenCase{63, "HeaderSevenBytes", std::string("\0\0\0\x05\0\0\0", 7)},
                                         BrokenCase{64, "TextShorterThanAnnounced", FrameHeader(10) + "0 1"},
                                         BrokenCase{65, "HugeLengthWord", FrameHeader(0xFFFFFFF0u) + "0 1"}),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, SecondHeaderWordOfTheReplyIsIgnored) {
  Open(19);
  // Only the length word of the reply header counts.
  robot->ReplyBytes(FrameHeader(3, 0xABCD) + "6 x");
  // The text "6 x" gives the code 6. The token after it is ignored, as this command has no place
  // for a value.
  EXPECT_EQ(taCalibrateForceSensor(handle), 6);
}

// The limit on length holds outside buffered mode too. The command is refused before any byte goes
// out, so the connection stays in step for the next one.
TEST_F(DeviceTest, CommandLongerThanTheSendBufferIsRefused) {
  Open(20);
  const std::string name(2100, 'n');
  EXPECT_EQ(taSetParameter(handle, name.c_str(), 1), -1);
  EXPECT_EQ(taSetParameter(handle, "a", 1), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"set a 1 "});
}

// The handle is valid here, so the -1 comes from the null name, output place or effect name. The
// check comes before sending: the robot sees no request.
TEST_F(DeviceTest, MissingArgumentsAreRefused) {
  Open(21);
  EXPECT_EQ(taSetParameter(handle, nullptr, 1), -1);
  EXPECT_EQ(taGetParameter(handle, "a", nullptr), -1);
  EXPECT_EQ(taGetState(handle, nullptr), -1);
  EXPECT_EQ(taCreateEffect(handle, "spring", nullptr), -1);
  EXPECT_TRUE(robot->Requests().empty());
}

}  // namespace
