#include "settings.h"

namespace lumora {
namespace {

// A path line saved on Windows ends in "\r"; it is no part of the path.
void chompCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

bool readSettings(std::istream& in, Settings& settings) {
  std::getline(in, settings.densityPath);
  std::getline(in, settings.seedPath);
  chompCarriageReturn(settings.densityPath);
  chompCarriageReturn(settings.seedPath);
  return static_cast<bool>(in >> settings.background);
}

}  // namespace lumora
