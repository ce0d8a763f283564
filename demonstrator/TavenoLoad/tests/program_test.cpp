// TavenoLoad run as a process with a controlled environment, without a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The child process gets no DISPLAY variable, so a run that gets past loading ends with this line
// when the window is to be opened.
const std::string no_display = "Cannot open the X display \"\": there is no display to open the window on\n";
const std::string scene_x3d = "<X3D><Scene><Viewpoint DEF='vp1'/><Shape><Box/></Shape></Scene></X3D>\n";
const std::string device_x3d = "<X3D><Scene><DeviceInfo><AnyDevice/></DeviceInfo></Scene></X3D>\n";
// Both elements are left open, so the XML parser fails on this text.
const std::string broken_x3d = "<X3D><Scene>\n";

// Gives each test its own temporary directory, in which the settings, scene files and working
// directory are laid out before the program is started as a child process.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavenoload-run-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl, and it
    // returns the path of the new directory.
    dir = mkdtemp(tmpl.data());
    write("work/a.x3d", scene_x3d);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& rel) const { return dir + "/" + rel; }
  // Creates missing parent directories first, since an ofstream does not. The temporary stream is
  // closed at the end of its statement, so the content is on disk before a run starts.
  std::string write(const std::string& rel, const std::string& content) const {
    fs::path p = path(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p.string();
  }
  // Runs the program in dir/work with exactly `env` as its environment.
  testsupport::RunResult run(std::vector<std::string> args, Env env = {}) const {
    testsupport::ChildProcess::Options o;
    // The first element is the program itself; the test's arguments follow it.
    o.argv = {TAVENOLOAD_PROGRAM};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::move(env);
    // Makes "a.x3d" resolve to the scene written in SetUp, and work/tavenoload.ini the settings
    // file when HOMEPATH is not set.
    o.cwd = path("work");
    return testsupport::run(o);
  }

  std::string dir;
};

