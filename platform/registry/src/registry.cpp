#include "registry/registry.h"

#include <algorithm>
#include <cctype>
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

bool validName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameLength &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isgraph(c) && c != '\\'; });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::filesystem::path Key::root() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    base = config;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".config";
  else
    base = ".";
  return base / "registry" / "HKEY_CURRENT_USER";
}

std::unique_ptr<Key> Key::createOrOpen(const std::string& path) {
  std::filesystem::path file = root();
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '\\');) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
      return nullptr;
    file /= part;
  }
  file += ".key";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return nullptr;
  std::unique_ptr<Key> key(new Key(file));
  if (!std::filesystem::exists(file, error)) {
    std::ofstream created(file, std::ios::app);
    if (!created) return nullptr;
  }
  if (!key->load()) return nullptr;
  return key;
}

// One value a line: its name, a blank, its data in hexadecimal.
bool Key::load() {
  std::ifstream in(file_);
  if (!in) return false;
  values_.clear();
  for (std::string line; std::getline(in, line) && values_.size() < kMaxValues;) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    Value value{line.substr(0, blank), {}};
    const std::string hex = line.substr(blank + 1);
    if (!validName(value.name) || hex.size() % 2 != 0 || hex.size() / 2 > kMaxDataLength) continue;
    bool good = true;
    for (std::size_t i = 0; i < hex.size() && good; i += 2) {
      const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
      good = high >= 0 && low >= 0;
      value.data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (good) values_.push_back(std::move(value));
  }
  return true;
}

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
  auto found = std::find_if(values_.begin(), values_.end(),
                            [&](const Value& v) { return sameName(v.name, name); });
  if (found != values_.end())
    found->data = data;
  else
    values_.push_back({name, data});

  // Written whole to a new file that then replaces the old one.
  std::filesystem::path temporary = file_;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    static const char* digits = "0123456789ABCDEF";
    for (const Value& v : values_) {
      out << v.name << ' ';
      for (std::uint8_t byte : v.data) out << digits[byte >> 4] << digits[byte & 15];
      out << '\n';
    }
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file_, error);
  return !error;
}

}  // namespace registry
