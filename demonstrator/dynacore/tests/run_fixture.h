// Temporary directories, particle files and captured output for the run tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cuda/control.h>

#include "driver.h"

namespace dynacore::testing {

// bonds holds one entry per particle and sets the particle count; state must then hold six floats
// for each of those entries.
struct Particles {
  std::vector<float> state;             // x y z vx vy vz per particle
  std::vector<std::vector<int>> bonds;  // partners per particle
};

// side^3 particles `spacing` apart, bonded to their six lattice neighbours, with random
// velocities.
inline Particles lattice(int side, float spacing, unsigned seed) {
  Particles p;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> velocity(-1.0f, 1.0f);
  // Wraps neighbours round the periodic box. Adding side before % keeps -1 from giving a negative
  // remainder: with side 4, x = -1 becomes 3 and x = 4 becomes 0, so (-1, 0, 0) is particle 48.
  // The numbering follows the loops below, z fastest, so an index is also a position in bonds.
  // With side 2 both neighbours along an axis are the same particle, which is then listed twice.
  auto index = [side](int x, int y, int z) {
    return ((x + side) % side * side + (y + side) % side) * side + (z + side) % side;
  };
  for (int x = 0; x < side; ++x)
    for (int y = 0; y < side; ++y)
      for (int z = 0; z < side; ++z) {
        // A braced list is evaluated left to right, so the random draws go to vx, vy, vz in that
        // order and a seed gives the same particles on each run.
        p.state.insert(p.state.end(),
                       {spacing * x, spacing * y, spacing * z, velocity(rng), velocity(rng), velocity(rng)});
        p.bonds.push_back({index(x + 1, y, z), index(x - 1, y, z), index(x, y + 1, z), index(x, y - 1, z),
                           index(x, y, z + 1), index(x, y, z - 1)});
      }
  return p;
}

// The particle file format, written independently of the library.
inline void write_particles(const std::string& path, const Particles& p) {
  std::ofstream out(path);
  char number[64];
  for (std::size_t i = 0; i < p.bonds.size(); ++i) {
    for (int c = 0; c < 6; ++c) {
      // %e keeps seven significant digits, so a value read back can differ from the float in state
      // by a rounding error.
      std::snprintf(number, sizeof number, "%e ", static_cast<double>(p.state[6 * i + c]));
      out << number;
    }
    for (int b : p.bonds[i]) out << b << ' ';
    out << '\n';
  }
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened gives an empty string, not an error.
  s << in.rdbuf();
  return s.str();
}

inline std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  // Entries of subdirectories are not visited, and a missing directory throws.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

inline std::string step_name(const std::string& base, long long step) {
  std::ostringstream s;
  // Pads the step to ten digits: 20 gets eight zeros, giving base0000000020.dat. The min keeps the
  // unsigned subtraction from wrapping when the step has more than ten digits.
  s << base << std::string(10 - std::min<std::size_t>(10, std::to_string(step).size()), '0') << step << ".dat";
  return s.str();
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cudahost::reset();
    // Two host threads: blocks still run concurrently without crowding parallel test runs.
    cudahost::set_host_threads(2);
    // The baseline that TearDown compares with, so it is taken before the test body can allocate.
    allocations_ = cudahost::live_allocations();
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/dynacore_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(cudahost::live_allocations(), allocations_) << "device memory left allocated";
    // Format settings on std::cout outlive a test; this puts back the standard defaults for the
    // next one in the process.
    std::cout << std::defaultfloat << std::setprecision(6);
    std::filesystem::remove_all(dir_);
    cudahost::reset();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  RunParameters parameters(const std::string& input, int n, int num_nn, float box) const {
    // The values are positional and must stay in the order RunParameters expects.
    return RunParameters{input, path("run_"), 3, n, num_nn, 0.5f, 0.1f, box, 0.004f, 0, 20, 10, 5, 0};
  }

  // Runs with standard output captured into `output`.
  int run_captured(const RunParameters& p, std::string& output) {
    ::testing::internal::CaptureStdout();
    int result = run(p);
    // Text still buffered in std::cout must reach the redirected descriptor before the capture
    // ends.
    std::cout.flush();
    output = ::testing::internal::GetCapturedStdout();
    return result;
  }

  std::string dir_;
  std::size_t allocations_ = 0;
};

inline const char* kDeviceReport =
    "_______________________________________________________\n"
    "Number of GPU devices: 1\n"
    "Running on GPU device #: 0\n"
    "GPU processor #: 240\n"
    "Computing Capability: [1.3]\n"
    "_______________________________________________________\n";

}  // namespace dynacore::testing
