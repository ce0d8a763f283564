// Lumora's settings file: the density volume's path, the seed-label volume's path (each a
// whole line) and the background label.
#pragma once

#include <istream>
#include <string>

namespace lumora {

struct Settings {
  std::string densityPath;
  std::string seedPath;
  int background = 0;
};

// Reads the two path lines (a "\r" before the line end is no part of a path) and then the
// background label as a decimal int after white space; nothing after it is read. False when
// no label follows the two lines or it does not fit an int.
bool readSettings(std::istream& in, Settings& settings);

}  // namespace lumora
