// The exported scope, bubble-sheet and voxel-grid commands against the fake robot.
#include "TalvexAPI2/TalvexAPI2.h"

#include "fake_robot/FakeChannel.h"
#include "fake_robot/FakeRobot.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace fake;

namespace {

// Each test listens on its own loopback address; the ports are fixed by the protocol.
std::string Address(int n) { return "127.0.14." + std::to_string(n); }

enum class Kind { Scope, BubbleSheet, Grid3D };

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

class ChannelTest : public testing::Test {
protected:
    void Open(Kind kind, int n)
    {
        switch (kind) {
        case Kind::Scope:
            robot = std::make_unique<FakeRobot>(Address(n), kScopePort, ChannelFrameFormat());
            break;
        case Kind::BubbleSheet:
            robot = std::make_unique<FakeRobot>(Address(n), kBubbleSheetPort, ChannelFrameFormat());
            break;
        case Kind::Grid3D:
            robot = std::make_unique<FakeRobot>(Address(n), kGrid3DPort, Grid3DFrameFormat());
            break;
        }
        ASSERT_TRUE(robot->Listening()) << Address(n);
        robot->SetDefaultResponder(EchoReply);
        switch (kind) {
        case Kind::Scope:
            handle = taOpenScope(Address(n).c_str());
            break;
        case Kind::BubbleSheet:
            handle = taOpenBubbleSheet(Address(n).c_str());
            break;
        case Kind::Grid3D:
            handle = taOpenGrid3D(Address(n).c_str());
            break;
        }
        ASSERT_NE(handle, -1);
        ASSERT_NE(handle, 0);
    }
    void TearDown() override
    {
        if (handle > 0)
            taCloseScope(handle);
    }
    ChannelRequest Request(std::size_t index) const { return Decode(robot->Requests().at(index)); }

