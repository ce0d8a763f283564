// Splitting and reading of robot announcements.
#include "Discovery.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

using talvex2::ParseAnnouncement;
using talvex2::SplitString;

namespace {

// One row of the table: the text and separator to split, and the pieces that must come out. The
// name becomes the test's suffix.
struct SplitCase {
  const char* name;
  const char* text;
  const char* separator;
  std::vector<std::string> pieces;
};

class SplitStringTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, AppendsThePiecesAndCountsThem) {
  // The vector starts with an element so that the test can tell appending from replacing. The
  // returned count covers the new pieces alone.
  std::vector<std::string> pieces = {"kept"};
  int count = SplitString(GetParam().text, GetParam().separator, pieces);
  EXPECT_EQ(count, static_cast<int>(GetParam().pieces.size()));
  std::vector<std::string> expected = {"kept"};
  expected.insert(expected.end(), GetParam().pieces.begin(), GetParam().pieces.end());
  EXPECT_EQ(pieces, expected);
}

// A separator closes the piece before it and does not open another at the end of the text, so ";;"
// gives two empty pieces, not three. An empty separator leaves the text whole, and an empty text
// gives no piece at all.
INSTANTIATE_TEST_SUITE_P(Cases, SplitStringTest,
                         testing::Values(SplitCase{"EmptyPieceBetweenSeparators", "a;b;;c", ";", {"a", "b", "", "c"}},
                                         SplitCase{"SeparatorAtTheEndAddsNoPiece", "a;b;", ";", {"a", "b"}},
                                         SplitCase{"EmptyText", "", ";", {}},
                                         SplitCase{"NoSeparator", "abc", ";", {"abc"}},
                                         SplitCase{"LeadingSeparator", ";a", ";", {"", "a"}},
                                         SplitCase{"OnlySeparators", ";;", ";", {"", ""}},
                                         SplitCase{"LongerSeparator", "a::b::c", "::", {"a", "b", "c"}},
                                         SplitCase{"EmptySeparator", "a;b", "", {"a;b"}}),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Each field drops as many characters as its key has: 5 for "name=", 7 for "serial=", 8 for
// "version=", 5 for "type=" and 3 for "id=".
TEST(Announcement, FieldsLoseTheirKeysByLengthOnly) {
  DeviceEntry entry{};
  ASSERT_TRUE(ParseAnnouncement("RoboticsDevice;name=arm1;serial=0042;version=1.2;type=HM;id=7", "10.0.0.5", entry));
  EXPECT_STREQ(entry.address, "10.0.0.5");
  EXPECT_STREQ(entry.name, "arm1");
  EXPECT_STREQ(entry.serial, "0042");
  EXPECT_STREQ(entry.version, "1.2");
  EXPECT_STREQ(entry.type, "HM");
  EXPECT_STREQ(entry.id, "7");

  // The keys are not compared; later fields are ignored.
  ASSERT_TRUE(ParseAnnouncement("RoboticsDevice;ABCDEx;1234567y;12345678z;QQQQQw;--=v;more;fields", "1.2.3.4", entry));
  EXPECT_STREQ(entry.name, "x");
  EXPECT_STREQ(entry.serial, "y");
  EXPECT_STREQ(entry.version, "z");
  EXPECT_STREQ(entry.type, "w");
  EXPECT_STREQ(entry.id, "v");
}

TEST(Announcement, PiecesNoLongerThanTheirKeyGiveEmptyFields) {
  DeviceEntry entry;
  // Filling the entry with 'x' shows that empty fields are really written. The empty piece between
  // the two semicolons still counts as the version, which keeps type and id in place.
  std::memset(&entry, 'x', sizeof entry);
  ASSERT_TRUE(ParseAnnouncement("RoboticsDevice;name=;ser;;type=;i", "1.2.3.4", entry));
  EXPECT_STREQ(entry.name, "");
  EXPECT_STREQ(entry.serial, "");
  EXPECT_STREQ(entry.version, "");
  EXPECT_STREQ(entry.type, "");
  EXPECT_STREQ(entry.id, "");
}

TEST(Announcement, LongValuesAreCutToTheField) {
  DeviceEntry entry{};
  std::string longValue(100, 'v');
  ASSERT_TRUE(
      ParseAnnouncement("RoboticsDevice;name=" + longValue + ";serial=1;version=2;type=3;id=4", "1.2.3.4", entry));
  // The last byte of the field is left for the NUL. The serial after it is read correctly, so
  // cutting one value does not affect the next.
  EXPECT_EQ(std::string(entry.name), longValue.substr(0, TA_DEVICE_FIELD_SIZE - 1));
  EXPECT_STREQ(entry.serial, "1");
}

// The first piece must match exactly, including case and blanks, and five fields must follow. The
// last text has only four, because its closing semicolon adds no piece.
TEST(Announcement, OtherTextsAreNotAnnouncements) {
  for (const char* text :
       {"RoboticDevice;name=a;serial=b;version=c;type=d;id=e", "RoboticsDevice;name=a;serial=b;version=c;type=d",
        "roboticsdevice;a;b;c;d;e", "", "RoboticsDevice", "RoboticsDevice ;name=a;serial=b;version=c;type=d;id=e",
        "RoboticsDevice;name=a;serial=b;version=c;type=d;"}) {
    DeviceEntry entry{};
    // The marker shows that a refused text leaves the address unwritten.
    entry.address[0] = '#';
    EXPECT_FALSE(ParseAnnouncement(text, "1.2.3.4", entry)) << text;
    EXPECT_EQ(entry.address[0], '#') << text;
  }
}

}  // namespace
