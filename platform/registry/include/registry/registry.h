// The current user's registry, as far as the medical input device library uses it: keys
// that hold named binary values. Each key is one file below the user's configuration
// directory ($XDG_CONFIG_HOME, else $HOME/.config), in "registry/HKEY_CURRENT_USER/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace registry {

struct Value {
  std::string name;
  std::vector<std::uint8_t> data;
};

struct KeyInfo {
  std::size_t values = 0;
  std::size_t longestName = 0;
  std::size_t longestData = 0;
};

class Key {
 public:
  // Creates the key `path` ("Software\Maker\Product") below HKEY_CURRENT_USER when it is
  // missing, or opens it; nothing when that fails.
  static std::unique_ptr<Key> createOrOpen(const std::string& path);

  KeyInfo info() const;
  // The value at `index` in the key's order, nothing past the last one.
  std::optional<Value> value(std::size_t index) const;
  // Writes (or replaces) the binary value `name`; names are compared without regard to
  // case, and a replaced value keeps its first spelling. Values that other writers stored
  // since this key was read are kept, and this key then holds what the file holds. The
  // file is replaced whole: a reader sees it before or after the write, never between.
  // False when the key cannot be stored (it then holds what it held).
  bool setBinary(const std::string& name, const std::vector<std::uint8_t>& data);

  // Where keys are kept.
  static std::filesystem::path root();

 private:
  explicit Key(std::filesystem::path file) : file_(std::move(file)) {}
  bool load();
  std::filesystem::path file_;
  std::vector<Value> values_;
};

}  // namespace registry
