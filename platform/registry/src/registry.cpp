/*
 * Stores each registry key as a small text file and keeps a copy of its values in memory. Opening
 * a key maps its path to a file below the root and loads it; queries then answer from the copy
 * alone. A write takes the key's lock, reads the file again, changes one value, writes the result
 * to a temporary file and renames that over the key, and only then replaces the copy. Readers take
 * no lock, because the rename shows them either the old file or the new one.
 */
#include "registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace registry {
namespace {

// Bounds on what a key file may hold; anything beyond is not read.
constexpr std::size_t kMaxValues = 4096;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxDataLength = 1 << 20;

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Blanks, control characters and backslashes are refused. A name therefore cannot contain the
// blank that ends it in the file, nor a line break.
bool validName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameLength &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isgraph(c) && c != '\\'; });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One value a line: its name, a blank, its data in hexadecimal. False when the file
// cannot be read.
bool readValues(const std::filesystem::path& file, std::vector<Value>& values) {
  std::ifstream in(file);
  if (!in) return false;
  // Cleared only once the file is open, so a failed open leaves the caller's list as it was.
  values.clear();
  for (std::string line; std::getline(in, line) && values.size() < kMaxValues;) {
    const auto blank = line.find(' ');
    // A value without data still has its blank, so only malformed lines are skipped here.
    if (blank == std::string::npos) continue;
    Value value{line.substr(0, blank), {}};
    const std::string hex = line.substr(blank + 1);
    if (!validName(value.name) || hex.size() % 2 != 0 || hex.size() / 2 > kMaxDataLength) continue;
    bool good = true;
    for (std::size_t i = 0; i < hex.size() && good; i += 2) {
      const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
      // One bad digit ends the loop and drops the whole value, including the byte just computed
      // from a -1.
      good = high >= 0 && low >= 0;
      value.data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (good) values.push_back(std::move(value));
  }
  return true;
}

std::string encodeValues(const std::vector<Value>& values) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const Value& v : values) {
    text += v.name;
    text += ' ';
    for (std::uint8_t byte : v.data) {
      // High digit first, as readValues expects: 0x1F becomes "1F".
      text += digits[byte >> 4];
      text += digits[byte & 15];
    }
    text += '\n';
  }
  return text;
}

bool writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    // write may take fewer bytes than offered, so the loop goes on from what was done. A signal
    // only causes another try.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The lock that writers of one key take in turn, held while the descriptor is open.
class WriterLock {
 public:
  explicit WriterLock(const std::filesystem::path& key) {
    std::filesystem::path path = key;
    // The lock has a file of its own because the rename in setBinary gives the key a new inode,
    // and a lock on the old one would not stop the next writer.
    path += ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int result;
    while ((result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) close(fd_);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::filesystem::path Key::root() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) base = config;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".config";
  else base = ".";
  return base / "registry" / "HKEY_CURRENT_USER";
}

std::unique_ptr<Key> Key::createOrOpen(const std::string& path) {
  std::filesystem::path file = root();
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '\\');) {
    // A part with a slash could climb out or, if absolute, replace the whole path built so far.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return nullptr;
    file /= part;
  }
  // Appended without a separator: key A\B is the file A/B.key, while keys below it live in the
  // folder A/B.
  file += ".key";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return nullptr;
  std::unique_ptr<Key> key(new Key(file));
  if (!std::filesystem::exists(file, error)) {
    // Append mode creates the file but does not empty one that another process made since the
    // check above.
    std::ofstream created(file, std::ios::app);
    if (!created) return nullptr;
  }
  if (!key->load()) return nullptr;
  return key;
}

bool Key::load() { return readValues(file_, values_); }

KeyInfo Key::info() const {
  KeyInfo info;
  info.values = values_.size();
  for (const Value& v : values_) {
    info.longestName = std::max(info.longestName, v.name.size());
    info.longestData = std::max(info.longestData, v.data.size());
  }
  return info;
}

std::optional<Value> Key::value(std::size_t index) const {
  if (index >= values_.size()) return std::nullopt;
  return values_[index];
}

bool Key::setBinary(const std::string& name, const std::vector<std::uint8_t>& data) {
  if (!validName(name) || data.size() > kMaxDataLength) return false;

  // One writer at a time changes what the file holds now, so that values other writers
  // stored since this key was read are kept.
  WriterLock lock(file_);
  if (!lock.held()) return false;
  std::vector<Value> values;
  std::error_code error;
  // A missing file counts as an empty key. One that exists but cannot be read stops the write,
  // which would otherwise replace its contents with this single value.
  if (!readValues(file_, values) && std::filesystem::exists(file_, error)) return false;
  auto found = std::find_if(values.begin(), values.end(), [&](const Value& v) { return sameName(v.name, name); });
  // Only the data changes, so the value keeps its place and its first spelling.
  if (found != values.end()) found->data = data;
  else if (values.size() < kMaxValues) values.push_back({name, data});
  else return false;

  // Written whole to a new file of its own that then replaces the old one, so that a
  // reader sees the old values or the new ones, never a part.
  std::string temporary = file_.string() + ".XXXXXX";
  // Created beside the key, since rename works only within one file system.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  // mkostemp creates the file with mode 0600, so the permissions of the key being replaced are
  // carried over.
  const mode_t mode = stat(file_.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0600;
  const bool written = fchmod(fd, mode) == 0 && writeAll(fd, encodeValues(values)) && fsync(fd) == 0;
  // The data is synced before the rename gives it the key's name. close comes first in the
  // condition so that the descriptor is closed even after a failed write.
  if (close(fd) != 0 || !written || rename(temporary.c_str(), file_.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  values_ = std::move(values);
  return true;
}

}  // namespace registry
