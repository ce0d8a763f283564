// Loads the shared library by hand to see what loading and unloading do.
#include "TestSupport.h"
#include "fake_server/FakeTalvexServer.h"

#include <TalvexAPI/TalvexAPI.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

namespace {

// The count includes the two dot entries and the descriptor opendir itself holds. These are the
// same on each call, so compare two counts and don't read one as a total.
int OpenDescriptors() {
  int count = 0;
  DIR* directory = opendir("/proc/self/fd");
  while (readdir(directory) != nullptr) {
    ++count;
  }
  closedir(directory);
  return count;
}

}  // namespace

TEST(Talvex1LoadTest, LoadingPrintsNothingAndOpensNoSocket) {
  const int before = OpenDescriptors();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  void* library = dlopen(TALVEXAPI_PATH, RTLD_NOW | RTLD_LOCAL);
  // Both captures end before the assertion, so that a failed load can still print its reason to
  // the real standard error.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // An equal count means that loading left no socket or file open.
  EXPECT_EQ(OpenDescriptors(), before);

  auto initialised = reinterpret_cast<bool (*)()>(dlsym(library, "TalvexAPIInitialised"));
  auto connect = reinterpret_cast<CKexTalvex* (*)(const char*)>(dlsym(library, "ConnectToTalvex"));
  ASSERT_NE(initialised, nullptr);
  ASSERT_NE(connect, nullptr);
  EXPECT_NE(dlsym(library, "localBootStrapper"), nullptr);
  // Loading alone does not initialise the list; that takes an explicit call or a connect.
  EXPECT_FALSE(initialised());
  // Silent in a loaded library, even when resolution fails.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(connect("nobody"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dlclose(library), 0);
}

// Unloading has to stop the tasks still running in the library, since their code goes away with
// it.
TEST(Talvex1LoadTest, UnloadingEndsDiscoveryAndClosesChannels) {
  fake::FakeTalvexServer server("127.0.0.1");
  testsupport::ScratchDirectory directory;
  directory.WriteServers("127.0.0.1 " + std::to_string(server.Port()) + " lab\n");
  void* library = dlopen(TALVEXAPI_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto connect = reinterpret_cast<CKexTalvex* (*)(const char*)>(dlsym(library, "ConnectToTalvex"));
  auto init = reinterpret_cast<bool (*)(bool)>(dlsym(library, "InitTalvexAPI"));
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(init, nullptr);
  CKexTalvex* robot = connect("lab");
  ASSERT_NE(robot, nullptr);
  server.OnRequest(9035, [](const fake::Frame&) { return fake::Writer().U32(3).bytes; });
  EXPECT_EQ(robot->Call9035(), 3u);  // a virtual call into the loaded library
  // The proxy must go before dlclose, because its destructor lives in the library.
  delete robot;
  // The channel stays open with its receiving task; discovery runs too.
  EXPECT_TRUE(init(false));
  EXPECT_EQ(server.LiveConnections(), 1u);
  EXPECT_EQ(dlclose(library), 0);
  // The server notices the closed connection on its own time, so this waits instead of reading the
  // count once.
  EXPECT_TRUE(server.WaitForLiveConnections(0));
}
