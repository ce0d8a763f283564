// What every scope, bubble-sheet and voxel-grid export shares, against the fake robot:
// the request on the wire, failed exchanges and handles.
#include "ChannelFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace channeltest;

namespace {

// --- requests on the wire -------------------------------------------------------------

// The cases stand in each channel's file.
TEST_P(RequestTest, SendsCommandPayloadAndValueAndReturnsZero) {
  const RequestCase& c = GetParam();
  Open(c.kind, c.address);
  EXPECT_EQ(c.call(handle), 0);
  // Request(0) needs a recorded request, so a wrong count ends the test here. More than one would
  // mean the call split its command over several frames.
  ASSERT_EQ(robot->Requests().size(), 1u);
  ChannelRequest request = Request(0);
  EXPECT_EQ(request.magic, kMagic);
  EXPECT_EQ(request.command, c.command);
  // The length word counts payload bytes only; the header is not part of it.
  EXPECT_EQ(request.length, c.payload.size());
  EXPECT_EQ(request.value, c.value);
  EXPECT_EQ(request.payload, c.payload);
}

// --- failed exchanges -----------------------------------------------------------------

TEST_F(ChannelTest, ReplyForAnotherCommandFailsAndIsSkipped) {
  Open(Kind::Grid3D, 80);
  // The first call gets a well-formed frame that carries command 4 instead of its own. It fails,
  // but the 13 payload bytes are read away with the header, so the second call starts at a header
  // boundary and gets the fake's ordinary 0.
  robot->ReplyBytes(ChannelFrame(4, "stray payload"));
  EXPECT_EQ(taGrid3DDisable(handle), -1);
  EXPECT_EQ(taGrid3DDisable(handle), 0);
}

// A reply may carry more payload than the command has use for. The start call takes the value
// word, 0, and drops the 5000 bytes. If any of them stayed unread, the next call would take 'z'
// bytes for a header and could not return 17.
TEST_F(ChannelTest, SurplusPayloadOfACommandIsSkipped) {
  Open(Kind::Scope, 81);
  robot->ReplyBytes(ChannelFrame(0, std::string(5000, 'z')));
  robot->ReplyBytes(ChannelFrame(2, {}, 17));
  EXPECT_EQ(taStartScope(handle), 0);
  EXPECT_EQ(taScopeConfigure(handle, 1, 2), 17);
}

struct BrokenCase {
  int address;
  const char* name;
  std::string reply;
  // True where the reply is cut short and only the end of the connection can finish the wait.
  // False where the header is complete but unusable, so that the library has to hang up by itself.
  bool closeAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the bytes of the struct.
void PrintTo(const BrokenCase& value, std::ostream* out) { *out << value.name; }

// WithParamInterface adds just the parameter. ChannelTest already derives from testing::Test, and
// TestWithParam would bring in that base a second time.
class BrokenReplyTest : public ChannelTest, public testing::WithParamInterface<BrokenCase> {};

// A reply that leaves the stream out of step fails the call and closes the connection.
TEST_P(BrokenReplyTest, FailsAndLaterCallsFailToo) {
  const BrokenCase& c = GetParam();
  Open(Kind::BubbleSheet, c.address);
  if (c.closeAfter) robot->ReplyBytesAndClose(c.reply);
  else robot->ReplyBytes(c.reply);
  // The arrays start at 7 so that a value written by the failing call would show.
  float first[3] = {7, 7, 7}, second[3] = {7, 7, 7};
  EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), -1);
  EXPECT_EQ(first[0], 7);
  // Where closeAfter is false the fake keeps its end open, so this wait succeeds only if the
  // library closed the connection.
  ASSERT_TRUE(robot->WaitForClosed(1));
  // The handle is still registered here, but its connection is gone. The call fails instead of
  // reading what the broken reply left behind.
  EXPECT_EQ(taEnableBubbleSheet(handle), -1);
}

