/*
 * Checks the registry through the files it leaves as well as through its own answers. Each test
 * gets an empty configuration directory, opens the same key, writes to it and usually opens it
 * again, because a fresh Key knows only what the file holds. Later tests put a reader beside a
 * writer, and two writers beside each other in threads and in processes, to show that no read sees
 * part of a write and no writer loses the other's values. The last one fills a key up to its
 * limit.
 */
#include "registry/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kKey = "Software\\Norvik\\Orbello";

// Every test keeps its registry below a configuration directory of its own.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "registry_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    if (const char* saved = std::getenv("XDG_CONFIG_HOME")) saved_ = saved;
    setenv("XDG_CONFIG_HOME", directory_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // The file that kKey maps to: its last part names the file and the parts before it are folders.
  fs::path keyFile() const { return directory_ / "registry/HKEY_CURRENT_USER/Software/Norvik/Orbello.key"; }
  static std::unique_ptr<registry::Key> open() { return registry::Key::createOrOpen(kKey); }
  static std::vector<registry::Value> valuesOf(const registry::Key& key) {
    std::vector<registry::Value> values;
    // The condition both fetches and tests: value returns nothing past the last index, which ends
    // the loop.
    for (std::size_t i = 0; auto value = key.value(i); ++i) values.push_back(*value);
    return values;
  }
  static std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path directory_;
  std::optional<std::string> saved_;
};