    std::unique_ptr<FakeRobot> robot;
    int handle = -1;
};

// --- requests on the wire -------------------------------------------------------------

TEST_F(ChannelTest, StartScopeSendsExactlyTheHeader)
{
    Open(Kind::Scope, 1);
    EXPECT_EQ(taStartScope(handle), 0);
    EXPECT_EQ(robot->ReceivedBytes(), Bytes({0xDA, 0xCD, 0x43, 0x68, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

struct RequestCase {
    int address;
    const char* name;
    Kind kind;
    std::function<int(int)> call;
    std::uint32_t command;
    std::string payload;
    std::uint32_t value;
};

void PrintTo(const RequestCase& value, std::ostream* out) { *out << value.name; }

class RequestTest : public ChannelTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, SendsCommandPayloadAndValueAndReturnsZero)
{
    const RequestCase& c = GetParam();
    Open(c.kind, c.address);
    EXPECT_EQ(c.call(handle), 0);
    ASSERT_EQ(robot->Requests().size(), 1u);
    ChannelRequest request = Request(0);
    EXPECT_EQ(request.magic, kMagic);
    EXPECT_EQ(request.command, c.command);
    EXPECT_EQ(request.length, c.payload.size());
    EXPECT_EQ(request.value, c.value);
    EXPECT_EQ(request.payload, c.payload);
}

const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -2, 3, 1};

std::string MatrixPayload()
{
    std::string out;
    for (float value : kMatrix)
        out += BigEndianFloat(value);
    return out;
}

std::string Records(int count)
{
    std::string out;
    for (int i = 0; i < count * TA_BUBBLE_RECORD_SIZE; ++i)
        out.push_back(static_cast<char>(i * 7 + 1));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    testing::Values(
        RequestCase{10, "StopScope", Kind::Scope, [](int h) { return taStopScope(h); }, 1, "", 0},
        RequestCase{11, "RemoveAllScopeParameters", Kind::Scope, [](int h) { return taRemoveAllScopeParameters(h); },
                    5, "", 0},
        RequestCase{12, "ScopeConfigureSendsBThenA", Kind::Scope, [](int h) { return taScopeConfigure(h, 5, 9); }, 2,
                    BigEndianInt(9) + BigEndianInt(5), 0},
        RequestCase{13, "AddScopeParameterSendsNameWithoutNul", Kind::Scope,
                    [](int h) {
                        int n = 0;
                        return taAddScopeParameter(h, "force.x", &n) == -1 ? 0 : 1; // echo value 0 fails
                    },
                    3, "force.x", 0},
        RequestCase{14, "BubbleSheetConfigure", Kind::BubbleSheet,
                    [](int h) { return taBubbleSheetConfigure(h, 1.5f, -2, 0.25f, 7, 100); }, 1,
                    BigEndianFloat(1.5f) + BigEndianFloat(-2) + BigEndianFloat(0.25f) + BigEndianInt(7) +
                        BigEndianFloat(100),
                    0},
        RequestCase{15, "EnableBubbleSheet", Kind::BubbleSheet, [](int h) { return taEnableBubbleSheet(h); }, 2, "",
                    0},
        RequestCase{16, "DisableBubbleSheet", Kind::BubbleSheet, [](int h) { return taDisableBubbleSheet(h); }, 3, "",
                    0},
        RequestCase{17, "SetBubbleSheetRecordsRawValueAsFloat", Kind::BubbleSheet,
                    [](int h) { return taSetBubbleSheet(h, Records(2).data(), 2, 0.75f); }, 0, Records(2),
                    0x3F400000u},
        RequestCase{18, "Grid3DConfigure", Kind::Grid3D,
                    [](int h) { return taGrid3DConfigure(h, 1, 2, 3, 4, 5, 6.5f, 7, 8, -9); }, 2,
                    BigEndianFloat(1) + BigEndianFloat(2) + BigEndianFloat(3) + BigEndianFloat(4) + BigEndianFloat(5) +
                        BigEndianFloat(6.5f) + BigEndianInt(7) + BigEndianInt(8) + BigEndianInt(-9),
                    0},
        RequestCase{19, "Grid3DTransformInArrayOrder", Kind::Grid3D,
                    [](int h) { return taGrid3DTransform(h, kMatrix); }, 3, MatrixPayload(), 0},
        RequestCase{20, "Grid3DEnable", Kind::Grid3D, [](int h) { return taGrid3DEnable(h); }, 4, "", 0},
        RequestCase{21, "Grid3DDisable", Kind::Grid3D, [](int h) { return taGrid3DDisable(h); }, 5, "", 0},
        RequestCase{22, "Grid3DSetToolInfo", Kind::Grid3D, [](int h) { return taGrid3DSetToolInfo(h, 3, -4, 2.5f); },
                    7, BigEndianInt(3) + BigEndianInt(-4) + BigEndianFloat(2.5f), 0},
        RequestCase{23, "Grid3DSetToolInfoString", Kind::Grid3D,
                    [](int h) { return taGrid3DSetToolInfoString(h, "drill 4mm"); }, 10, "drill 4mm", 0},
        RequestCase{24, "Grid3DSetToolInfoEmptyString", Kind::Grid3D,
                    [](int h) { return taGrid3DSetToolInfoString(h, ""); }, 10, "", 0}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, SetBubbleSheetSendsAtMostTenThousandRecords)
{
    Open(Kind::BubbleSheet, 30);
    std::string records = Records(12000);
    EXPECT_EQ(taSetBubbleSheet(handle, records.data(), 12000, 1), 0);
    ChannelRequest request = Request(0);
    EXPECT_EQ(request.length, 120000u);
    EXPECT_EQ(request.payload, records.substr(0, 120000));
}

TEST_F(ChannelTest, SetVoxelsSendsSizesInTheirOrderAndLengthOfDataAlone)
{
    Open(Kind::Grid3D, 31);
    std::string data(100, '\0');
    for (int i = 0; i < 100; ++i)
        data[i] = static_cast<char>(200 - i);
    EXPECT_EQ(taGrid3DSetVoxels(handle, 1, 2, 3, 4, 5, 6, data.data(), 100), 0);
    ChannelRequest request = Request(0);
    EXPECT_EQ(request.command, 0u);
    EXPECT_EQ(request.length, 100u);
    std::string sizes;
    for (int value : {1, 3, 5, 2, 4, 6})
        sizes += BigEndianInt(value);
    EXPECT_EQ(request.payload, sizes + data);
}

TEST_F(ChannelTest, SetDensitySendsLittleEndianValues)
{
    Open(Kind::Grid3D, 32);
    std::vector<float> density = {0.5f, 1, -3.25f, 8, 16, 1e-3f};
    EXPECT_EQ(taGrid3DSetDensity(handle, 1, 2, 3, density.data()), 0);
    ChannelRequest request = Request(0);
    EXPECT_EQ(request.command, 1u);
    ASSERT_EQ(request.length, 24u);
    ASSERT_EQ(request.payload.size(), 24u);
    for (std::size_t i = 0; i < density.size(); ++i)
        EXPECT_EQ(LittleEndianWordAt(request.payload, i * 4), std::bit_cast<std::uint32_t>(density[i])) << i;
}

TEST_F(ChannelTest, SizesOutOfRangeAreRefusedWithoutSending)
{
    Open(Kind::Grid3D, 33);
    float density[1] = {};
    EXPECT_EQ(taGrid3DSetDensity(handle, -1, 2, 3, density), -1);
    EXPECT_EQ(taGrid3DSetDensity(handle, 100000, 100000, 100000, density), -1);
    EXPECT_EQ(taGrid3DSetVoxels(handle, 1, 2, 3, 4, 5, 6, density, -5), -1);
    EXPECT_EQ(taGrid3DSetVoxels(handle, 1, 2, 3, 4, 5, 6, nullptr, 10), -1);
    EXPECT_EQ(taGrid3DTransform(handle, nullptr), -1);
    EXPECT_TRUE(robot->Requests().empty());
    EXPECT_EQ(taGrid3DEnable(handle), 0);
}

// --- replies --------------------------------------------------------------------------

TEST_F(ChannelTest, ScopeConfigureReturnsTheReplyValueWord)
{
    Open(Kind::Scope, 40);
    robot->ReplyBytes(ChannelFrame(2, {}, 42));
    robot->ReplyBytes(ChannelFrame(2, {}, static_cast<std::uint32_t>(-7)));
    EXPECT_EQ(taScopeConfigure(handle, 5, 9), 42);
    EXPECT_EQ(taScopeConfigure(handle, 5, 9), -7);
}

struct ParameterCase {
    int address;
    const char* name;
    bool add;
    int replyValue;
    int result;
    int count; // starting from 10
};

void PrintTo(const ParameterCase& value, std::ostream* out) { *out << value.name; }

class ScopeParameterTest : public ChannelTest, public testing::WithParamInterface<ParameterCase> {};

TEST_P(ScopeParameterTest, UpdatesTheCountFromTheReplyValue)
{
    const ParameterCase& c = GetParam();
    Open(Kind::Scope, c.address);
    robot->ReplyBytes(ChannelFrame(c.add ? 3 : 4, {}, static_cast<std::uint32_t>(c.replyValue)));
    int count = 10;
    EXPECT_EQ(c.add ? taAddScopeParameter(handle, "p", &count) : taRemoveScopeParameter(handle, "p", &count),
              c.result);
    EXPECT_EQ(count, c.count);
}

INSTANTIATE_TEST_SUITE_P(Replies, ScopeParameterTest,
                         testing::Values(ParameterCase{41, "AddPositive", true, 3, 0, 13},
                                         ParameterCase{42, "AddZeroFails", true, 0, -1, 10},
                                         ParameterCase{43, "AddNegativeFails", true, -2, -1, 10},
                                         ParameterCase{44, "RemoveNegative", false, -1, 0, 9},
                                         ParameterCase{45, "RemovePositive", false, 2, 0, 12},
                                         ParameterCase{46, "RemoveZero", false, 0, 0, 10},
                                         // The count wraps as a 32-bit int, never overflows.
                                         ParameterCase{49, "AddWrapsPastTheLargestInt", true, INT_MAX, 0,
                                                       INT_MIN + 9}),
                         [](const testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, ScopeParameterNameLongerThanTheLimitIsRefused)
{
    Open(Kind::Scope, 47);
    int count = 0;
    EXPECT_EQ(taAddScopeParameter(handle, std::string(TA_SCOPE_MAX_NAME + 1, 'n').c_str(), &count), -1);
    EXPECT_TRUE(robot->Requests().empty());
    robot->ReplyBytes(ChannelFrame(3, {}, 1));
    EXPECT_EQ(taAddScopeParameter(handle, std::string(TA_SCOPE_MAX_NAME, 'n').c_str(), &count), 0);
    EXPECT_EQ(Request(0).payload.size(), static_cast<std::size_t>(TA_SCOPE_MAX_NAME));
}

TEST_F(ChannelTest, ScopeStatusReadsRunningAndCount)
{
    Open(Kind::Scope, 48);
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
    EXPECT_EQ(taStartScope(handle), 0);
}

std::string Rows(int rows)
{
    std::string out;
    for (int s = 0; s < rows; ++s)
        for (int j = 0; j < 16; ++j)
            out += BigEndianDouble(s * 100 + j + 0.5);
    return out;
}

TEST_F(ChannelTest, FlushFillsMatrixChannelBySample)
{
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
    taScopeDeleteMatrix(4, 2, &matrix);
    EXPECT_EQ(matrix, nullptr);
}

TEST_F(ChannelTest, FlushFillsAtMostSixteenChannels)
{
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

TEST_F(ChannelTest, FlushVectorLaysChannelsOneAfterTheOther)
{
    Open(Kind::Scope, 52);
    robot->ReplyBytes(ChannelFrame(7, Rows(2), 5));
    std::vector<double> out(3 * 2, -1);
    EXPECT_EQ(taScopeFlushVector(handle, 3, 2, out.data()), 5);
    EXPECT_EQ(out, (std::vector<double>{0.5, 100.5, 0, 1.5, 101.5, 0}));
}

TEST_F(ChannelTest, FlushPayloadOverTheLimitFailsAndTheChannelStaysInStep)
{
    Open(Kind::Scope, 53);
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

TEST_F(ChannelTest, FlushOfFiveHundredTwelveRowsFillsThemAll)
{
    Open(Kind::Scope, 54);
    robot->ReplyBytes(ChannelFrame(7, Rows(512), 0));
    double** matrix = nullptr;
    taScopeCreateMatrix(600, 1, &matrix);
    ASSERT_NE(matrix, nullptr);
    matrix[0][512] = -1;
    EXPECT_EQ(taScopeFlushMatrix(handle, 600, 1, matrix), 0);
    EXPECT_EQ(matrix[0][511], 51100.5);
    EXPECT_EQ(matrix[0][512], -1);
    taScopeDeleteMatrix(600, 1, &matrix);
}

TEST_F(ChannelTest, FlushVectorLeavesTheArrayWhenTheFlushFails)
{
    Open(Kind::Scope, 55);
    robot->ReplyBytesAndClose(ChannelHeader(7, 256));
    std::vector<double> out(4, -1);
    EXPECT_EQ(taScopeFlushVector(handle, 2, 2, out.data()), -1);
    EXPECT_EQ(out, std::vector<double>(4, -1));
}

TEST(ScopeMatrix, CreateRefusesSizesThatAreNotPositive)
{
    double** matrix = reinterpret_cast<double**>(&matrix);
    taScopeCreateMatrix(0, 3, &matrix);
    EXPECT_EQ(matrix, nullptr);
    taScopeCreateMatrix(3, -1, &matrix);
    EXPECT_EQ(matrix, nullptr);
    taScopeDeleteMatrix(3, 3, &matrix); // nothing to free
    taScopeCreateMatrix(2, 3, nullptr);
}

std::string SixFloats(float base)
{
    std::string out;
    for (int i = 0; i < 6; ++i)
        out += BigEndianFloat(base + i);
    return out;
}

TEST_F(ChannelTest, BubbleSheetCutPositionFillsFirstThenSecond)
{
    Open(Kind::BubbleSheet, 60);
    robot->ReplyBytes(ChannelFrame(5, SixFloats(1)));
    float first[3] = {}, second[3] = {};
    EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), 0);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[2], 3);
    EXPECT_EQ(second[0], 4);
    EXPECT_EQ(second[2], 6);
}

TEST_F(ChannelTest, CutPositionUsesWhatArrivesAndDropsTheSurplus)
{
    Open(Kind::BubbleSheet, 61);
    robot->ReplyBytes(ChannelFrame(5, SixFloats(1).substr(0, 12)));
    robot->ReplyBytes(ChannelFrame(5, SixFloats(10) + BigEndianFloat(99) + BigEndianFloat(98)));
    float first[3] = {-1, -1, -1}, second[3] = {-1, -1, -1};
    EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), 0);
    EXPECT_EQ(first[2], 3);
    EXPECT_EQ(second[0], -1);
    EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), 0);
    EXPECT_EQ(second[2], 15);
    EXPECT_EQ(taEnableBubbleSheet(handle), 0);
}