// Apart from the empty reply, the headers carry command 5, the one the call sends, so the intended
// defect is what fails. PayloadStopsShort announces 24 bytes, six floats for two arrays of three,
// and delivers 10. A length of 0x7FFFFFFF is about 2 GiB: unlike the 5000 surplus bytes above, it
// is not read away, and the connection is given up.
INSTANTIATE_TEST_SUITE_P(Replies, BrokenReplyTest,
                         testing::Values(BrokenCase{82, "NoReply", "", true},
                                         BrokenCase{83, "ShortHeader", ChannelHeader(5, 24).substr(0, 9), true},
                                         BrokenCase{84, "WrongMagic", ChannelHeader(5, 0, 0, 0xDACD4369u), false},
                                         BrokenCase{85, "PayloadStopsShort",
                                                    ChannelHeader(5, 24) + SixFloats(1).substr(0, 10), true},
                                         BrokenCase{86, "PayloadTooLongToSkip", ChannelHeader(5, 0x7FFFFFFF), false}),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// --- handles --------------------------------------------------------------------------

struct HandleCase {
  const char* name;
  // The handle is the only open argument, so one test can try several refused values on the same
  // export.
  std::function<int(int)> call;
};

void PrintTo(const HandleCase& value, std::ostream* out) { *out << value.name; }

// There is no fake robot behind this fixture, because a refused handle has no connection that
// could send anything.
class RefusedHandleTest : public testing::TestWithParam<HandleCase> {};

TEST_P(RefusedHandleTest, MinusOneAndZeroAreRefused) {
  EXPECT_EQ(GetParam().call(-1), -1);
  EXPECT_EQ(GetParam().call(0), -1);
  // A large positive number has the form of a handle but was not handed out, so it must fail at
  // the lookup and not merely at a check for zero or less.
  EXPECT_EQ(GetParam().call(0x7FFFFFF0), -1);
}

// Real storage for the pointer arguments, so that a -1 can be put down to the handle and not to a
// missing argument. The lambdas below can name these without a capture because they have static
// storage.
float gFloats[16];
int gInt;
bool gBool;
double gDoubles[64];
// The matrix export takes one pointer per row; the two rows lie 32 doubles apart in the array that
// the vector export takes flat.
double* gRows[2] = {gDoubles, gDoubles + 32};
char gBuffer[TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE];

INSTANTIATE_TEST_SUITE_P(
    Exports, RefusedHandleTest,
    testing::Values(
        HandleCase{"CloseScope", [](int h) { return taCloseScope(h); }},
        HandleCase{"CloseBubbleSheet", [](int h) { return taCloseBubbleSheet(h); }},
        HandleCase{"CloseGrid3D", [](int h) { return taCloseGrid3D(h); }},
        HandleCase{"StartScope", [](int h) { return taStartScope(h); }},
        HandleCase{"StopScope", [](int h) { return taStopScope(h); }},
        HandleCase{"ScopeConfigure", [](int h) { return taScopeConfigure(h, 1, 2); }},
        HandleCase{"AddScopeParameter", [](int h) { return taAddScopeParameter(h, "p", &gInt); }},
        HandleCase{"RemoveScopeParameter", [](int h) { return taRemoveScopeParameter(h, "p", &gInt); }},
        HandleCase{"RemoveAllScopeParameters", [](int h) { return taRemoveAllScopeParameters(h); }},
        HandleCase{"GetScopeStatus", [](int h) { return taGetScopeStatus(h, &gBool, &gInt); }},
        HandleCase{"ScopeFlushMatrix", [](int h) { return taScopeFlushMatrix(h, 2, 2, gRows); }},
        HandleCase{"ScopeFlushVector", [](int h) { return taScopeFlushVector(h, 2, 2, gDoubles); }},
        HandleCase{"SetBubbleSheet", [](int h) { return taSetBubbleSheet(h, gBuffer, 1, 0); }},
        HandleCase{"BubbleSheetConfigure", [](int h) { return taBubbleSheetConfigure(h, 1, 2, 3, 4, 5); }},
        HandleCase{"EnableBubbleSheet", [](int h) { return taEnableBubbleSheet(h); }},
        HandleCase{"DisableBubbleSheet", [](int h) { return taDisableBubbleSheet(h); }},
        HandleCase{"BubbleSheetGetCutPos", [](int h) { return taBubbleSheetGetCutPos(h, gFloats, gFloats + 3); }},
        HandleCase{"GetBubbleSheet", [](int h) { return taGetBubbleSheet(h, gBuffer, &gInt, gFloats); }},
        HandleCase{"BubbleSheetInfo",
                   [](int h) { return taBubbleSheetInfo(h, gFloats, gFloats + 1, gFloats + 2, &gInt, gFloats + 3); }},
        HandleCase{"Grid3DSetVoxels", [](int h) { return taGrid3DSetVoxels(h, 1, 2, 3, 4, 5, 6, gBuffer, 4); }},
        HandleCase{"Grid3DSetDensity", [](int h) { return taGrid3DSetDensity(h, 1, 1, 1, gFloats); }},
        HandleCase{"Grid3DConfigure", [](int h) { return taGrid3DConfigure(h, 1, 2, 3, 4, 5, 6, 7, 8, 9); }},
        HandleCase{"Grid3DTransform", [](int h) { return taGrid3DTransform(h, gFloats); }},
        HandleCase{"Grid3DEnable", [](int h) { return taGrid3DEnable(h); }},
        HandleCase{"Grid3DDisable", [](int h) { return taGrid3DDisable(h); }},
        HandleCase{"Grid3DGetCutInfo", [](int h) { return taGrid3DGetCutInfo(h, gFloats, gFloats + 3, &gInt); }},
        HandleCase{"Grid3DSetToolInfo", [](int h) { return taGrid3DSetToolInfo(h, 1, 2, 3); }},
        HandleCase{"Grid3DGetNrDebugEntries", [](int h) { return taGrid3DGetNrDebugEntries(h, &gInt); }},
        HandleCase{"Grid3DGetDebugInfo", [](int h) { return taGrid3DGetDebugInfo(h, gBuffer); }},
        HandleCase{"Grid3DSetToolInfoString", [](int h) { return taGrid3DSetToolInfoString(h, "t"); }}),
    [](const testing::TestParamInfo<HandleCase>& info) { return std::string(info.param.name); });

// A handle belongs to one kind of channel. The exports of other kinds, taCloseDevice included,
// must refuse it before anything reaches the wire. The last call shows that the scope is still
// usable after the refusals.
TEST_F(ChannelTest, AHandleOfAnotherChannelIsRefusedWithoutSending) {
  Open(Kind::Scope, 90);
  EXPECT_EQ(taGrid3DEnable(handle), -1);
  EXPECT_EQ(taEnableBubbleSheet(handle), -1);
  EXPECT_EQ(taSetParameter(handle, "gain", 1), -1);
  EXPECT_EQ(taCloseDevice(handle), -1);
  EXPECT_TRUE(robot->Requests().empty());
  EXPECT_EQ(taStartScope(handle), 0);
}

// Unlike the other exports, the three channel closes do not check the kind: the grid's close ends
// a scope and returns 0. The handle is gone after that, so a second close under the proper name
// returns -1.
TEST_F(ChannelTest, AnyOfTheThreeCloseNamesClosesOnceAndFreesTheHandle) {
  Open(Kind::Scope, 91);
  EXPECT_EQ(taCloseGrid3D(handle), 0);
  EXPECT_EQ(taCloseScope(handle), -1);
  EXPECT_EQ(taStartScope(handle), -1);
  EXPECT_TRUE(robot->WaitForClosed(1));
  handle = -1;
}

TEST(ChannelOpen, FailedConnectReturnsMinusOne) {
  // Nothing listens on this address.
  EXPECT_EQ(taOpenScope(Address(92).c_str()), -1);
  EXPECT_EQ(taOpenBubbleSheet(Address(92).c_str()), -1);
  EXPECT_EQ(taOpenGrid3D(Address(92).c_str()), -1);
  // A null address gives the same -1 as a connection that fails.
  EXPECT_EQ(taOpenGrid3D(nullptr), -1);
}

TEST_F(ChannelTest, CloseWakesACallBlockedOnTheRobot) {
  Open(Kind::Scope, 93);
  robot->StallThenReply("");
  std::thread caller([this] { EXPECT_EQ(taStartScope(handle), -1); });
  // The close must find the call already waiting for its reply. If it came earlier, the call would
  // return -1 for an unknown handle and the test would prove nothing about waking it.
  ASSERT_TRUE(robot->WaitForStall());
  EXPECT_EQ(taCloseScope(handle), 0);
  // The thread is joined before the fake is released, so it is the close that ended the wait and
  // not a late reply. The join also has to come before handle is overwritten, since the thread
  // reads that member.
  caller.join();
  robot->Release();
  handle = -1;
}

TEST_F(ChannelTest, CallsFromSeveralThreadsEachGetTheirOwnReply) {
  Open(Kind::Scope, 94);
  robot->SetDefaultResponder([](const RecordedRequest& request) {
    ChannelRequest decoded = Decode(request);
    // Configure answers with a + b, so each caller can check its own reply.
    std::uint32_t sum = WordAt(decoded.payload, 0) + WordAt(decoded.payload, 4);
    // The sum travels in the value word of a reply without payload, and taScopeConfigure returns
    // that word.
    return ChannelFrame(decoded.command, {}, sum);
  });
  std::vector<std::thread> threads;
  // One counter for each thread, so no two threads write the same element and plain ints are
  // enough.
  std::array<int, 4> failures{};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The sums of different threads cannot meet: thread 2 expects 2000 to 2049 and thread 3
      // expects 3000 to 3049. At i = 7, thread 2 sends 2000 and 7 and must get 2007, so a reply
      // delivered to the wrong caller counts as a failure.
      for (int i = 0; i < 50; ++i)
        if (taScopeConfigure(handle, t * 1000, i) != t * 1000 + i) ++failures[static_cast<std::size_t>(t)];
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, (std::array<int, 4>{}));
}

}  // namespace
