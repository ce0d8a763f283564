/*
 * Checks the three log channels, for debug, message and error output, whose modes are set
 * separately. Mode 0 is silent, 1 writes to the console, 2 prints nothing there and 3 is refused.
 * The modes outlive a test, so the fixture sets them back to 0.
 */
#include "Log.h"

#include <gtest/gtest.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class Talvex1LogTest : public testing::Test {
 protected:
  void TearDown() override {
    SetDebugLogMode(0);
    SetMessageLogMode(0);
    SetErrorLogMode(0);
  }
};

TEST_F(Talvex1LogTest, ErrorConsoleWritesPrefixMessageAndNewlineToStandardError) {
  ASSERT_EQ(SetErrorLogMode(1), 0);
  CaptureStderr();
  CaptureStdout();
  const int count = LogError("%d", 5);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "ERROR: 5\n");
  // Counts the formatted message alone: "5" is 1, without the prefix or the newline.
  EXPECT_EQ(count, 1);
}

TEST_F(Talvex1LogTest, ConsoleWritesMessageAndNewlineToStandardOutput) {
  ASSERT_EQ(SetMessageLogMode(1), 0);
  CaptureStdout();
  // "Trying to connect to " has 21 characters and "lab" 3, which makes 24.
  EXPECT_EQ(PrintBrokerMessage("Trying to connect to %s", "lab"), 24);
  EXPECT_EQ(GetCapturedStdout(), "Trying to connect to lab\n");
}

TEST_F(Talvex1LogTest, SilentAndAlternateModesPrintNothing) {
  SetErrorLogMode(0);
  SetMessageLogMode(2);
  CaptureStderr();
  CaptureStdout();
  EXPECT_EQ(LogError("x"), 0);
  EXPECT_EQ(PrintBrokerMessage("y"), 0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(Talvex1LogTest, UnknownModeIsRefusedAndChangesNothing) {
  ASSERT_EQ(SetDebugLogMode(1), 0);
  // The refused call leaves mode 1 in force, so the next message still prints.
  EXPECT_EQ(SetDebugLogMode(3), -1);
  CaptureStdout();
  LogDebug("still on");
  EXPECT_EQ(GetCapturedStdout(), "still on\n");
}
