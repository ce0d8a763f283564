// Numbers on the wire do not follow the process locale.
#include "TalvexAPI2/TalvexAPI2.h"

#include "fake_robot/FakeRobot.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A locale whose decimal point is a comma: an installed one, else one built with
// localedef into a temporary folder. Empty when neither works.
std::string SetCommaLocale(const std::filesystem::path& folder) {
  // setlocale returns null and changes nothing when a locale is not installed, so the first name
  // that works is already in force on return.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;

  std::filesystem::create_directories(folder);
  const auto source = folder / "comma.def";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // localedef reads it.
  std::ofstream(source) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                           "grouping 3;3\nEND LC_NUMERIC\n";
  const std::string command =
      "localedef -c -i " + source.string() + " -f UTF-8 " + (folder / "xx_XX.UTF-8").string() + " >/dev/null 2>&1";
  [[maybe_unused]] int status = std::system(command.c_str());  // warnings give a non-zero status
  // Has to be set before the next setlocale, which finds the new locale through this path.
  setenv("LOCPATH", folder.c_str(), 1);
  if (std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr) return "xx_XX.UTF-8";
  return {};
}

TEST(LocaleTest, NumbersUseAPointWhateverTheLocale) {
  const auto folder = std::filesystem::temp_directory_path() / ("talvex2-locale-" + std::to_string(getpid()));
  const std::string locale = SetCommaLocale(folder);
  if (locale.empty()) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "no locale with a decimal comma can be made here";
  }
  // Proves that the C library now prints a comma; without this the test could pass with the locale
  // not in force.
  char check[16];
  std::snprintf(check, sizeof check, "%g", 0.5);
  ASSERT_STREQ(check, "0,5") << locale;

  fake::FakeRobot robot("127.0.12.22");
  ASSERT_TRUE(robot.Listening());
  // Replies are used in order: this one answers the set, the next the get. Its leading 0 is the
  // result code. A parser that followed the locale would stop at the point and read 1.5 as 1.
  robot.Reply("0");
  robot.Reply("0 1.5 2.25 -3.5");
  const int handle = taOpenDevice("127.0.12.22");
  ASSERT_GT(handle, 0);
  EXPECT_EQ(taSetParameter(handle, "gain", 0.5), 0);
  double out[3] = {};
  EXPECT_EQ(taGetParameter3(handle, "offset", out), 0);
  EXPECT_EQ(out[0], 1.5);
  EXPECT_EQ(out[1], 2.25);
  EXPECT_EQ(out[2], -3.5);
  ASSERT_TRUE(robot.WaitForRequests(2));
  EXPECT_EQ(robot.Requests().at(0).text, "set gain 0.5 ");
  EXPECT_EQ(taCloseDevice(handle), 0);

  // The locale belongs to the whole process, so it is put back for tests that run later.
  std::setlocale(LC_NUMERIC, "C");
  std::filesystem::remove_all(folder);
}

}  // namespace
