/*
 * Checks resolveSettingFile against a real directory tree and parseOutputLevel against a table of
 * strings. The fixture gives each test its own temporary root, where touch creates candidate files
 * and ini writes the setting; resolve then passes the display and common directories in search
 * order. The environment variable belongs to the whole process, so it is cleared before and after
 * each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TavenoLoad/Settings.h"

using namespace TavenoLoad;

namespace {

class ResolveSettingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavenoload-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, hence the writable string instead of a literal.
    root = mkdtemp(tmpl.data());
    unsetenv("TAVENOLOAD_TEST_FILE");
  }
  void TearDown() override {
    unsetenv("TAVENOLOAD_TEST_FILE");
    std::filesystem::remove_all(root);
  }
  void touch(const std::string& rel) {
    std::filesystem::path p = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  H3DUtil::INIFile ini(const std::string& value) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before INIFile reads it.
    std::ofstream(root + "/t.ini") << "[haptics device]\nstylus = " << value << "\n";
    return H3DUtil::INIFile(root + "/t.ini");
  }
  std::string resolve(const H3DUtil::INIFile& f) {
    return resolveSettingFile(f, "TAVENOLOAD_TEST_FILE", root + "/display/", root + "/common/", "haptics device",
                              "stylus");
  }
  std::string root;
};

TEST_F(ResolveSettingFile, EnvironmentWinsUncheckedAndUnchanged) {
  touch("display/s.x3d");
  setenv("TAVENOLOAD_TEST_FILE", "/no/such/file.x3d", 1);
  EXPECT_EQ(resolve(ini("s.x3d")), "/no/such/file.x3d");
}

TEST_F(ResolveSettingFile, FirstDirectoryBeforeTheSecond) {
  touch("display/s.x3d");
  touch("common/s.x3d");
  EXPECT_EQ(resolve(ini("s.x3d")), root + "/display/s.x3d");
}

TEST_F(ResolveSettingFile, SecondDirectoryWhenTheFirstLacksTheFile) {
  touch("common/s.x3d");
  EXPECT_EQ(resolve(ini("s.x3d")), root + "/common/s.x3d");
}

TEST_F(ResolveSettingFile, NowhereGivesEmpty) {
  EXPECT_EQ(resolve(ini("s.x3d")), "");
  EXPECT_EQ(resolve(H3DUtil::INIFile()), "");
}

TEST_F(ResolveSettingFile, AbsoluteIniValueIsStillAppended) {
  touch("abs/s.x3d");
  // The file exists at its absolute path, but the lookup tries root/display/ followed by that
  // whole path, then the same under common, and neither names a file.
  EXPECT_EQ(resolve(ini(root + "/abs/s.x3d")), "");
}

class OutputLevel : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(OutputLevel, ParsesSafely) { EXPECT_EQ(parseOutputLevel(GetParam().first), GetParam().second); }

// The twenty-digit values overflow even a 64-bit long, so they show clamping, while the last two
// are the int limits themselves. Names come from the index because test names cannot hold
// characters such as "-" or a space.
INSTANTIATE_TEST_SUITE_P(Cases, OutputLevel,
                         ::testing::Values(std::pair{"3", 3}, std::pair{" 4", 4}, std::pair{"2abc", 2},
                                           std::pair{"abc", 0}, std::pair{"", 0}, std::pair{"-1", -1},
                                           std::pair{"+5", 5}, std::pair{"99999999999999999999", INT_MAX},
                                           std::pair{"-99999999999999999999", INT_MIN},
                                           std::pair{"2147483647", INT_MAX}, std::pair{"-2147483648", INT_MIN}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
