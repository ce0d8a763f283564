/*
 * Finds settings files by trying an environment variable and then two directories in turn, and
 * reads the output level as a number held within the int range.
 */
#include "TavenoLoad/Settings.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace TavenoLoad {

std::string resolveSettingFile(const H3DUtil::INIFile& ini_file, const std::string& env_variable,
                               const std::string& dir1, const std::string& dir2, const std::string& group,
                               const std::string& key) {
  if (const char* value = std::getenv(env_variable.c_str())) return value;
  if (!ini_file.hasOption(group, key)) return "";
  std::string option = ini_file.get(group, key);
  std::ifstream is((dir1 + option).c_str());
  if (is.is_open()) return dir1 + option;
  // A failed open leaves the fail bit set; it is cleared before the stream is used for the second
  // directory.
  is.clear();
  is.open((dir2 + option).c_str());
  if (is.is_open()) return dir2 + option;
  return "";
}

int parseOutputLevel(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // Stopping once value passes 2147483648 keeps the long long far from overflow on long input,
  // while -2147483648 can still be reached exactly.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // held at the end of the range below
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace TavenoLoad
