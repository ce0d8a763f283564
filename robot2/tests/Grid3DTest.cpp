// The exported voxel-grid commands against the fake robot.
#include "ChannelFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

using namespace channeltest;

namespace {

// --- requests on the wire -------------------------------------------------------------

const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -2, 3, 1};

// Writes the sixteen floats in index order, so 0.5, -2 and 3 land at byte offsets 48, 52 and 56. A
// transposed send would put them at 12, 28 and 44 and fail the comparison.
std::string MatrixPayload() {
  std::string out;
  for (float value : kMatrix) out += BigEndianFloat(value);
  return out;
}

// The arguments differ from each other, so a swapped pair shows up in the payload. Whole numbers
// also catch a wrong type: 1 sent as a float is 3F800000, while 7 sent as an int is 00000007. The
// tool info string travels as its nine characters with no terminating NUL, and an empty string is
// still sent, as a bare header.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    testing::Values(RequestCase{18, "Grid3DConfigure", Kind::Grid3D,
                                [](int h) { return taGrid3DConfigure(h, 1, 2, 3, 4, 5, 6.5f, 7, 8, -9); }, 2,
                                BigEndianFloat(1) + BigEndianFloat(2) + BigEndianFloat(3) + BigEndianFloat(4) +
                                    BigEndianFloat(5) + BigEndianFloat(6.5f) + BigEndianInt(7) + BigEndianInt(8) +
                                    BigEndianInt(-9),
                                0},
                    RequestCase{19, "Grid3DTransformInArrayOrder", Kind::Grid3D,
                                [](int h) { return taGrid3DTransform(h, kMatrix); }, 3, MatrixPayload(), 0},
                    RequestCase{20, "Grid3DEnable", Kind::Grid3D, [](int h) { return taGrid3DEnable(h); }, 4, "", 0},
                    RequestCase{21, "Grid3DDisable", Kind::Grid3D, [](int h) { return taGrid3DDisable(h); }, 5, "", 0},
                    RequestCase{22, "Grid3DSetToolInfo", Kind::Grid3D,
                                [](int h) { return taGrid3DSetToolInfo(h, 3, -4, 2.5f); }, 7,
                                BigEndianInt(3) + BigEndianInt(-4) + BigEndianFloat(2.5f), 0},
                    RequestCase{23, "Grid3DSetToolInfoString", Kind::Grid3D,
                                [](int h) { return taGrid3DSetToolInfoString(h, "drill 4mm"); }, 10, "drill 4mm", 0},
                    RequestCase{24, "Grid3DSetToolInfoEmptyString", Kind::Grid3D,
                                [](int h) { return taGrid3DSetToolInfoString(h, ""); }, 10, "", 0}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// The size arguments 1 to 6 go out as 1, 3, 5, 2, 4, 6. The length word says 100 although 124
// bytes follow the header; Grid3DFrameFormat adds those 24 for command 0, otherwise the fake robot
// would take the last 24 data bytes for the start of another request.
TEST_F(ChannelTest, SetVoxelsSendsSizesInTheirOrderAndLengthOfDataAlone) {
  Open(Kind::Grid3D, 31);
  std::string data(100, '\0');
  // The bytes run from 200 down to 101: none is zero and many have the top bit set, so a copy that
  // stops at a NUL or changes the sign bit would be noticed.
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(200 - i);
  EXPECT_EQ(taGrid3DSetVoxels(handle, 1, 2, 3, 4, 5, 6, data.data(), 100), 0);
  ChannelRequest request = Request(0);
  EXPECT_EQ(request.command, 0u);
  EXPECT_EQ(request.length, 100u);
  std::string sizes;
  for (int value : {1, 3, 5, 2, 4, 6}) sizes += BigEndianInt(value);
  EXPECT_EQ(request.payload, sizes + data);
}