TEST_F(ChannelTest, GetBubbleSheetCopiesRecordsCountAndValue)
{
    Open(Kind::BubbleSheet, 62);
    robot->ReplyBytes(ChannelFrame(6, Records(3), std::bit_cast<std::uint32_t>(2.5f)));
    std::vector<char> records(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE, 0);
    int count = 0;
    float value = 0;
    EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(std::string(records.data(), 36), Records(3));
    EXPECT_EQ(records[36], 0);
}

TEST_F(ChannelTest, GetBubbleSheetWithoutRecordsFailsAfterCountAndValue)
{
    Open(Kind::BubbleSheet, 63);
    robot->ReplyBytes(ChannelFrame(6, {}, std::bit_cast<std::uint32_t>(4.0f)));
    std::vector<char> records(TA_BUBBLE_RECORD_SIZE);
    int count = 5;
    float value = 0;
    EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(value, 4.0f);
}

TEST_F(ChannelTest, GetBubbleSheetRefusesMoreRecordsThanFit)
{
    Open(Kind::BubbleSheet, 64);
    robot->ReplyBytes(ChannelFrame(6, Records(TA_BUBBLE_SHEET_MAX_RECORDS + 1), 0));
    std::vector<char> records(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE, 0);
    int count = 5;
    float value = 1;
    EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), -1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(records[0], 0);
    EXPECT_EQ(taEnableBubbleSheet(handle), 0);
}

