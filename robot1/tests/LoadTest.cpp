// Loads the shared library by hand to see what loading and unloading do.
#include <TalvexAPI/TalvexAPI.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

namespace {

int OpenDescriptors()
{
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (readdir(directory) != nullptr) {
        ++count;
    }
    closedir(directory);
    return count;
}

}  // namespace

TEST(LoadTest, LoadingPrintsNothingAndOpensNoSocket)
{
    const int before = OpenDescriptors();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    void* library = dlopen(TALVEXAPI_PATH, RTLD_NOW | RTLD_LOCAL);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(OpenDescriptors(), before);

    auto initialised = reinterpret_cast<bool (*)()>(dlsym(library, "TalvexAPIInitialised"));
    auto connect = reinterpret_cast<CKexTalvex* (*)(const char*)>(dlsym(library, "ConnectToTalvex"));
    ASSERT_NE(initialised, nullptr);
    ASSERT_NE(connect, nullptr);
    EXPECT_NE(dlsym(library, "localBootStrapper"), nullptr);
    EXPECT_FALSE(initialised());
    // Silent in a loaded library, even when resolution fails.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(connect("nobody"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(dlclose(library), 0);
}
