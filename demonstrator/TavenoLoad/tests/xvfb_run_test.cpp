// TavenoLoad end to end under a virtual X server of its own, driven by xdotool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

class LoaderUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::haveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    std::string tmpl = (fs::temp_directory_path() / "tavenoload-xvfb-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::ofstream(dir + "/scene.x3d") << "<X3D><Scene>\n"
                                         "<Viewpoint DEF='vp1' position='0 0 10'/>\n"
                                         "<Viewpoint DEF='vp2' position='0 0 4'/>\n"
                                         "<Shape><Appearance><Material diffuseColor='1 0 0'/></Appearance>"
                                         "<Box/></Shape>\n"
                                         "</Scene></X3D>\n";
    // Level 1 shows the layer's notes on bindings and navigation.
    std::ofstream(dir + "/tavenoload.ini") << "[console]\noutput_level = 1\n";
  }
  void TearDown() override {
    loader.kill();
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Runs xdotool to its end against the test's display; its standard output.
  std::string xdotool(std::vector<std::string> args) {
    testsupport::ChildProcess::Options o;
    o.argv = {"xdotool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"DISPLAY", xvfb.display()}, {"PATH", "/usr/bin:/bin"}};
    auto r = testsupport::run(o, 60s);
    EXPECT_EQ(r.status, 0) << "xdotool " << args.front() << ": " << r.err;
    return r.out;
  }

  // Types one key into the window and waits until `text` has appeared `times` times.
  void press(const std::string& key, const std::string& text, std::size_t times) {
    xdotool({"windowfocus", "--sync", window, "key", key});
    EXPECT_TRUE(loader.waitUntil([&] { return count(loader.err(), text) >= times; }, 30s))
        << "after " << key << " waiting for " << times << " x " << text << "\n"
        << loader.err();
  }

  testsupport::XvfbServer xvfb;
  testsupport::ChildProcess loader;
  std::string dir;
  std::string window;
};

TEST_F(LoaderUnderXvfb, KeyboardControlThenEscapeEndsWithStatusZero) {
  testsupport::ChildProcess::Options o;
  o.argv = {TAVENOLOAD_PROGRAM, "scene.x3d"};
  // The GL driver's memory cannot be told from a leak of ours once it is unloaded.
  o.env = {{"DISPLAY", xvfb.display()},
           {"ASAN_OPTIONS", "detect_leaks=0"},
           {"H3D_RENDERMODE", "QUAD_BUFFERED_STEREO"},  // more than Xvfb can give
           {"H3D_MIRRORED", "TRUE"}};
  o.cwd = dir;
  ASSERT_TRUE(loader.start(o));
  ASSERT_TRUE(loader.waitForOutput("Window navigation type EXAMINE, speed 1\n", 60s)) << loader.err();
  std::istringstream ids(xdotool({"search", "--sync", "--onlyvisible", "--name", "^TavenoLoad$"}));
  ids >> window;
  ASSERT_FALSE(window.empty());
  EXPECT_NE(loader.err().find("render mode QUAD_BUFFERED_STEREO falls back to MONO"), std::string::npos)
      << loader.err();

  const std::string vp1 = "Bound Viewpoint \"vp1\"", vp2 = "Bound Viewpoint \"vp2\"";
  EXPECT_EQ(count(loader.err(), vp1), 1u);
  press("End", vp2, 1);
  press("Next", vp1, 2);   // past the last: the first
  press("Prior", vp2, 2);  // before the first: the last
  press("Home", vp1, 3);
  press("w", "Window navigation type WALK, speed 1\n", 1);
  press("plus", "Window navigation type WALK, speed 1.1\n", 1);
  press("minus", "Window navigation type WALK, speed 1\n", 2);
  press("F1", "Navigation device 2 enabled", 1);
  press("F1", "Navigation device 2 disabled", 1);
  press("F5", vp1, 3);
  xdotool({"windowfocus", "--sync", window, "key", "Escape"});
  auto status = loader.wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running after escape\n" << loader.err();
  EXPECT_EQ(*status, 0) << loader.err();
  EXPECT_EQ(loader.err().rfind("Loading scene.x3d\n", 0), 0u) << loader.err();
  // The main loop returned to main, which released the scene before returning.
  EXPECT_NE(loader.err().find("Released scene of TavenoLoad\n"), std::string::npos) << loader.err();
}

}  // namespace