TEST_F(ChannelTest, GetBubbleSheetWhosePayloadStopsShortFailsAfterCountAndValue)
{
    Open(Kind::BubbleSheet, 65);
    robot->ReplyBytesAndClose(ChannelHeader(6, 120, std::bit_cast<std::uint32_t>(3.0f)) + Records(2));
    std::vector<char> records(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE, 0);
    int count = 0;
    float value = 0;
    EXPECT_EQ(taGetBubbleSheet(handle, records.data(), &count, &value), -1);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(value, 3.0f);
}

TEST_F(ChannelTest, BubbleSheetInfoReadsFiveFields)
{
    Open(Kind::BubbleSheet, 66);
    robot->ReplyBytes(ChannelFrame(7, BigEndianFloat(1.5f) + BigEndianFloat(2) + BigEndianFloat(-3) + BigEndianInt(44) +
                                          BigEndianFloat(0.125f)));
    float a = 0, b = 0, c = 0, e = 0;
    int d = 0;
    EXPECT_EQ(taBubbleSheetInfo(handle, &a, &b, &c, &d, &e), 0);
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(d, 44);
    EXPECT_EQ(e, 0.125f);
}

TEST_F(ChannelTest, GridCutInfoFillsPositionsAndCount)
{
    Open(Kind::Grid3D, 70);
    robot->ReplyBytes(ChannelFrame(6, SixFloats(-2), 12));
    float first[3] = {}, second[3] = {};
    int n = 0;
    EXPECT_EQ(taGrid3DGetCutInfo(handle, first, second, &n), 0);
    EXPECT_EQ(first[0], -2);
    EXPECT_EQ(second[2], 3);
    EXPECT_EQ(n, 12);
}