// Density values are the exception to the big-endian grid payloads: 0.5f, which is 3F000000, must
// arrive as 00 00 00 3F. The three sizes are not part of the payload.
TEST_F(ChannelTest, SetDensitySendsLittleEndianValues) {
  Open(Kind::Grid3D, 32);
  // The sizes 1, 2 and 3 call for 1 * 2 * 3 = 6 values, hence 24 bytes.
  std::vector<float> density = {0.5f, 1, -3.25f, 8, 16, 1e-3f};
  EXPECT_EQ(taGrid3DSetDensity(handle, 1, 2, 3, density.data()), 0);
  ChannelRequest request = Request(0);
  EXPECT_EQ(request.command, 1u);
  ASSERT_EQ(request.length, 24u);
  // Must stop the test on a mismatch, because LittleEndianWordAt reads four bytes at the given
  // offset without checking the end.
  ASSERT_EQ(request.payload.size(), 24u);
  for (std::size_t i = 0; i < density.size(); ++i)
    EXPECT_EQ(LittleEndianWordAt(request.payload, i * 4), std::bit_cast<std::uint32_t>(density[i])) << i;
}

TEST_F(ChannelTest, SizesOutOfRangeAreRefusedWithoutSending) {
  Open(Kind::Grid3D, 33);
  float density[1] = {};
  EXPECT_EQ(taGrid3DSetDensity(handle, -1, 2, 3, density), -1);
  // The product is 10^15 values, far more than a 32-bit length word can express, and the array
  // holds just one; the call has to refuse before it reads the data.
  EXPECT_EQ(taGrid3DSetDensity(handle, 100000, 100000, 100000, density), -1);
  EXPECT_EQ(taGrid3DSetVoxels(handle, 1, 2, 3, 4, 5, 6, density, -5), -1);
  EXPECT_EQ(taGrid3DSetVoxels(handle, 1, 2, 3, 4, 5, 6, nullptr, 10), -1);
  EXPECT_EQ(taGrid3DTransform(handle, nullptr), -1);
  EXPECT_TRUE(robot->Requests().empty());
  // A refused call leaves the handle usable.
  EXPECT_EQ(taGrid3DEnable(handle), 0);
}

// --- replies --------------------------------------------------------------------------

TEST_F(ChannelTest, GridCutInfoFillsPositionsAndCount) {
  Open(Kind::Grid3D, 70);
  // The six floats rise from -2 to 3: the first three fill one array, the last three the other.
  // The count 12 comes from the value word of the header, not from the payload.
  robot->ReplyBytes(ChannelFrame(6, SixFloats(-2), 12));
  float first[3] = {}, second[3] = {};
  int n = 0;
  EXPECT_EQ(taGrid3DGetCutInfo(handle, first, second, &n), 0);
  EXPECT_EQ(first[0], -2);
  EXPECT_EQ(second[2], 3);
  EXPECT_EQ(n, 12);
}

TEST_F(ChannelTest, GridDebugEntriesAndInfo) {
  Open(Kind::Grid3D, 71);
  robot->ReplyBytes(ChannelFrame(8, {}, 4));
  robot->ReplyBytes(ChannelFrame(9, "debug block"));
  int n = 0;
  EXPECT_EQ(taGrid3DGetNrDebugEntries(handle, &n), 0);
  EXPECT_EQ(n, 4);
  // The filler shows where writing stops: the text has 11 characters and the twelfth is still '#',
  // so no NUL is added and the caller can't treat the buffer as a C string.
  std::vector<char> buffer(TA_GRID3D_DEBUG_INFO_SIZE, '#');
  EXPECT_EQ(taGrid3DGetDebugInfo(handle, buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.data(), 12), "debug block#");
}

// An empty reply counts as a failure, and so does one that is a single byte too long; neither may
// touch the buffer.
TEST_F(ChannelTest, GridDebugInfoFailsWhenEmptyOrLargerThanTheBuffer) {
  Open(Kind::Grid3D, 72);
  robot->ReplyBytes(ChannelFrame(9));
  robot->ReplyBytes(ChannelFrame(9, std::string(TA_GRID3D_DEBUG_INFO_SIZE + 1, 'x')));
  std::vector<char> buffer(TA_GRID3D_DEBUG_INFO_SIZE, '#');
  EXPECT_EQ(taGrid3DGetDebugInfo(handle, buffer.data()), -1);
  EXPECT_EQ(taGrid3DGetDebugInfo(handle, buffer.data()), -1);
  EXPECT_EQ(buffer[0], '#');
  // Fails if bytes of the oversized payload were left over and taken for the next reply header.
  EXPECT_EQ(taGrid3DEnable(handle), 0);
}

}  // namespace