TEST_F(Registry, ValuesLastInTheFileInTheirOrder) {
  auto key = open();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->info().values, 0u);
  ASSERT_TRUE(key->setBinary("second", {0x00, 0xFF, 0x10}));
  ASSERT_TRUE(key->setBinary("first_longer_name", {}));
  // The value without data still writes the blank after its name; without it the line would be
  // skipped on reading.
  EXPECT_EQ(fileText(keyFile()), "second 00FF10\nfirst_longer_name \n");

  auto again = open();
  ASSERT_NE(again, nullptr);
  const auto values = valuesOf(*again);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "second");
  EXPECT_EQ(values[0].data, (Bytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(values[1].name, "first_longer_name");
  EXPECT_TRUE(values[1].data.empty());
  // The two maxima come from different values: 17 letters from "first_longer_name", three bytes
  // from "second".
  EXPECT_EQ(again->info().longestName, 17u);
  EXPECT_EQ(again->info().longestData, 3u);
}

TEST_F(Registry, KeyPathsStayBelowTheRoot) {
  // Climbing parts, a slash inside a part, an empty part between two backslashes, and paths made
  // of dots alone.
  for (const char* path : {"Software\\..\\..\\Escape", "Software\\a/b", "Software\\\\Gap", "..", "."})
    EXPECT_EQ(registry::Key::createOrOpen(path), nullptr) << path;
  // Where the first path would end up: one ".." leaves Software, the next leaves
  // HKEY_CURRENT_USER.
  EXPECT_FALSE(fs::exists(directory_ / "registry/Escape.key"));
  EXPECT_FALSE(fs::exists(directory_ / "Escape.key"));
}

// Writes made in order through one key, and what a fresh key must then list, in file order.
struct CaseRun {
  const char* name;
  std::vector<std::pair<std::string, Bytes>> writes;
  std::vector<std::pair<std::string, Bytes>> expected;  // name as stored, final data
};

void PrintTo(const CaseRun& c, std::ostream* os) { *os << c.name; }

class RegistryNames : public Registry, public ::testing::WithParamInterface<CaseRun> {};

TEST_P(RegistryNames, AreMatchedIgnoringCase) {
  auto key = open();
  ASSERT_NE(key, nullptr);
  for (const auto& [name, data] : GetParam().writes) ASSERT_TRUE(key->setBinary(name, data)) << name;
  // Opened anew, so the comparison is with the file and not with the writer's own copy.
  auto again = open();
  ASSERT_NE(again, nullptr);
  std::vector<std::pair<std::string, Bytes>> stored;
  for (const auto& value : valuesOf(*again)) stored.emplace_back(value.name, value.data);
  EXPECT_EQ(stored, GetParam().expected);
  // The writer's copy must have merged the names in the same way.
  EXPECT_EQ(valuesOf(*key).size(), GetParam().expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryNames,
    ::testing::Values(CaseRun{"SameSpelling", {{"Device", {1}}, {"Device", {2}}}, {{"Device", {2}}}},
                      CaseRun{"OtherCaseReplacesAndKeepsTheFirstSpelling",
                              {{"Device", {1}}, {"DEVICE", {2}}, {"device", {3, 3}}},
                              {{"Device", {3, 3}}}},
                      CaseRun{"DifferentNamesStaySeparate",
                              {{"ab1", {1}}, {"AB2", {2}}, {"Ab1", {4}}},
                              {{"ab1", {4}}, {"AB2", {2}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, ANameReadFromTheFileIsMatchedIgnoringCase) {
  // Opened only to create the folders and the empty file that the next line fills.
  ASSERT_NE(open(), nullptr);
  { std::ofstream(keyFile()) << "MixedCase 01\nother 02\n"; }
  auto key = open();
  ASSERT_TRUE(key->setBinary("MIXEDcase", {9}));
  EXPECT_EQ(fileText(keyFile()), "MixedCase 09\nother 02\n");
}

TEST_F(Registry, TheFileIsReplacedWholeNotRewritten) {
  auto key = open();
  ASSERT_TRUE(key->setBinary("kept", {1, 2}));
  // The stream reads nothing until after the second write. An open file keeps its old contents
  // when another is renamed over it, whereas a rewrite in place would show up here.
  std::ifstream before(keyFile());  // the file as it was: a replacement leaves it intact
  struct stat old {};
  ASSERT_EQ(stat(keyFile().c_str(), &old), 0);

  ASSERT_TRUE(key->setBinary("added", {3}));
  std::string oldText((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  EXPECT_EQ(oldText, "kept 0102\n");
  EXPECT_EQ(fileText(keyFile()), "kept 0102\nadded 03\n");
  struct stat now {};
  ASSERT_EQ(stat(keyFile().c_str(), &now), 0);
  // The old inode is still held open by the stream, so its number cannot have been given to the
  // new file.
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_mode & 0777, old.st_mode & 0777);

  // Nothing but the key and its writers' lock is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(keyFile().parent_path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The lock file stays for later writers; the temporary file is gone because it became the key.
  EXPECT_EQ(names, (std::vector<std::string>{"Orbello.key", "Orbello.key.lock"}));
}

TEST_F(Registry, AReaderSeesOneWriteOrTheNextNeverAPart) {
  // 40 values of 2048 bytes are 163840 hexadecimal digits, large enough that reading the file
  // takes many steps and can overlap a write.
  constexpr std::size_t kValues = 40, kLength = 2048;
  constexpr int kWrites = 60;
  auto writer = open();
  ASSERT_NE(writer, nullptr);
  for (std::size_t v = 0; v < kValues; ++v)
    ASSERT_TRUE(writer->setBinary("value" + std::to_string(v), Bytes(kLength, 0)));

  // Every write leaves all the values at their full length: a reader that sees fewer, or
  // a shorter one, has read a file in the middle of a write.
  std::atomic<bool> done{false};
  std::atomic<int> parts{0}, reads{0};
  std::thread reader([&] {
    // Goes on until at least one read is done, even if the writer finishes first; otherwise zero
    // parts would prove nothing.
    while (!done || reads == 0) {
      // A Key reads its file only when opened, so each round needs a new one.
      auto key = open();
      const auto values = key ? valuesOf(*key) : std::vector<registry::Value>{};
      bool whole = values.size() == kValues;
      for (const auto& value : values) whole = whole && value.data.size() == kLength;
      // A key that fails to open gives an empty list and counts as a part too.
      if (!whole) ++parts;
      ++reads;
    }
  });
  // The 60 writes go once through all 40 values and then on to value20, each time with different
  // bytes of the same length.
  for (int w = 1; w <= kWrites; ++w)
    ASSERT_TRUE(writer->setBinary("value" + std::to_string(w % kValues), Bytes(kLength, static_cast<std::uint8_t>(w))));
  done = true;
  reader.join();
  EXPECT_EQ(parts.load(), 0) << "of " << reads.load() << " reads";
}

// Two writers that opened the key before either wrote: each stores its own names.
void writeNames(const std::string& prefix, int count, std::atomic<int>& failures) {
  // Each writer has a Key of its own, so the two meet only in the file.
  auto key = registry::Key::createOrOpen(kKey);
  if (!key) {
    // Counted instead of asserted, so that a child process can turn failures into its exit status.
    ++failures;
    return;
  }
  for (int i = 0; i < count; ++i)
    if (!key->setBinary(prefix + std::to_string(i), {static_cast<std::uint8_t>(i)})) ++failures;
}

void expectAllNames(const registry::Key& key, const std::vector<std::string>& prefixes, int count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; auto value = key.value(i); ++i) names.push_back(value->name);
  // The exact count rules out extra or doubled names; the search below then rules out missing
  // ones.
  EXPECT_EQ(names.size(), prefixes.size() * count);
  for (const std::string& prefix : prefixes)
    for (int i = 0; i < count; ++i)
      EXPECT_NE(std::find(names.begin(), names.end(), prefix + std::to_string(i)), names.end()) << prefix << i;
}

TEST_F(Registry, TwoWriterThreadsAtOnceKeepEachOthersValues) {
  constexpr int kCount = 40;
  // Creates the key beforehand, so that both writers open an existing file.
  ASSERT_NE(open(), nullptr);
  std::atomic<int> failures{0};
  std::thread first(writeNames, "first", kCount, std::ref(failures));
  std::thread second(writeNames, "second", kCount, std::ref(failures));
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  auto key = open();
  ASSERT_NE(key, nullptr);
  expectAllNames(*key, {"first", "second"}, kCount);
}

TEST_F(Registry, TwoWriterProcessesAtOnceKeepEachOthersValues) {
  constexpr int kCount = 40;
  ASSERT_NE(open(), nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> failures{0};
    writeNames("child", kCount, failures);
    // Leaves without returning into the test framework, whose TearDown would delete the directory
    // the parent is still using.
    _exit(failures == 0 ? 0 : 1);
  }
  std::atomic<int> failures{0};
  // The parent writes before it waits, so that both processes are at work together.
  writeNames("parent", kCount, failures);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failures.load(), 0);
  auto key = open();
  ASSERT_NE(key, nullptr);
  expectAllNames(*key, {"child", "parent"}, kCount);
}

TEST_F(Registry, AFullKeyRefusesAnotherNameButReplacesItsOwn) {
  ASSERT_NE(open(), nullptr);
  {
    // Written directly, because setBinary would rewrite the whole file for each of the 4096
    // values. The block closes the stream before the key is read.
    std::ofstream file(keyFile());
    for (int i = 0; i < 4096; ++i) file << "v" << i << " 00\n";
  }
  auto key = open();
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->info().values, 4096u);
  EXPECT_FALSE(key->setBinary("one_more", {1}));
  EXPECT_EQ(key->info().values, 4096u);
  // Matches "v17" without regard to case, so it replaces the value at index 17 and adds none.
  EXPECT_TRUE(key->setBinary("V17", {2}));
  auto again = open();
  EXPECT_EQ(again->info().values, 4096u);
  EXPECT_EQ(again->value(17)->data, Bytes{2});
}

}  // namespace