TEST_F(ChannelTest, GridDebugEntriesAndInfo)
{
    Open(Kind::Grid3D, 71);
    robot->ReplyBytes(ChannelFrame(8, {}, 4));
    robot->ReplyBytes(ChannelFrame(9, "debug block"));
    int n = 0;
    EXPECT_EQ(taGrid3DGetNrDebugEntries(handle, &n), 0);
    EXPECT_EQ(n, 4);
    std::vector<char> buffer(TA_GRID3D_DEBUG_INFO_SIZE, '#');
    EXPECT_EQ(taGrid3DGetDebugInfo(handle, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data(), 12), "debug block#");
}

TEST_F(ChannelTest, GridDebugInfoFailsWhenEmptyOrLargerThanTheBuffer)
{
    Open(Kind::Grid3D, 72);
    robot->ReplyBytes(ChannelFrame(9));
    robot->ReplyBytes(ChannelFrame(9, std::string(TA_GRID3D_DEBUG_INFO_SIZE + 1, 'x')));
    std::vector<char> buffer(TA_GRID3D_DEBUG_INFO_SIZE, '#');
    EXPECT_EQ(taGrid3DGetDebugInfo(handle, buffer.data()), -1);
    EXPECT_EQ(taGrid3DGetDebugInfo(handle, buffer.data()), -1);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(taGrid3DEnable(handle), 0);
}

