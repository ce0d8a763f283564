// Encoding and decoding of variable records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/variable_set.h"

using sarvon::code_variable_set;
using sarvon::VariableSet;

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, as the payloads carry each 32-bit unit: 0x01020304 goes out as 01
// 02 03 04.
void put(Bytes& out, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

// Copies the bytes, because reading a float through a uint32_t pointer would break the aliasing
// rules. 1.0f gives 0x3F800000.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

Bytes encode(VariableSet& set, int capacity = 1516) {
  Bytes buffer(static_cast<size_t>(capacity));
  const int length = code_variable_set(1, set, buffer.data(), capacity);
  // A negative length would become a huge size in the resize below. The lone 0xEE is 238, above
  // the highest variable number, 80, so a failed encoding can't match a payload expected here.
  if (length < 0) return {0xEE};
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

// The set keeps a pointer to samples, so both live in the fixture and share its lifetime. One
// object is the starting point; tests that need two poses per record raise the count themselves.
struct Fixture : ::testing::Test {
  VariableSet set{};
  float samples[sarvon::kTrajectorySamples][7]{};
  void SetUp() override {
    set.object_count = 1;
    set.trajectory_samples = samples;
  }
  // Takes the payload by value, so the codec gets a mutable buffer of its own and the caller's
  // bytes stay as built. The result is the number of bytes consumed, or -1.
  int decode(Bytes payload) { return code_variable_set(0, set, payload.data(), static_cast<int>(payload.size())); }
};

using Encoding = Fixture;
using Decoding = Fixture;

// Record 44 has no units and takes one byte, record 1 takes a number and one unit: 1 + 1 + 4 = 6.
// The higher number goes first.
TEST_F(Encoding, StampAndAnnouncementGiveSixBytes) {
  set.time_stamp = 0x01020304;
  set.changed[1] = set.changed[44] = 1;
  EXPECT_EQ(encode(set), (Bytes{44, 1, 0x01, 0x02, 0x03, 0x04}));
}

TEST_F(Encoding, NothingFlaggedIsAnEmptyPayload) { EXPECT_EQ(encode(set), Bytes{}); }

TEST_F(Encoding, SplineNameIsPaddedToThirtyTwoUnits) {
  std::strcpy(set.spline_name, "abc");
  set.changed[46] = 1;
  // Each character becomes a whole unit, so its code sits in the last of four bytes. The name
  // fills 32 units whatever its length, which gives 1 + 32 * 4 = 129 bytes.
  Bytes expected{46, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0, 'c'};
  expected.resize(1 + 32 * 4, 0);
  EXPECT_EQ(encode(set), expected);
}

TEST_F(Encoding, TextureInterleavesObjectsThenTheWord) {
  set.object_count = 2;
  const float p0[3] = {1, 2, 3}, p1[3] = {4, 5, 6};
  std::memcpy(set.texture_point[0], p0, sizeof(p0));
  std::memcpy(set.texture_point[1], p1, sizeof(p1));
  set.texture_value[0] = 0.5f;
  set.texture_value[1] = 0.25f;
  set.texture_word = -2;
  set.changed[17] = 1;
  Bytes expected{17};
  // Each object sends its three coordinates and then its value, before the next object starts. The
  // shared word follows once, so the record is 1 + 4 * (2 * 4 + 1) = 37 bytes.
  for (float f : {1.f, 2.f, 3.f, 0.5f, 4.f, 5.f, 6.f, 0.25f}) put(expected, bits(f));
  put(expected, 0xFFFFFFFEu);  // the 16-bit integer, sign extended
  EXPECT_EQ(encode(set), expected);
}

// The flags are set in ascending order, but the payload must run 80, 19, 2. The small integer -1
// fills a whole unit as 0xFFFFFFFF.
TEST_F(Encoding, RecordsGoInDescendingOrderWithWidenedSmallTypes) {
  set.changed[2] = set.changed[19] = set.changed[80] = 1;
  set.indexing_mode = -1;
  set.vo_stiffness[0][0] = 1.0f;
  set.added_force[5] = -2.0f;
  const Bytes out = encode(set);
  Bytes expected{80};
  for (int i = 0; i < 5; ++i) put(expected, 0);
  put(expected, bits(-2.0f));
  expected.push_back(19);
  put(expected, 0xFFFFFFFFu);
  expected.push_back(2);
  put(expected, bits(1.0f));
  for (int i = 0; i < 5; ++i) put(expected, 0);
  EXPECT_EQ(out, expected);
}

// Encoding has a side effect here: sending variable 30 sets the received count from 7 back to 0,
// so a new request starts counting afresh.
TEST_F(Encoding, SampleCountResetsTheReceivedCount) {
  set.trajectory_samples_wanted = 12;
  set.trajectory_samples_received = 7;
  set.changed[30] = 1;
  Bytes expected{30};
  put(expected, 12);
  EXPECT_EQ(encode(set), expected);
  EXPECT_EQ(set.trajectory_samples_received, 0);
}

TEST_F(Encoding, OverflowFailsButPartialEncodingLeavesTheRestFlagged) {
  set.object_count = 2;
  for (int v = 1; v <= 80; ++v) set.changed[v] = 1;
  Bytes buffer(1516);
  // All 80 records for two objects don't fit in 1516 bytes. This call must leave the flags alone,
  // because the loop below still expects to find all 80 records to send.
  EXPECT_EQ(code_variable_set(1, set, buffer.data(), 1516), -1);

  int total_records = 0;
  // encode_fitting sends what fits and clears those flags, so repeated calls drain the set. Three
  // frames must be enough.
  for (int frame = 0; frame < 3 && sarvon::any_flagged(set); ++frame) {
    const int length = sarvon::encode_fitting(set, buffer.data(), 1516);
    ASSERT_GT(length, 0);
    ASSERT_LE(length, 1516);
    // Walk the records: descending, complete.
    int p = 0, previous = 81;
    while (p < length) {
      const int v = buffer[static_cast<size_t>(p)];
      EXPECT_LT(v, previous);
      previous = v;
      // A record is its number byte plus four bytes per unit. The 2 must agree with object_count
      // above, or the walk loses its place.
      p += 1 + 4 * sarvon::variable_unit_count(v, 2);
      ++total_records;
    }
    EXPECT_EQ(p, length);
  }
  EXPECT_FALSE(sarvon::any_flagged(set));
  EXPECT_EQ(total_records, 80);
}

// One number byte and five units make 21 bytes. The loop at the end checks that decoding flags
// variable 60 and leaves the other 79 flags clear.
TEST_F(Decoding, MouseRecordFillsItsFieldsAndOnlyItsFlag) {
  Bytes payload{60};
  put(payload, 1);
  put(payload, bits(0.25f));
  put(payload, bits(-0.5f));
  put(payload, 1);
  put(payload, 0);
  EXPECT_EQ(decode(payload), 21);
  EXPECT_EQ(set.mouse_mode, 1);
  EXPECT_FLOAT_EQ(set.mouse_x, 0.25f);
  EXPECT_FLOAT_EQ(set.mouse_y, -0.5f);
  EXPECT_EQ(set.mouse_left, 1);
  EXPECT_EQ(set.mouse_right, 0);
  for (int v = 1; v <= 80; ++v) EXPECT_EQ(set.changed[v], v == 60 ? 1 : 0) << v;
}

// The set starts with one object, so the count in record 52 must take effect before record 39 is
// read. Only then are 14 floats taken, seven per slot: float 7 opens the second pose.
TEST_F(Decoding, ObjectCountFromTheSamePayloadSpreadsPosesOverTwoSlots) {
  Bytes payload{52};
  put(payload, 2);
  payload.push_back(39);
  for (int i = 0; i < 14; ++i) put(payload, bits(static_cast<float>(i)));
  EXPECT_EQ(decode(payload), static_cast<int>(payload.size()));
  EXPECT_FLOAT_EQ(set.physical_pose[0][6], 6.0f);
  EXPECT_FLOAT_EQ(set.physical_pose[1][0], 7.0f);
  EXPECT_FLOAT_EQ(set.physical_pose[1][6], 13.0f);
}

TEST_F(Decoding, ObjectCountIsBoundedWhateverThePeerSends) {
  for (int32_t count : {1000, -5, 0, 3}) {
    SCOPED_TRACE(count);
    VariableSet fresh{};
    // Clears what the previous count left behind. This also wipes the sample pointer and the
    // object count, so both are set again.
    set = fresh;
    set.trajectory_samples = samples;
    set.object_count = 1;
    Bytes payload{52};
    put(payload, static_cast<uint32_t>(count));
    payload.push_back(14);
    // The count is held between 1 and 2: 1000 and 3 give 2, while -5 and 0 give 1. The payload
    // carries poses for exactly that many, so it is consumed to its end only if the decoder uses
    // the bounded count.
    const int expected_objects = count >= 2 ? 2 : 1;
    for (int i = 0; i < 7 * expected_objects; ++i) put(payload, bits(1.0f));
    EXPECT_EQ(decode(payload), static_cast<int>(payload.size()));
    EXPECT_EQ(sarvon::coded_object_count(set), expected_objects);
  }
}

// Only the low bits count: 0xFFFFFF09 keeps its low byte, 9, and 0x00018001 its low 16 bits,
// 0x8001, which is -32767 as a signed value.
TEST_F(Decoding, SmallTypesAreCutBackToTheirWidth) {
  Bytes payload{24};
  put(payload, 0xFFFFFF09u);
  payload.push_back(22);
  put(payload, 0x00018001u);
  EXPECT_EQ(decode(payload), 10);
  EXPECT_EQ(set.command_type, 9);
  EXPECT_EQ(set.buttons, static_cast<int16_t>(0x8001));
}

TEST_F(Decoding, OnlyTheFirstEightyRecordsAreRead) {
  Bytes payload;
  for (int i = 1; i <= 81; ++i) {
    payload.push_back(21);
    put(payload, static_cast<uint32_t>(i));
  }
  // Each record takes five bytes, so 400 of the 405 are consumed. The stored value is 80, not 81,
  // which shows that the last record was left unread.
  EXPECT_EQ(decode(payload), 80 * 5);
  EXPECT_EQ(set.hardware_failure, 80);
}

TEST_F(Decoding, LaterRecordOfTheSameVariableWins) {
  Bytes payload{54};
  put(payload, 1);
  payload.push_back(54);
  put(payload, 2);
  EXPECT_EQ(decode(payload), 10);
  EXPECT_EQ(set.status, 2);
}

TEST_F(Decoding, TrajectorySamplesAreStoredByIndexAndStrayIndicesDropped) {
  Bytes payload{29};
  put(payload, 5);
  for (int i = 0; i < 7; ++i) put(payload, bits(static_cast<float>(i + 1)));
  EXPECT_EQ(decode(payload), 33);
  EXPECT_FLOAT_EQ(samples[5][6], 7.0f);
  // The received count becomes the stored index plus one, here 5 + 1, though only one sample came.
  EXPECT_EQ(set.trajectory_samples_received, 6);

  // A stray index is no error: the record is consumed in full, 1 + 8 * 4 = 33 bytes, but the
  // received count stays at 6.
  for (int32_t index : {3000, -1}) {
    Bytes stray{29};
    put(stray, static_cast<uint32_t>(index));
    for (int i = 0; i < 7; ++i) put(stray, bits(99.0f));
    EXPECT_EQ(decode(stray), 33);
    EXPECT_EQ(set.trajectory_samples_received, 6);
  }
}

// Malformed payloads: the result, which flags end up set, and what must stay.
struct Malformed {
  const char* name;
  Bytes payload;
  std::vector<int> flagged;
};

// Builds head bytes, then whole units, then loose tail bytes. A short tail cuts a unit in the
// middle: {14}, six words and {0, 0} give a pose whose seventh float is two bytes short.
Bytes with_words(Bytes head, std::vector<uint32_t> words, Bytes tail = {}) {
  for (uint32_t w : words) put(head, w);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class DecodingRejects : public Fixture, public ::testing::WithParamInterface<Malformed> {};

TEST_P(DecodingRejects, FailsAndKeepsOnlyCompleteRecords) {
  // These values mark what must survive. They are compared only when the matching flag stayed
  // clear, since a completed record may replace them. A failed decode still keeps the records that
  // were complete before the bad one.
  set.status = 77;
  set.pose[0][0] = 0.5f;
  EXPECT_EQ(decode(GetParam().payload), -1);
  for (int v = 1; v <= 80; ++v) {
    const bool expected =
        std::find(GetParam().flagged.begin(), GetParam().flagged.end(), v) != GetParam().flagged.end();
    EXPECT_EQ(set.changed[v] != 0, expected) << "variable " << v;
  }
  if (set.changed[54] == 0) {
    EXPECT_EQ(set.status, 77);
  }
  if (set.changed[14] == 0) {
    EXPECT_FLOAT_EQ(set.pose[0][0], 0.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodingRejects,
    ::testing::Values(
        Malformed{"VariableZero", {0, 0, 0, 0, 1}, {}}, Malformed{"Variable81", {81, 0, 0, 0, 1}, {}},
        Malformed{"Variable255", {255}, {}}, Malformed{"TruncatedStatus", {54, 0, 0, 1}, {}},
        Malformed{"StatusWithoutUnits", {54}, {}}, Malformed{"GoodRecordThenZero", with_words({21}, {3}, {0}), {21}},
        Malformed{
            "GoodRecordThenTruncatedPose", with_words({21}, {3}, with_words({14}, {1, 2, 3, 4, 5, 6}, {0, 0})), {21}},
        Malformed{"SecondObjectMissing", with_words({52}, {2}, with_words({14}, {1, 2, 3, 4, 5, 6, 7})), {52}},
        Malformed{"TruncatedSample", with_words({29}, {1, 2, 3}), {}},
        Malformed{"TruncatedStatusAfterEvent", with_words({57, 54}, {}, {0, 1}), {57}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodecArguments, NullBufferAndBadDirectionFail) {
  VariableSet set{};
  uint8_t byte = 1;
  EXPECT_EQ(code_variable_set(1, set, nullptr, 10), -1);
  EXPECT_EQ(code_variable_set(0, set, nullptr, 10), -1);
  EXPECT_EQ(code_variable_set(2, set, &byte, 1), -1);
  // An empty payload is valid and consumes nothing, so it gives 0 and not the error result.
  EXPECT_EQ(code_variable_set(0, set, &byte, 0), 0);
}

TEST(CodecRoundTrip, EveryVariableSurvivesEncodeThenDecode) {
  VariableSet out{};
  out.object_count = 2;
  float samples[sarvon::kTrajectorySamples][7]{};
  // Fill every value field with a distinct pattern through the raw bytes.
  auto* raw = reinterpret_cast<uint8_t*>(&out);
  // Stops before the sample pointer, which must not be filled with pattern bytes. The pattern also
  // overwrites the object count, so that is set again below.
  for (size_t i = 0; i < offsetof(VariableSet, trajectory_samples); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  // Keep floats finite so they compare, and the count meaningful.
  for (auto& pose : out.pose)
    for (float& f : pose) f = 0.125f;
  out.object_count = 2;
  Bytes buffer(4096);
  for (int v = 1; v <= 80; ++v) {
    // Variable 29 carries a sample index and works through the sample pointer, which is null in
    // out.
    if (v == 29) continue;
    VariableSet in{};
    in.object_count = 2;
    in.trajectory_samples = samples;
    // Works on a copy, because encoding changes the set: it clears flags, and variable 30 also
    // resets the received count.
    VariableSet one = out;
    std::memset(one.changed, 0, sizeof(one.changed));
    one.changed[v] = 1;
    const int length = code_variable_set(1, one, buffer.data(), 4096);
    ASSERT_GT(length, 0) << v;
    EXPECT_EQ(length, 1 + 4 * sarvon::variable_unit_count(v, 2)) << v;
    EXPECT_EQ(code_variable_set(0, in, buffer.data(), length), length) << v;
    EXPECT_EQ(in.changed[v], 1);
    Bytes again(4096);
    in.changed[v] = 1;
    EXPECT_EQ(code_variable_set(1, in, again.data(), 4096), length) << v;
    // Compares encoded bytes and not fields, since the pattern may form a NaN, which never equals
    // itself.
    EXPECT_EQ(0, std::memcmp(buffer.data(), again.data(), static_cast<size_t>(length))) << v;
  }
}

}  // namespace
