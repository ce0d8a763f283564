/*
 * Checks who creates and who opens a named mutex, when its name becomes free, and which names,
 * files and directories are accepted. The fixture points XDG_RUNTIME_DIR at a fresh directory
 * before each test and puts the old setting back afterwards. The state of a mutex is reduced to
 * one byte, so a child process can send it through forked::Child and the test can compare it just
 * like a local result.
 */
#include "posix/named_mutex.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "forked.h"

namespace {

namespace fs = std::filesystem;
using platform::NamedMutex;

// Every test keeps its mutex files in a runtime directory of its own.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    std::string pattern = (fs::temp_directory_path() / "named_mutex_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    // An unset variable leaves saved_ empty, which tells TearDown to unset it again rather than
    // set it to an empty text.
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  fs::path directory_;
  std::optional<std::string> saved_;
};

// What a NamedMutex of that name reports, as one byte: created, opened or invalid.
char stateOf(const NamedMutex& mutex) { return !mutex.valid() ? 'x' : mutex.created() ? 'c' : 'o'; }

TEST_F(NamedMutexTest, FirstHolderCreatesAndLaterOnesOpen) {
  NamedMutex first("Lab_Mutex");
  EXPECT_EQ(stateOf(first), 'c');
  NamedMutex second("Lab_Mutex");
  EXPECT_EQ(stateOf(second), 'o');
  NamedMutex other("Other_Mutex");
  EXPECT_EQ(stateOf(other), 'c');
  EXPECT_TRUE(fs::is_regular_file(directory_ / "mutex.Lab_Mutex"));
}

TEST_F(NamedMutexTest, TheNameLastsWhileAnyHolderKeepsIt) {
  auto creator = std::make_unique<NamedMutex>("Lab_Mutex");
  ASSERT_EQ(stateOf(*creator), 'c');
  auto opener = std::make_unique<NamedMutex>("Lab_Mutex");
  // The creator goes first, to show that the name does not depend on the one who made it.
  creator.reset();
  EXPECT_EQ(stateOf(NamedMutex("Lab_Mutex")), 'o');  // the opener still holds it
  opener.reset();
  // The temporary in the line above died at the end of its statement, so no holder is left here
  // and the mutex is created anew.
  EXPECT_EQ(stateOf(NamedMutex("Lab_Mutex")), 'c');
  EXPECT_EQ(stateOf(NamedMutex("Lab_Mutex")), 'c');  // closed again at once: free again
}

// A child process creates the mutex and holds it until the test lets it exit or kills it.
enum class End { Exit, Kill };

void PrintTo(End end, std::ostream* os) { *os << (end == End::Exit ? "exit" : "SIGKILL"); }

class AcrossProcesses : public NamedMutexTest, public ::testing::WithParamInterface<End> {};

TEST_P(AcrossProcesses, TheHoldersEndFreesTheName) {
  forked::Child holder([](int toTest, int fromTest) {
    NamedMutex mutex("VarnexAPI_AccessMutex");
    forked::sendToTest(toTest, stateOf(mutex));
    forked::waitForTest(fromTest);
    return 0;
  });
  ASSERT_TRUE(holder.started());
  // Receiving 'c' proves that the child already holds the mutex before the test opens it.
  ASSERT_EQ(holder.receive(), 'c');

  {
    // This holder must be gone before the child ends, or it would keep the name and the last check
    // would read 'o'.
    NamedMutex seen("VarnexAPI_AccessMutex");
    EXPECT_EQ(stateOf(seen), 'o');
  }
  if (GetParam() == End::Exit) {
    ASSERT_TRUE(holder.send('x'));
    EXPECT_EQ(holder.wait(), 0);
  } else {
    // A killed child runs no destructor, so the name has to come free without its help.
    EXPECT_EQ(holder.kill(), 128 + SIGKILL);
  }
  EXPECT_EQ(stateOf(NamedMutex("VarnexAPI_AccessMutex")), 'c');
}

INSTANTIATE_TEST_SUITE_P(HolderEnds, AcrossProcesses, ::testing::Values(End::Exit, End::Kill),
                         [](const auto& info) { return info.param == End::Exit ? "Exits" : "IsKilled"; });

TEST_F(NamedMutexTest, AChildSeesTheMutexOfTheTest) {
  NamedMutex mine("Lab_Mutex");
  ASSERT_EQ(stateOf(mine), 'c');
  forked::Child other([](int toTest, int) {
    forked::sendToTest(toTest, stateOf(NamedMutex("Lab_Mutex")));
    return 0;
  });
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.receive(), 'o');
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(NamedMutexTest, NamesThatLeaveTheDirectoryAreRefused) {
  // With the prefix "mutex." the file name would be six characters over NAME_MAX.
  const std::string tooLong(NAME_MAX, 'm');
  for (const std::string& name : {std::string(), std::string("a/b"), std::string("../escape"), std::string("/abs"),
                                  std::string("nul\0name", 8), tooLong}) {
    NamedMutex mutex(name);
    EXPECT_FALSE(mutex.valid()) << name;
    EXPECT_FALSE(mutex.created()) << name;
  }
  // Checked before the valid name below puts a file here.
  EXPECT_TRUE(fs::is_empty(directory_));
  // The longest name that fits: NAME_MAX - 6 characters and the six of "mutex." make exactly
  // NAME_MAX.
  EXPECT_EQ(stateOf(NamedMutex(std::string(NAME_MAX - 6, 'm'))), 'c');
}

TEST_F(NamedMutexTest, OnlyARegularFileHoldsAName) {
  const fs::path target = directory_ / "target";
  // The link dangles on purpose: an open that followed it while creating would make the target
  // appear.
  fs::create_symlink(target, directory_ / "mutex.Linked");
  EXPECT_FALSE(NamedMutex("Linked").valid());
  EXPECT_FALSE(fs::exists(target));

  fs::create_directory(directory_ / "mutex.Folder");
  EXPECT_FALSE(NamedMutex("Folder").valid());
}

TEST_F(NamedMutexTest, TheRuntimeDirectoryMustBeAnAbsoluteFolder) {
  EXPECT_EQ(NamedMutex::directory(), directory_.string());
  for (const char* unusable : {"relative/run", "", "/no/such/folder/anywhere"}) {
    setenv("XDG_RUNTIME_DIR", unusable, 1);
    const std::string chosen = NamedMutex::directory();
    EXPECT_TRUE(chosen == "/dev/shm" || chosen == "/tmp") << unusable << " gave " << chosen;
  }
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(NamedMutex::directory(), fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
}

}  // namespace
