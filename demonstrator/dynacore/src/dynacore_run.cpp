// Command-line front end: the fourteen run parameters in order; the exit status is the
// result of run_simulation.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "dynacore/dynacore.h"

namespace {

// Accepts only a complete decimal int: "12x" and "" are refused, and value is then left untouched.
// errno is cleared first because strtol sets it on overflow but does not reset it; the explicit
// limits matter where long is wider than int.
bool to_int(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(v);
  return true;
}

// Writes value even when it returns false, so a caller must not use it then; main exits at once.
bool to_float(const char* text, float& value) {
  char* end = nullptr;
  value = std::strtof(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: dynacore_run input basename dim N num_nn temperature k box timestep Noffset Nsim Nout Nadjust "
      "gpuDevNo\n";
  if (argc != 15) {
    std::fputs(usage, stderr);
    return 1;
  }
  int ints[8];
  float floats[4];
  // Positions in argv; the gap from 6 to 9 holds the four floats. Thus ints[3] is argv[10],
  // Noffset.
  const int int_arguments[8] = {3, 4, 5, 10, 11, 12, 13, 14};
  for (int a = 0; a < 8; ++a) {
    if (!to_int(argv[int_arguments[a]], ints[a])) {
      std::fprintf(stderr, "argument %d is not an integer: %s\n", int_arguments[a], argv[int_arguments[a]]);
      return 1;
    }
  }
  for (int a = 0; a < 4; ++a) {
    if (!to_float(argv[6 + a], floats[a])) {
      std::fprintf(stderr, "argument %d is not a number: %s\n", 6 + a, argv[6 + a]);
      return 1;
    }
  }
  return run_simulation(argv[1], argv[2], ints[0], ints[1], ints[2], floats[0], floats[1], floats[2], floats[3],
                        ints[3], ints[4], ints[5], ints[6], ints[7]);
}
