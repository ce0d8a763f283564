/*
 * Reads an INI file into groups of key and value text, and keeps a copy of the command line. Group
 * and key names are lowered both when stored and when looked up, so their case does not matter;
 * values keep theirs.
 */
#include <algorithm>
#include <cctype>
#include <fstream>

#include "H3D/INIFile.h"
#include "H3D/PythonScript.h"

namespace H3DUtil {

namespace {
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower() is undefined for negative values, which a plain
  // char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
}  // namespace

INIFile::INIFile(const std::string& filename) {
  std::ifstream in(filename);
  // A file that can't be opened gives an object without options, not an error.
  if (!in) return;
  std::string line, group;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      auto close = t.find(']');
      // "[ Video ] x" selects "video". A header without a closing bracket is skipped and the
      // previous group goes on.
      if (close != std::string::npos) group = lower(trim(t.substr(1, close - 1)));
      continue;
    }
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = lower(trim(t.substr(0, eq)));
    if (key.empty()) continue;
    // Only the first equals sign splits, so "a=b=c" stores "b=c" under "a". A repeated key keeps
    // its last value, and lines before any header go into the group with the empty name.
    groups_[group][key] = trim(t.substr(eq + 1));
  }
}

bool INIFile::hasOption(const std::string& group, const std::string& key) const {
  auto g = groups_.find(lower(group));
  return g != groups_.end() && g->second.count(lower(key)) != 0;
}

// A missing option and one with an empty value both give ""; hasOption() tells them apart.
std::string INIFile::get(const std::string& group, const std::string& key) const {
  auto g = groups_.find(lower(group));
  if (g == groups_.end()) return "";
  auto k = g->second.find(lower(key));
  return k == g->second.end() ? "" : k->second;
}

bool INIFile::getBoolean(const std::string& group, const std::string& key) const {
  std::string v = lower(get(group, key));
  return v == "true" || v == "yes" || v == "on" || v == "1";
}

}  // namespace H3DUtil

namespace H3D {

namespace {
std::vector<std::string>& storedArgv() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void PythonScript::setargv(int argc, char** argv) {
  auto& args = storedArgv();
  args.clear();
  // A null entry becomes an empty string, so the positions still match argv.
  for (int i = 0; argv != nullptr && i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& PythonScript::getargv() { return storedArgv(); }

}  // namespace H3D
