// The exported scope commands against the fake robot.
#include "ChannelFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

using namespace channeltest;

namespace {

// Takes ints because a value such as 0xDA in a braced list of signed chars would be a narrowing
// error.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// --- requests on the wire -------------------------------------------------------------

TEST_F(ChannelTest, StartScopeSendsExactlyTheHeader) {
  Open(Kind::Scope, 1);
  EXPECT_EQ(taStartScope(handle), 0);
  // Compares the raw stream, so one byte too many would fail too: the magic word, then command,
  // length and value, all zero.
  EXPECT_EQ(robot->ReceivedBytes(), Bytes({0xDA, 0xCD, 0x43, 0x68, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// ScopeConfigure swaps its arguments on the wire: the call with 5 and 9 sends 00000009 00000005.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    testing::Values(RequestCase{10, "StopScope", Kind::Scope, [](int h) { return taStopScope(h); }, 1, "", 0},
                    RequestCase{11, "RemoveAllScopeParameters", Kind::Scope,
                                [](int h) { return taRemoveAllScopeParameters(h); }, 5, "", 0},
                    RequestCase{12, "ScopeConfigureSendsBThenA", Kind::Scope,
                                [](int h) { return taScopeConfigure(h, 5, 9); }, 2, BigEndianInt(9) + BigEndianInt(5),
                                0},
                    RequestCase{13, "AddScopeParameterSendsNameWithoutNul", Kind::Scope,
                                [](int h) {
                                  // The expected -1 is turned into 0, the result the other entries
                                  // of the table give on success; the point here is the request
                                  // that was sent.
                                  int n = 0;
                                  return taAddScopeParameter(h, "force.x", &n) == -1 ? 0 : 1;  // echo value 0 fails
                                },
                                3, "force.x", 0}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// --- replies --------------------------------------------------------------------------

TEST_F(ChannelTest, ScopeConfigureReturnsTheReplyValueWord) {
  Open(Kind::Scope, 40);
  // The value word is handed back as a signed int: -7 travels as FFFFFFF9. A negative result
  // therefore does not by itself mean that the exchange failed.
  robot->ReplyBytes(ChannelFrame(2, {}, 42));
  robot->ReplyBytes(ChannelFrame(2, {}, static_cast<std::uint32_t>(-7)));
  EXPECT_EQ(taScopeConfigure(handle, 5, 9), 42);
  EXPECT_EQ(taScopeConfigure(handle, 5, 9), -7);
}

struct ParameterCase {
  int address;
  const char* name;
  bool add;
  // Value word of the reply: a signed change to the count, not the new total.
  int replyValue;
  int result;
  int count;  // starting from 10
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; otherwise it
// would print the raw bytes of the struct.
void PrintTo(const ParameterCase& value, std::ostream* out) { *out << value.name; }

// ChannelTest already supplies the testing::Test base, so just the parameter interface is added;
// TestWithParam would bring in a second one.
class ScopeParameterTest : public ChannelTest, public testing::WithParamInterface<ParameterCase> {};

// Both commands add the reply value to the caller's count: adding with 3 gives 10 + 3 = 13,
// removing with -1 gives 9 and with 2 gives 12. Adding fails on zero or a negative value and
// leaves the 10 alone, while removing accepts either.
TEST_P(ScopeParameterTest, UpdatesTheCountFromTheReplyValue) {
  const ParameterCase& c = GetParam();
  Open(Kind::Scope, c.address);
  robot->ReplyBytes(ChannelFrame(c.add ? 3 : 4, {}, static_cast<std::uint32_t>(c.replyValue)));
  int count = 10;
  EXPECT_EQ(c.add ? taAddScopeParameter(handle, "p", &count) : taRemoveScopeParameter(handle, "p", &count), c.result);
  EXPECT_EQ(count, c.count);
}

// In the wrapping case 10 + 2147483647 is 2147483657, which less 2^32 is -2147483639, or INT_MIN +
// 9.
INSTANTIATE_TEST_SUITE_P(Replies, ScopeParameterTest,
                         testing::Values(ParameterCase{41, "AddPositive", true, 3, 0, 13},
                                         ParameterCase{42, "AddZeroFails", true, 0, -1, 10},
                                         ParameterCase{43, "AddNegativeFails", true, -2, -1, 10},
                                         ParameterCase{44, "RemoveNegative", false, -1, 0, 9},
                                         ParameterCase{45, "RemovePositive", false, 2, 0, 12},
                                         ParameterCase{46, "RemoveZero", false, 0, 0, 10},
                                         // The count wraps as a 32-bit int, never overflows.
                                         ParameterCase{49, "AddWrapsPastTheLargestInt", true, INT_MAX, 0, INT_MIN + 9}),
                         [](const testing::TestParamInfo<ParameterCase>& info) {
                           return std::string(info.param.name);
                         });

// The limit counts characters without the NUL and is inclusive: a name of exactly
// TA_SCOPE_MAX_NAME is sent whole, one more is refused before anything goes out.
TEST_F(ChannelTest, ScopeParameterNameLongerThanTheLimitIsRefused) {
  Open(Kind::Scope, 47);
  int count = 0;
  EXPECT_EQ(taAddScopeParameter(handle, std::string(TA_SCOPE_MAX_NAME + 1, 'n').c_str(), &count), -1);
  EXPECT_TRUE(robot->Requests().empty());
  // The value must be positive here, since an add answered with 0 fails.
  robot->ReplyBytes(ChannelFrame(3, {}, 1));
  EXPECT_EQ(taAddScopeParameter(handle, std::string(TA_SCOPE_MAX_NAME, 'n').c_str(), &count), 0);
  EXPECT_EQ(Request(0).payload.size(), static_cast<std::size_t>(TA_SCOPE_MAX_NAME));
}

TEST_F(ChannelTest, ScopeStatusReadsRunningAndCount) {
  Open(Kind::Scope, 48);
  // Running is sent as 2 to show that a nonzero word other than 1 also reads as true.
  robot->ReplyBytes(ChannelFrame(6, BigEndianInt(2) + BigEndianInt(7)));
  // The status words follow the header even when its length word leaves them out.
  robot->ReplyBytes(ChannelHeader(6, 0) + BigEndianInt(0) + BigEndianInt(3));
  bool running = false;
  int count = 0;
  EXPECT_EQ(taGetScopeStatus(handle, &running, &count), 0);
  EXPECT_TRUE(running);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(taGetScopeStatus(handle, &running, &count), 0);
  EXPECT_FALSE(running);
  EXPECT_EQ(count, 3);
  // Succeeds only if the eight status bytes that the second header did not announce were consumed;
  // left behind, they would be read as the start of this reply.
  EXPECT_EQ(taStartScope(handle), 0);
}

TEST_F(ChannelTest, ScopeStatusWhoseWordsDoNotArriveFails) {
  Open(Kind::Scope, 87);
  // Announces eight bytes but delivers four before closing. The call must fail as a whole and
  // leave the count at 5.
  robot->ReplyBytesAndClose(ChannelHeader(6, 8) + BigEndianInt(1));
  bool running = false;
  int count = 5;
  EXPECT_EQ(taGetScopeStatus(handle, &running, &count), -1);
  EXPECT_EQ(count, 5);
}

// Builds the payload of a flush reply: one row per sample, each of 16 big-endian doubles, or 128
// bytes. The value encodes its place, so sample 2 of channel 1 is 201.5.
std::string Rows(int rows) {
  std::string out;
  for (int s = 0; s < rows; ++s)
    for (int j = 0; j < 16; ++j) out += BigEndianDouble(s * 100 + j + 0.5);
  return out;
}

// The reply is ordered by sample and the matrix by channel, so matrix[1][2] comes from double 2 *
// 16 + 1 = 33 of the payload. The result is the value word of the reply.
TEST_F(ChannelTest, FlushFillsMatrixChannelBySample) {
  Open(Kind::Scope, 50);
  robot->ReplyBytes(ChannelFrame(7, Rows(3), 3));
  double** matrix = nullptr;
  taScopeCreateMatrix(4, 2, &matrix);
  ASSERT_NE(matrix, nullptr);
  matrix[0][3] = matrix[1][3] = -1;
  EXPECT_EQ(taScopeFlushMatrix(handle, 4, 2, matrix), 3);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(matrix[0][s], s * 100 + 0.5);
    EXPECT_EQ(matrix[1][s], s * 100 + 1.5);
  }
  // A sample the reply does not hold keeps its value.
  EXPECT_EQ(matrix[0][3], -1);
  EXPECT_EQ(matrix[1][3], -1);
  // Takes the address of the pointer so that it can be reset to null after freeing.
  taScopeDeleteMatrix(4, 2, &matrix);
  EXPECT_EQ(matrix, nullptr);
}

// A row holds 16 channels, so of the 18 asked for the last two keep their 9s. The result is 0
// although two samples were filled: it repeats the value word and does not count rows.
TEST_F(ChannelTest, FlushFillsAtMostSixteenChannels) {
  Open(Kind::Scope, 51);
  robot->ReplyBytes(ChannelFrame(7, Rows(2), 0));
  double** matrix = nullptr;
  taScopeCreateMatrix(2, 18, &matrix);
  ASSERT_NE(matrix, nullptr);
  matrix[16][0] = matrix[17][1] = 9;
  EXPECT_EQ(taScopeFlushMatrix(handle, 2, 18, matrix), 0);
  EXPECT_EQ(matrix[15][1], 115.5);
  EXPECT_EQ(matrix[16][0], 9);
  EXPECT_EQ(matrix[17][1], 9);
  taScopeDeleteMatrix(2, 18, &matrix);
}

// Sample s of channel c lands at c * 3 + s, so 101.5 is at 1 * 3 + 1 = 4. Unlike the matrix call,
// a successful flush overwrites the whole array: the third sample, absent from the reply, becomes
// 0 and not -1.
TEST_F(ChannelTest, FlushVectorLaysChannelsOneAfterTheOther) {
  Open(Kind::Scope, 52);
  robot->ReplyBytes(ChannelFrame(7, Rows(2), 5));
  std::vector<double> out(3 * 2, -1);
  EXPECT_EQ(taScopeFlushVector(handle, 3, 2, out.data()), 5);
  EXPECT_EQ(out, (std::vector<double>{0.5, 100.5, 0, 1.5, 101.5, 0}));
}

TEST_F(ChannelTest, FlushPayloadOverTheLimitFailsAndTheChannelStaysInStep) {
  Open(Kind::Scope, 53);
  // 513 rows of 128 bytes make 65664, one row more than the 65536 that
  // FlushOfFiveHundredTwelveRowsFillsThemAll shows to be accepted.
  robot->ReplyBytes(ChannelFrame(7, Rows(513), 1));
  double** matrix = nullptr;
  taScopeCreateMatrix(600, 1, &matrix);
  ASSERT_NE(matrix, nullptr);
  EXPECT_EQ(taScopeFlushMatrix(handle, 600, 1, matrix), -1);
  EXPECT_EQ(matrix[0][0], 0);
  std::vector<double> out(4, -1);
  // The oversized payload was skipped: the next flush reads its own (empty) reply.
  EXPECT_EQ(taScopeFlushVector(handle, 4, 1, out.data()), 0);
  EXPECT_EQ(out, std::vector<double>(4, 0));
  taScopeDeleteMatrix(600, 1, &matrix);
}

TEST_F(ChannelTest, FlushOfFiveHundredTwelveRowsFillsThemAll) {
  Open(Kind::Scope, 54);
  robot->ReplyBytes(ChannelFrame(7, Rows(512), 0));
  double** matrix = nullptr;
  taScopeCreateMatrix(600, 1, &matrix);
  ASSERT_NE(matrix, nullptr);
  // Marks the first sample past the reply; the last one held, 511, must read 511 * 100 + 0.5 =
  // 51100.5.
  matrix[0][512] = -1;
  EXPECT_EQ(taScopeFlushMatrix(handle, 600, 1, matrix), 0);
  EXPECT_EQ(matrix[0][511], 51100.5);
  EXPECT_EQ(matrix[0][512], -1);
  taScopeDeleteMatrix(600, 1, &matrix);
}

TEST_F(ChannelTest, FlushVectorLeavesTheArrayWhenTheFlushFails) {
  Open(Kind::Scope, 55);
  // The header promises two rows of 128 bytes and the connection closes before any arrive. The -1s
  // must survive, so the zero filling seen on success may not happen ahead of the read.
  robot->ReplyBytesAndClose(ChannelHeader(7, 256));
  std::vector<double> out(4, -1);
  EXPECT_EQ(taScopeFlushVector(handle, 2, 2, out.data()), -1);
  EXPECT_EQ(out, std::vector<double>(4, -1));
}

TEST(ScopeMatrix, CreateRefusesSizesThatAreNotPositive) {
  // Starts as a non-null value that is never dereferenced, so a null afterwards proves that the
  // call wrote it.
  double** matrix = reinterpret_cast<double**>(&matrix);
  taScopeCreateMatrix(0, 3, &matrix);
  EXPECT_EQ(matrix, nullptr);
  taScopeCreateMatrix(3, -1, &matrix);
  EXPECT_EQ(matrix, nullptr);
  taScopeDeleteMatrix(3, 3, &matrix);  // nothing to free
  // Nothing to check but that a null result pointer is tolerated.
  taScopeCreateMatrix(2, 3, nullptr);
}

}  // namespace
