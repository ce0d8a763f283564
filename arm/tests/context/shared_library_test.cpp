// libsarvonAPI.so through its public header, at the library's own timings.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_controller.h"
#include "sarvonAPI/sarvonAPI.h"

using namespace std::chrono_literals;

namespace {

TEST(SharedLibrary, OpensReadsTheVersionAndClosesAtRealTimings) {
  fake::FakeController controller;
  const auto start = std::chrono::steady_clock::now();
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr) << sarvGetErrorCode(nullptr);
  // At the library's own timings a successful open also takes at least a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  int major = 0, minor = 0;
  // Each request waits 20 ms; a loaded machine may need another try.
  int result = -1;
  for (int attempt = 0; attempt < 20 && result != 0; ++attempt) result = sarvGetControlerVersion(arm, &major, &minor);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(sarvClose(arm), 0);
  // Closing sends variable 37. It travels by UDP and is decoded on the controller's thread, so the
  // test has to wait for it after sarvClose has returned.
  EXPECT_TRUE(controller.wait_for(37, 5s));
  EXPECT_TRUE(controller.violations().empty());
}

TEST(SharedLibrary, SilentControllerFailsAfterAboutOneSecond) {
  fake::FakeController controller;
  controller.set_silent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sarvOpen(controller.connection_string().c_str()), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // A failed open leaves no context to ask, so its error code is read through a null handle.
  EXPECT_EQ(sarvGetErrorCode(nullptr), 2);
  EXPECT_STREQ(sarvGetErrorMessage(sarvGetErrorCode(nullptr)), "Communication failure");
}

TEST(SharedLibrary, RefusesBadHandlesAndBadStrings) {
  int major, minor;
  EXPECT_EQ(sarvGetControlerVersion(nullptr, &major, &minor), -1);
  EXPECT_EQ(sarvGetErrorCode(nullptr), 3);
  // A non-null pointer to something that is not a context must be refused too, not just null.
  int not_a_context = 0;
  EXPECT_EQ(sarvClose(reinterpret_cast<SarvContext*>(&not_a_context)), -1);
  EXPECT_EQ(sarvOpen("tcp://127.0.0.1"), nullptr);
  EXPECT_EQ(sarvGetErrorCode(nullptr), 10);
  EXPECT_STREQ(sarvGetErrorMessage(10), "URL syntax error");
  // This is the library's own version, 3.10, and needs no connection; the 3.0 in the first test is
  // what the controller reports as variable 38.
  EXPECT_EQ(sarvAPIVersion(&major, &minor), 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 10);
}

}  // namespace