// The argument check comes before the window is opened, so the missing display is not mentioned.
TEST_F(Loader, NoFileArgument) {
  auto r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Specify x3d file as parameter\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Loader, OnlyDashArgumentsAreEachReportedThenNoFile) {
  auto r = run({"-a", "--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown argument '-a'\nUnknown argument '--help'\nSpecify x3d file as parameter\n");
}

TEST_F(Loader, UnknownArgumentIsReportedAndTheFileStillLoads) {
  auto r = run({"-v", "a.x3d"});
  EXPECT_EQ(r.status, 1);  // no display for the window
  // The exact text shows that the unknown argument neither stops the run nor is taken as a file.
  EXPECT_EQ(r.err, "Unknown argument '-v'\nLoading a.x3d\n" + no_display);
}

TEST_F(Loader, TwoFilesLoadInOrderAndAMissingSecondEndsWithStatusOne) {
  auto r = run({"a.x3d", "missing.x3d"});
  EXPECT_EQ(r.status, 1);
  // The missing file is met before the window is opened, so the display message must not follow.
  EXPECT_EQ(r.err, "Loading a.x3d\nLoading missing.x3d\nCould not open file \"missing.x3d\"\n");
}

TEST_F(Loader, MalformedSceneFileEndsWithStatusOne) {
  write("work/bad.x3d", broken_x3d);
  auto r = run({"bad.x3d", "a.x3d"});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 matches only at the start of the text, so 0 means that the output begins
  // with this prefix. The parser's details after the colon are left open.
  EXPECT_EQ(r.err.rfind("Loading bad.x3d\nbad.x3d:", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": malformed XML"), std::string::npos) << r.err;
  // The first failure ends the loading loop, so the valid second file is not even announced.
  EXPECT_EQ(r.err.find("Loading a.x3d"), std::string::npos);
}

struct BoolEnvCase {
  const char* variable;
  const char* value;
};

class BadBooleanEnvironment : public Loader, public ::testing::WithParamInterface<BoolEnvCase> {};

TEST_P(BadBooleanEnvironment, MessageWithItsExactSpacing) {
  // The variables are read before the arguments are checked, so a run without files is enough to
  // see the message.
  auto r = run({}, {{GetParam().variable, GetParam().value}});
  EXPECT_EQ(r.status, 1);
  // The space after "FALSE." belongs to the program's message and has to be kept.
  EXPECT_EQ(r.err, std::string("Invalid value \"") + GetParam().value + "\" on environment variable " +
                       GetParam().variable + ". Must be TRUE or FALSE. \nSpecify x3d file as parameter\n");
}

// An empty value counts as set and is reported too. "true" and "False" fail because the comparison
// is case-sensitive.
INSTANTIATE_TEST_SUITE_P(Cases, BadBooleanEnvironment,
                         ::testing::Values(BoolEnvCase{"H3D_FULLSCREEN", "true"}, BoolEnvCase{"H3D_FULLSCREEN", ""},
                                           BoolEnvCase{"H3D_MIRRORED", "yes"}, BoolEnvCase{"H3D_MIRRORED", "False"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Loader, ExactBooleanEnvironmentValuesAreAccepted) {
  auto r = run({}, {{"H3D_FULLSCREEN", "TRUE"}, {"H3D_MIRRORED", "FALSE"}});
  // Only the complaint about the missing file is left, so both values were taken without a
  // message.
  EXPECT_EQ(r.err, "Specify x3d file as parameter\n");
}

TEST_F(Loader, ConsoleStreamFromTheEnvironment) {
  auto r = run({}, {{"H3D_CONSOLE_OSTREAM", "cout"}});
  EXPECT_EQ(r.out, "Specify x3d file as parameter\n");
  // Nothing may remain on the error stream once the console is moved to standard output.
  EXPECT_EQ(r.err, "");
}

TEST_F(Loader, ConsoleStreamFromTheIniFileAndTheEnvironmentWins) {
  write("work/tavenoload.ini", "[console]\nostream = cout\n");
  auto from_ini = run({});
  EXPECT_EQ(from_ini.out, "Specify x3d file as parameter\n");
  // The ini file still says cout here, so output on the error stream shows that the variable was
  // preferred.
  auto env_wins = run({}, {{"H3D_CONSOLE_OSTREAM", "cerr"}});
  EXPECT_EQ(env_wins.err, "Specify x3d file as parameter\n");
  EXPECT_EQ(env_wins.out, "");
}

TEST_F(Loader, BadConsoleStreamNameKeepsThePreviousStream) {
  auto r = run({}, {{"H3D_CONSOLE_OSTREAM", "clog"}});
  EXPECT_EQ(r.status, 1);
  // Both the complaint itself and the later message arrive on the error stream, which the console
  // was using before.
  EXPECT_EQ(r.err,
            "Invalid value \"clog\" on ostream variable. Must be cerr or cout.\nSpecify x3d file as parameter\n");
}

TEST_F(Loader, ConsoleLevelAndTimeFromTheIniFile) {
  write("work/tavenoload.ini", "[console]\nshow_level = true\nshow_time = true\n");
  auto r = run({});
  // Searches for the part after the time, whose value differs from run to run. The opening bracket
  // is checked separately.
  EXPECT_NE(r.err.find("] [L4] Specify x3d file as parameter\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err[0], '[');
}

struct LevelCase {
  const char* level;
  bool loading_shown;  // the level 3 message
  bool error_shown;    // the level 4 message
};

class OutputLevelSetting : public Loader, public ::testing::WithParamInterface<LevelCase> {};

// The loading message has level 3 and the display error level 4, so which of them appear shows the
// level in force.
TEST_P(OutputLevelSetting, FiltersMessagesAndParsesSafely) {
  write("work/tavenoload.ini", std::string("[console]\noutput_level = ") + GetParam().level + "\n");
  auto r = run({"a.x3d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("Loading a.x3d") != std::string::npos, GetParam().loading_shown) << r.err;
  EXPECT_EQ(r.err.find("Cannot open the X display") != std::string::npos, GetParam().error_shown) << r.err;
}

// Level 4 hides the loading line and level 5 hides both. The 20-digit number is held at the
// largest int and hides both as well; its negative is held at the smallest and shows both.
INSTANTIATE_TEST_SUITE_P(Cases, OutputLevelSetting,
                         ::testing::Values(LevelCase{"3", true, true}, LevelCase{"4", false, true},
                                           LevelCase{"5", false, false}, LevelCase{"abc", true, true},
                                           LevelCase{"99999999999999999999", false, false},
                                           LevelCase{"-99999999999999999999", true, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Text without digits becomes level 0, not the default of 3. Only a level 1 line can tell the two
// apart, since the level 3 and 4 messages appear either way.
TEST_F(Loader, OutputLevelThatIsNoNumberShowsEverything) {
  write("work/tavenoload.ini", "[console]\noutput_level = many\n");
  auto r = run({"a.x3d"});
  EXPECT_NE(r.err.find("Bound Viewpoint \"vp1\""), std::string::npos) << r.err;  // a level 1 line
}

// Each candidate settings file names a different console stream; the invalid
// name in the message tells which file was read.
class SettingsFileLookup : public Loader {
 protected:
  void SetUp() override {
    // Has to run first, because it creates the directory that the two settings files are written
    // into.
    Loader::SetUp();
    write("home/tavenoload.ini", "[console]\nostream = from-home\n");
    write("root/settings/tavenoload.ini", "[console]\nostream = from-root\n");
  }
  // Runs without a file argument and returns the stream name quoted in the error, or "none" when
  // no settings file supplied one.
  std::string readFrom(const Env& env) {
    auto r = run({}, env);
    auto start = r.err.find("Invalid value \"");
    if (start == std::string::npos) return "none";
    // Skips the 15 characters of the searched text, up to and including the quote, so start points
    // at the name itself.
    start += 15;
    return r.err.substr(start, r.err.find('"', start) - start);
  }
};

TEST_F(SettingsFileLookup, HomePathFirst) {
  write("work/tavenoload.ini", "[console]\nostream = from-cwd\n");
  // All three candidate files exist, so the answer shows the order of preference and not just what
  // was available.
  EXPECT_EQ(readFrom({{"HOMEPATH", path("home")}, {"H3D_ROOT", path("root")}}), "from-home");
}

TEST_F(SettingsFileLookup, HomePathWithoutTheFileFallsToTheRootNotTheWorkingDirectory) {
  write("work/tavenoload.ini", "[console]\nostream = from-cwd\n");
  // HOMEPATH names a directory that does not exist. The file in the working directory is present
  // as a decoy and must not be read.
  EXPECT_EQ(readFrom({{"HOMEPATH", path("work/nothing")}, {"H3D_ROOT", path("root")}}), "from-root");
}

TEST_F(SettingsFileLookup, WorkingDirectoryWithoutHomePath) {
  write("work/tavenoload.ini", "[console]\nostream = from-cwd\n");
  EXPECT_EQ(readFrom({{"H3D_ROOT", path("root")}}), "from-cwd");
}

TEST_F(SettingsFileLookup, RootSettingsLast) {
  // No work/tavenoload.ini is written here, so the working directory fails and the root's file is
  // used.
  EXPECT_EQ(readFrom({{"H3D_ROOT", path("root")}}), "from-root");
  // With H3D_ROOT unset the root is empty and the path becomes absolute; the test expects no such
  // file on the machine.
  EXPECT_EQ(readFrom({}), "none");  // /settings/tavenoload.ini
}

// Default DeviceInfo, stylus and viewpoint files.
class DefaultNodeFiles : public Loader {
 protected:
  // The ini text is appended after the console section, so it has to start with its own section
  // header. Showing levels lets the tests check the level of each warning.
  testsupport::RunResult runWith(const std::string& ini, Env env = {}) {
    write("work/tavenoload.ini", "[console]\nshow_level = true\n" + ini);
    env["H3D_ROOT"] = path("R");
    return run({"a.x3d"}, env);
  }
  // Builds the warning up to the point where the loader's own error text starts. The argument what
  // must end with a space, since "from" follows directly.
  static std::string warning(int level, const std::string& what, const std::string& file) {
    return "[L" + std::to_string(level) + "] Warning: Could not create default " + what + "from file \"" + file +
           "\": ";
  }
};

TEST_F(DefaultNodeFiles, DeviceInfoFromTheEnvironmentNamingAMissingFile) {
  // A path from the environment is used without a test for the file, so the failure comes from the
  // loader and not from the lookup.
  auto r = runWith("", {{"H3D_DEFAULT_DEVICEINFO", "/no/such/device.x3d"}});
  EXPECT_NE(r.err.find(warning(3, "DeviceInfo node ", "/no/such/device.x3d") +
                       "Could not open file \"/no/such/device.x3d\"\n"),
            std::string::npos)
      << r.err;
  // A failed default node must not keep the scene itself from loading.
  EXPECT_NE(r.err.find("[L3] Loading a.x3d"), std::string::npos);
}

TEST_F(DefaultNodeFiles, DeviceInfoLookedForInTheDisplayDirectoryFirst) {
  // The preferred file is the broken one, so its warning proves that it was chosen although a good
  // one exists in the common directory.
  write("R/settings/display/stereo/device/d.x3d", broken_x3d);
  write("R/settings/common/device/d.x3d", device_x3d);
  auto r = runWith("[display]\ntype = stereo\n[haptics device]\ndevice = d.x3d\n");
  EXPECT_NE(r.err.find(warning(3, "DeviceInfo node ", path("R/settings/display/stereo/device/d.x3d"))),
            std::string::npos)
      << r.err;
}

TEST_F(DefaultNodeFiles, DeviceInfoFromTheCommonDirectoryKeepsTheDoubleSlash) {
  write("R/settings/common/device/d.x3d", broken_x3d);
  auto r = runWith("[display]\ntype = stereo\n[haptics device]\ndevice = d.x3d\n");
  // The stereo directory has no such file, so the lookup falls to the common path, whose trailing
  // slash doubles with the one before device.
  EXPECT_NE(r.err.find(warning(3, "DeviceInfo node ", path("R/settings/common//device/d.x3d"))), std::string::npos)
      << r.err;
  // Without a display type the first directory tried is already the common one, and the path has
  // the same double slash.
  auto without_type = runWith("[haptics device]\ndevice = d.x3d\n");
  EXPECT_NE(without_type.err.find(warning(3, "DeviceInfo node ", path("R/settings/common//device/d.x3d"))),
            std::string::npos)
      << without_type.err;
}

TEST_F(DefaultNodeFiles, DisplayDirectoryFromTheEnvironmentVerbatim) {
  write("X/device/d.x3d", broken_x3d);
  write("R/settings/display/stereo/device/d.x3d", broken_x3d);
  // H3D_DISPLAY goes before the ini file's type and is not placed under the root. Both candidates
  // are broken, so the warning names whichever was picked.
  auto r = runWith("[display]\ntype = stereo\n[haptics device]\ndevice = d.x3d\n", {{"H3D_DISPLAY", path("X")}});
  EXPECT_NE(r.err.find(warning(3, "DeviceInfo node ", path("X") + "/device/d.x3d")), std::string::npos) << r.err;
}

TEST_F(DefaultNodeFiles, DeviceInfoFileFoundNowhereGivesNoWarning) {
  // The lookup returns an empty path when neither directory has the file, and the load is then
  // skipped silently.
  auto r = runWith("[haptics device]\ndevice = d.x3d\n");
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
}

TEST_F(DefaultNodeFiles, StylusWarningAtLevelFourFromTheDisplayDirectory) {
  // A stylus is loaded only when a DeviceInfo is active, so a valid device file is needed first.
  write("R/settings/common/device/d.x3d", device_x3d);
  write("R/settings/display/big/stylus/s.x3d", broken_x3d);
  write("R/settings/common/stylus/s.x3d", "<X3D><Scene><Shape><Sphere/></Shape></Scene></X3D>");
  auto r = runWith("[display]\ntype = big\n[haptics device]\ndevice = d.x3d\nstylus = s.x3d\n");
  // Makes sure that the device file loaded, so the warning checked next is about the stylus alone.
  EXPECT_EQ(r.err.find("DeviceInfo"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(warning(4, "stylus ", path("R/settings/display/big/stylus/s.x3d"))), std::string::npos) << r.err;
}

TEST_F(DefaultNodeFiles, StylusFromTheEnvironment) {
  write("R/settings/common/device/d.x3d", device_x3d);
  auto r = runWith("[haptics device]\ndevice = d.x3d\n", {{"H3D_STYLUS", "/no/stylus.x3d"}});
  EXPECT_NE(r.err.find(warning(4, "stylus ", "/no/stylus.x3d")), std::string::npos) << r.err;
}

TEST_F(DefaultNodeFiles, NoStylusWithoutAnActiveDeviceInfo) {
  write("R/settings/common/stylus/s.x3d", broken_x3d);
  // Both the ini file and the environment name a stylus that would fail to load, so silence shows
  // that no attempt was made.
  auto r = runWith("[haptics device]\nstylus = s.x3d\n", {{"H3D_STYLUS", "/no/stylus.x3d"}});
  EXPECT_EQ(r.err.find("stylus"), std::string::npos) << r.err;
}

TEST_F(DefaultNodeFiles, ViewpointWarningAtLevelThree) {
  // The scene's own viewpoint does not prevent this attempt, because the default is tried before
  // the scene files are loaded.
  auto r = runWith("", {{"H3D_DEFAULT_VIEWPOINT", "/no/vp.x3d"}});
  EXPECT_NE(r.err.find(warning(3, "Viewpoint node ", "/no/vp.x3d")), std::string::npos) << r.err;
}

TEST_F(DefaultNodeFiles, NoDefaultViewpointWhenTheDeviceFileBroughtOne) {
  // The viewpoint next to the DeviceInfo is active once this file is loaded, so the default that
  // would fail is not tried.
  write("R/settings/common/device/d.x3d",
        "<X3D><Scene><Group><DeviceInfo><AnyDevice/></DeviceInfo><Viewpoint/></Group></Scene></X3D>");
  auto r = runWith("[haptics device]\ndevice = d.x3d\n", {{"H3D_DEFAULT_VIEWPOINT", "/no/vp.x3d"}});
  EXPECT_EQ(r.err.find("Viewpoint node"), std::string::npos) << r.err;
}

TEST_F(DefaultNodeFiles, ViewpointFromTheIniFile) {
  write("R/settings/common/viewpoint/v.x3d", broken_x3d);
  // No display type is given, so the file is found through the common directory on the first try,
  // again with the double slash.
  auto r = runWith("[graphical]\nviewpoint = v.x3d\n");
  EXPECT_NE(r.err.find(warning(3, "Viewpoint node ", path("R/settings/common//viewpoint/v.x3d"))), std::string::npos)
      << r.err;
}

}  // namespace
