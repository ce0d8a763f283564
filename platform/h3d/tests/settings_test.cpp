#include <gtest/gtest.h>

#include "H3D/Console.h"
#include "H3D/Exception.h"
#include "H3D/INIFile.h"
#include "H3D/PythonScript.h"
#include "test_support.h"

using namespace H3D;

namespace {

TEST(IniFile, GroupsKeysCommentsAndCarriageReturns) {
  h3dtest::TempDir dir;
  auto path = dir.write("t.ini",
                        "; comment\r\n"
                        "[console]\r\n"
                        "show_time = true\r\n"
                        "output_level=2\r\n"
                        "\r\n"
                        "[haptics device]\r\n"
                        "  device  =  d.x3d  \r\n"
                        "# another comment\n"
                        "stylus =\n"
                        "[Graphical]\n"
                        "RenderMode = QUAD_BUFFERED_STEREO\n");
  INIFile ini(path);
  EXPECT_TRUE(ini.hasOption("console", "show_time"));
  EXPECT_TRUE(ini.getBoolean("console", "show_time"));
  EXPECT_EQ(ini.get("console", "output_level"), "2");
  EXPECT_EQ(ini.get("haptics device", "device"), "d.x3d");
  EXPECT_TRUE(ini.hasOption("haptics device", "stylus"));
  EXPECT_EQ(ini.get("haptics device", "stylus"), "");
  EXPECT_EQ(ini.get("graphical", "rendermode"), "QUAD_BUFFERED_STEREO");
  EXPECT_FALSE(ini.hasOption("console", "device"));
  EXPECT_FALSE(ini.hasOption("nogroup", "show_time"));
  EXPECT_EQ(ini.get("nogroup", "x"), "");
}

TEST(IniFile, MissingFileReadsAsEmpty) {
  INIFile ini("/nonexistent/dir/tavenoload.ini");
  EXPECT_FALSE(ini.hasOption("console", "ostream"));
  EXPECT_FALSE(ini.getBoolean("graphical", "fullscreen"));
}

class IniBoolean : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(IniBoolean, Values) {
  h3dtest::TempDir dir;
  INIFile ini(dir.write("b.ini", std::string("[g]\nk = ") + GetParam().first + "\n"));
  EXPECT_EQ(ini.getBoolean("g", "k"), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniBoolean,
                         ::testing::Values(std::pair{"true", true}, std::pair{"TRUE", true}, std::pair{"1", true},
                                           std::pair{"yes", true}, std::pair{"false", false}, std::pair{"0", false},
                                           std::pair{"maybe", false}, std::pair{"", false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ConsoleLevels, LinesBelowTheOutputLevelAreDropped) {
  h3dtest::ConsoleCapture capture(3);
  H3DUtil::Console(2) << "hidden" << std::endl;
  H3DUtil::Console(3) << "shown " << 3 << std::endl;
  H3DUtil::Console(4) << "also" << std::endl;
  EXPECT_EQ(capture.text(), "shown 3\nalso\n");
}

TEST(ConsoleLevels, LevelAndTimePrefixes) {
  h3dtest::ConsoleCapture capture(0);
  H3DUtil::Console.setShowLevel(true);
  H3DUtil::Console(4) << "x" << std::endl;
  H3DUtil::Console.setShowTime(true);
  H3DUtil::Console(1) << "y\n";
  std::string t = capture.text();
  EXPECT_EQ(t.substr(0, 8), "[L4] x\n[");
  EXPECT_NE(t.find("] [L1] y\n"), std::string::npos) << t;
}

TEST(ConsoleLevels, OutputStreamCanBeChosen) {
  std::ostringstream a, b;
  h3dtest::ConsoleCapture capture(0);
  H3DUtil::Console.setOutputStream(a);
  H3DUtil::Console(4) << "to a" << std::endl;
  H3DUtil::Console.setOutputStream(b);
  H3DUtil::Console(4) << "to b" << std::endl;
  EXPECT_EQ(a.str(), "to a\n");
  EXPECT_EQ(b.str(), "to b\n");
  EXPECT_EQ(&H3DUtil::Console.outputStream(), &b);
}

TEST(ScriptSupport, KeepsTheCommandLine) {
  char a0[] = "prog", a1[] = "x.x3d";
  char* argv[] = {a0, a1, nullptr};
  PythonScript::setargv(2, argv);
  EXPECT_EQ(PythonScript::getargv(), (std::vector<std::string>{"prog", "x.x3d"}));
  PythonScript::setargv(0, nullptr);
  EXPECT_TRUE(PythonScript::getargv().empty());
}

TEST(Exceptions, PrintGivesTheMessageOrTheTypeName) {
  std::ostringstream os;
  Exception::H3DException("broken").print(os);
  os << "|";
  Exception::QuitAPI().print(os);
  EXPECT_EQ(os.str(), "broken|QuitAPI");
  EXPECT_STREQ(Exception::QuitAPI("").what(), "QuitAPI");
}

}  // namespace
