// Report lengths from report descriptors, item by item.
#include "report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Short items of the descriptor language, written from the item table.
Bytes reportSize(std::uint8_t bits) { return {0x75, bits}; }
Bytes reportCount(std::uint8_t count) { return {0x95, count}; }
// Two data bytes, low byte first: 1000 becomes 0xE8, 0x03. Needed for counts above 255.
Bytes reportCount16(std::uint16_t count) {
  return {0x96, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
}
Bytes reportId(std::uint8_t id) { return {0x85, id}; }
// These constants must stay above kCases, which copies them while it is initialised;
// initialisation follows the order of definition within the file.
const Bytes kInput = {0x81, 0x02}, kOutput = {0x91, 0x02}, kFeature = {0xB1, 0x02};
const Bytes kPush = {0xA4}, kPop = {0xB4};
const Bytes kVendorPage = {0x06, 0x00, 0xFF}, kUsage = {0x09, 0x01};
const Bytes kCollection = {0xA1, 0x01}, kEndCollection = {0xC0};

Bytes join(std::initializer_list<Bytes> items) {
  Bytes out;
  for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// The expected sizes are in bytes and leave out the identifier byte, as parseReportDescriptor
// returns them.
struct Case {
  std::string name;
  Bytes descriptor;
  std::size_t input, output;
  bool numbered;
};

// GoogleTest finds this by argument-dependent lookup, so it must share Case's namespace. Failures
// then show the case name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReportDescriptor : public ::testing::TestWithParam<Case> {};

TEST_P(ReportDescriptor, GivesTheLargestReportOfEachDirection) {
  const Case& c = GetParam();
  const hid::ReportSizes sizes = hid::parseReportDescriptor(c.descriptor.data(), c.descriptor.size());
  EXPECT_EQ(sizes.input, c.input);
  EXPECT_EQ(sizes.output, c.output);
  EXPECT_EQ(sizes.numbered, c.numbered);
}

// Expected sizes follow from size times count. In FieldsOfOneReportAddUp, 1*3 + 5*1 + 16*2 = 40
// bits, which is 5 bytes. In PopRestoresWhatPushSaved the output takes 16*10 = 160 bits, or 20
// bytes, and the pop brings back 8*4 = 32 bits, or 4 bytes, for the input.
// NumberedReportsTakeTheLargest keeps identifiers apart, so its inputs of 4 and 20 bytes give 20
// and not 24. The huge case adds its input twice to show that the sum is capped as well as each
// field.
const Case kCases[] = {
    {"Empty", {}, 0, 0, false},
    {"VendorInOut64",
     join({kVendorPage, kUsage, kCollection, reportSize(8), reportCount(64), kInput, kUsage, reportCount(64), kOutput,
           kEndCollection}),
     64, 64, false},
    {"FieldsOfOneReportAddUp",
     join({reportSize(1), reportCount(3), kInput, reportSize(5), reportCount(1), kInput, reportSize(16), reportCount(2),
           kInput}),
     5, 0, false},
    {"BitsRoundUpToBytes", join({reportSize(1), reportCount(12), kInput}), 2, 0, false},
    {"NumberedReportsTakeTheLargest",
     join({reportId(1), reportSize(8), reportCount(4), kInput, reportId(2), reportCount(20), kInput, reportId(3),
           reportCount(7), kOutput}),
     20, 7, true},
    {"FeatureReportsDoNotCount", join({reportSize(8), reportCount(9), kFeature}), 0, 0, false},
    {"FourByteData", join({{0x77, 8, 0, 0, 0}, {0x97, 3, 0, 0, 0}, kInput}), 3, 0, false},
    {"LongItemsAreSkipped", join({reportSize(8), {0xFE, 2, 0x10, 0x95, 0x40}, reportCount(2), kInput}), 2, 0, false},
    {"PopRestoresWhatPushSaved",
     join({reportSize(8), reportCount(4), kPush, reportSize(16), reportCount(10), kOutput, kPop, kInput}), 4, 20,
     false},
    {"PopWithoutPushChangesNothing", join({reportSize(8), reportCount(3), kPop, kInput}), 3, 0, false},
    {"ItemCutOffAtTheEndIsIgnored", join({reportSize(8), reportCount(6), kInput, {0x96, 0x10}}), 6, 0, false},
    {"LongItemCutOffAtTheEnd", join({reportSize(8), reportCount(1), kInput, {0xFE, 40, 0x10, 1}}), 1, 0, false},
    {"HugeReportsStopAtTheLengthField",
     join({{0x77, 0xFF, 0xFF, 0xFF, 0xFF},
           {0x97, 0xFF, 0xFF, 0xFF, 0xFF},
           kInput,
           kInput,
           reportSize(8),
           reportCount16(1000),
           kOutput}),
     hid::kMaxReportBytes, 1000, false},
};

// The names become part of the test names, so each must be unique and contain just letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Items, ReportDescriptor, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(ReportDescriptorBounds, ReadsNothingBeyondTheGivenLength) {
  // A descriptor whose last item claims more data than the buffer holds: the parser is
  // handed only the first bytes of a larger buffer, whose rest would change the result.
  const Bytes whole = join({reportSize(8), reportCount(2), kInput, reportCount(50), kInput});
  // The array has 10 bytes and would give 2 + 50 = 52 as a whole. The first 7 end on the prefix of
  // the second count, whose data byte is cut off, so parsing stops with the 16 bits, or 2 bytes,
  // booked before it.
  const hid::ReportSizes sizes = hid::parseReportDescriptor(whole.data(), whole.size() - 3);
  EXPECT_EQ(sizes.input, 2u);
}

}  // namespace