// --- failed exchanges -----------------------------------------------------------------

TEST_F(ChannelTest, ReplyForAnotherCommandFailsAndIsSkipped)
{
    Open(Kind::Grid3D, 80);
    robot->ReplyBytes(ChannelFrame(4, "stray payload"));
    EXPECT_EQ(taGrid3DDisable(handle), -1);
    EXPECT_EQ(taGrid3DDisable(handle), 0);
}

TEST_F(ChannelTest, SurplusPayloadOfACommandIsSkipped)
{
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
    bool closeAfter;
};

void PrintTo(const BrokenCase& value, std::ostream* out) { *out << value.name; }

class BrokenReplyTest : public ChannelTest, public testing::WithParamInterface<BrokenCase> {};

// A reply that leaves the stream out of step fails the call and closes the connection.
TEST_P(BrokenReplyTest, FailsAndLaterCallsFailToo)
{
    const BrokenCase& c = GetParam();
    Open(Kind::BubbleSheet, c.address);
    if (c.closeAfter)
        robot->ReplyBytesAndClose(c.reply);
    else
        robot->ReplyBytes(c.reply);
    float first[3] = {7, 7, 7}, second[3] = {7, 7, 7};
    EXPECT_EQ(taBubbleSheetGetCutPos(handle, first, second), -1);
    EXPECT_EQ(first[0], 7);
    ASSERT_TRUE(robot->WaitForClosed(1));
    EXPECT_EQ(taEnableBubbleSheet(handle), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenReplyTest,
    testing::Values(BrokenCase{82, "NoReply", "", true}, BrokenCase{83, "ShortHeader", ChannelHeader(5, 24).substr(0, 9), true},
                    BrokenCase{84, "WrongMagic", ChannelHeader(5, 0, 0, 0xDACD4369u), false},
                    BrokenCase{85, "PayloadStopsShort", ChannelHeader(5, 24) + SixFloats(1).substr(0, 10), true},
                    BrokenCase{86, "PayloadTooLongToSkip", ChannelHeader(5, 0x7FFFFFFF), false}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, ScopeStatusWhoseWordsDoNotArriveFails)
{
    Open(Kind::Scope, 87);
    robot->ReplyBytesAndClose(ChannelHeader(6, 8) + BigEndianInt(1));
    bool running = false;
    int count = 5;
    EXPECT_EQ(taGetScopeStatus(handle, &running, &count), -1);
    EXPECT_EQ(count, 5);
}

// --- handles --------------------------------------------------------------------------

struct HandleCase {
    const char* name;
    std::function<int(int)> call;
};

void PrintTo(const HandleCase& value, std::ostream* out) { *out << value.name; }

class RefusedHandleTest : public testing::TestWithParam<HandleCase> {};

TEST_P(RefusedHandleTest, MinusOneAndZeroAreRefused)
{
    EXPECT_EQ(GetParam().call(-1), -1);
    EXPECT_EQ(GetParam().call(0), -1);
    EXPECT_EQ(GetParam().call(0x7FFFFFF0), -1);
}

float gFloats[16];
int gInt;
bool gBool;
double gDoubles[64];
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

TEST_F(ChannelTest, AHandleOfAnotherChannelIsRefusedWithoutSending)
{
    Open(Kind::Scope, 90);
    EXPECT_EQ(taGrid3DEnable(handle), -1);
    EXPECT_EQ(taEnableBubbleSheet(handle), -1);
    EXPECT_EQ(taSetParameter(handle, "gain", 1), -1);
    EXPECT_EQ(taCloseDevice(handle), -1);
    EXPECT_TRUE(robot->Requests().empty());
    EXPECT_EQ(taStartScope(handle), 0);
}

TEST_F(ChannelTest, AnyOfTheThreeCloseNamesClosesOnceAndFreesTheHandle)
{
    Open(Kind::Scope, 91);
    EXPECT_EQ(taCloseGrid3D(handle), 0);
    EXPECT_EQ(taCloseScope(handle), -1);
    EXPECT_EQ(taStartScope(handle), -1);
    EXPECT_TRUE(robot->WaitForClosed(1));
    handle = -1;
}

TEST(ChannelOpen, FailedConnectReturnsMinusOne)
{
    // Nothing listens on this address.
    EXPECT_EQ(taOpenScope(Address(92).c_str()), -1);
    EXPECT_EQ(taOpenBubbleSheet(Address(92).c_str()), -1);
    EXPECT_EQ(taOpenGrid3D(Address(92).c_str()), -1);
    EXPECT_EQ(taOpenGrid3D(nullptr), -1);
}

TEST_F(ChannelTest, CloseWakesACallBlockedOnTheRobot)
{
    Open(Kind::Scope, 93);
    robot->StallThenReply("");
    std::thread caller([this] { EXPECT_EQ(taStartScope(handle), -1); });
    ASSERT_TRUE(robot->WaitForStall());
    EXPECT_EQ(taCloseScope(handle), 0);
    caller.join();
    robot->Release();
    handle = -1;
}

TEST_F(ChannelTest, CallsFromSeveralThreadsEachGetTheirOwnReply)
{
    Open(Kind::Scope, 94);
    robot->SetDefaultResponder([](const RecordedRequest& request) {
        ChannelRequest decoded = Decode(request);
        // Configure answers with a + b, so each caller can check its own reply.
        std::uint32_t sum = WordAt(decoded.payload, 0) + WordAt(decoded.payload, 4);
        return ChannelFrame(decoded.command, {}, sum);
    });
    std::vector<std::thread> threads;
    std::array<int, 4> failures{};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                if (taScopeConfigure(handle, t * 1000, i) != t * 1000 + i)
                    ++failures[static_cast<std::size_t>(t)];
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, (std::array<int, 4>{}));
}

} // namespace
