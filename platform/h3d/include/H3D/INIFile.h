// Settings files in "[group]" / "key = value" form.
#pragma once

#include <map>
#include <string>

namespace H3DUtil {

// A settings file read once at construction. Lines are "[group]", "key = value",
// blank, or comments starting with ';' or '#'; a carriage return before the newline
// is dropped, and names and values are trimmed. Group and key names match without
// regard to case. A file that cannot be opened reads as empty.
class INIFile {
 public:
  INIFile() = default;
  explicit INIFile(const std::string& filename);

  bool hasOption(const std::string& group, const std::string& key) const;
  // The value, or "" when absent.
  std::string get(const std::string& group, const std::string& key) const;
  // "true", "yes", "on" or "1" (any case) give true; anything else, or absent, false.
  bool getBoolean(const std::string& group, const std::string& key) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> groups_;
};

}  // namespace H3DUtil

namespace H3D {
using namespace H3DUtil;
}
