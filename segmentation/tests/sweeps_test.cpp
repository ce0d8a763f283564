// The fast sweeps against the voxel-by-voxel oracle: map bits, labels, counters and
// iterations, for every thread count and every row kernel set this processor runs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lumora/competition.h"
#include "sequential_sweeps.h"
#include "sweeps.h"

namespace {

using lumora::Extent;
using lumora::detail::RowKernels;
using lumora::detail::SweepEngine;
using lumora::detail::SweepSettings;

std::vector<const RowKernels*> kernelSets() {
  std::vector<const RowKernels*> sets{&lumora::detail::kPortableRowKernels};
  // Running AVX2 instructions on a processor without them would kill the test, so this set is
  // added only after the check.
  if (__builtin_cpu_supports("avx2")) sets.push_back(&lumora::detail::kAvx2RowKernels);
  return sets;
}

// 1, 2, 3, an odd count and every core.
std::vector<unsigned> threadCounts() {
  // The standard library may report 0 when it can't tell the number of cores.
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  // Gives way to 5 on a seven-core machine, so that 7 is then added once as the full count: 1, 2,
  // 3, 5, 7. With eight cores the list is 1, 2, 3, 7, 8.
  std::vector<unsigned> counts{1, 2, 3, all == 7 ? 5u : 7u};
  if (all > 3 && all != counts.back()) counts.push_back(all);
  return counts;
}

// Comparing floats directly would call a NaN different from itself and -0.0 equal to 0.0; the bit
// patterns show exactly what was stored.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

// Reads from the start and closes the file, so the caller must not use the handle again.
std::string readAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  // The character stays an int until after the test, so that a byte of 255 is not taken for the
  // end of the file.
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// Ties matter for the labels: the oracle replaces its best only on a strictly greater value, so
// the first of several equal neighbours wins and the fast sweeps must choose the same one.
enum class Density { UniformWithZeros, Quantised, WithinTolerance, ThirdZeros, NaNAndSignedZeros };

struct Shape {
  std::size_t nx, ny, nz;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// A float would round this to 2^24, which is also used as a label, so a kernel that passed labels
// through float arithmetic would mix the two up.
constexpr int kLargeLabel = (1 << 24) + 1;  // not exact as a float

// Draws from the caller's generator, and the number of draws depends on the kind and the value, so
// adding a draw changes everything generated after it.
float densityValue(Density kind, std::mt19937& random) {
  switch (kind) {
    case Density::UniformWithZeros:
      return random() % 8 == 0 ? 0.0f : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    case Density::Quantised: return static_cast<float>(random() % 5) / 4.0f;  // many exact ties
    case Density::WithinTolerance:
      return 0.5f + static_cast<float>(random() % 16) * 1e-5f;  // every difference below 1e-4
    case Density::ThirdZeros: return random() % 3 == 0 ? 0.0f : static_cast<float>(random() % 256) / 255.0f;
    case Density::NaNAndSignedZeros: {
      const float special[] = {kNaN, -0.0f, 0.0f, -0.0f, kInfinity, -kInfinity, -0.25f};
      return random() % 3 == 0 ? special[random() % 7] : static_cast<float>(random() % 4) / 4.0f;
    }
  }
  return 0.0f;
}

// A starting state: three arrays of one element per voxel in the same raster order, x fastest. The
// runs copy the map and labels and leave this one unchanged.
struct Volume {
  Extent extent;
  std::vector<float> density, map;
  std::vector<int> labels;
};

// Seeds with labels up to 2^24 + 1; the other voxels hold 0 or negative labels.
Volume makeVolume(Shape shape, Density kind, unsigned seed) {
  std::mt19937 random(seed);
  Volume v;
  v.extent = {shape.nx, shape.ny, shape.nz};
  const std::size_t n = v.extent.voxels();
  v.density.resize(n);
  for (auto& d : v.density) d = densityValue(kind, random);
  const int seedLabels[] = {1, 2, 3, 7, (1 << 24) - 1, 1 << 24, kLargeLabel};
  const int otherLabels[] = {0, 0, 0, -1, -kLargeLabel};
  v.labels.resize(n);
  for (auto& l : v.labels) l = otherLabels[random() % 5];
  // The added 1 guarantees a seed even in the two-voxel volume. Draws may hit the same voxel
  // twice, so the count is an upper limit: 33 x 31 x 29 = 29667 voxels give at most 742 seeds.
  for (std::size_t s = 0; s < n / 40 + 1; ++s) v.labels[random() % n] = seedLabels[random() % 7];
  v.map.resize(n);
  // Comes last because it needs the finished densities and labels.
  lumora::initialiseSeeds(v.density.data(), v.map.data(), v.labels.data(), n);
  return v;
}

// What one run leaves behind. It begins with copies of the starting map and labels, which the
// sweeps then change in place.
struct Outcome {
  std::vector<float> map;
  std::vector<int> labels;
  std::string printed;
  int iterations = 0;
  long long rowsPassed = 0;
};

Outcome oracleRun(const Volume& v, bool withLabels) {
  Outcome run{v.map, v.labels, {}, 0, 0};
  std::FILE* out = std::tmpfile();
  // Without labels the sweeps get a null pointer, and the copied labels must come out as they went
  // in. The map-only loop also ends its printout with a newline, which the competition does not.
  run.iterations = sequential::untilStable(v.density.data(), run.map.data(), withLabels ? run.labels.data() : nullptr,
                                           v.extent, out, !withLabels);
  run.printed = readAll(out);
  return run;
}

Outcome fastRun(const Volume& v, bool withLabels, SweepSettings settings) {
  Outcome run{v.map, v.labels, {}, 0, 0};
  std::FILE* out = std::tmpfile();
  run.iterations = lumora::detail::sweepUntilStable(
      v.density.data(), run.map.data(), withLabels ? run.labels.data() : nullptr, v.extent, out, !withLabels, settings);
  run.printed = readAll(out);
  return run;
}

// The printout holds the change counter of each sweep, so its first differing line tells in which
// sweep two runs parted.
void expectSame(const Outcome& fast, const Outcome& oracle) {
  EXPECT_EQ(fast.printed, oracle.printed);
  EXPECT_EQ(fast.iterations, oracle.iterations);
  EXPECT_EQ(bitsOf(fast.map), bitsOf(oracle.map));
  EXPECT_EQ(fast.labels, oracle.labels);
}

// ---- whole competitions ------------------------------------------------------------------------

struct IdentityCase {
  const char* name;
  Shape shape;
};
// GoogleTest finds this by argument lookup and shows the name in messages instead of the raw bytes
// of the struct.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

struct DensityCase {
  const char* name;
  Density kind;
};
void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

// The row lengths cover the vector remainders: an AVX2 register holds 8 floats, so 64 fits
// exactly, 33 leaves 1, 31 leaves 7, and 1 to 3 never fill one. The names become part of test
// names and may hold only letters, digits and underscores.
const IdentityCase kShapes[] = {
    {"2x1x1", {2, 1, 1}},       {"1x7x5", {1, 7, 5}},
    {"9x1x6", {9, 1, 6}},       {"3x50x2", {3, 50, 2}},
    {"64x3x3", {64, 3, 3}},     {"33x31x29", {33, 31, 29}},
    {"31x33x27", {31, 33, 27}}, {"many_plane_groups", {40, 24, 150}},
};

const DensityCase kDensities[] = {
    {"uniform_with_zeros", Density::UniformWithZeros},    {"quantised", Density::Quantised},
    {"within_tolerance", Density::WithinTolerance},       {"third_zeros", Density::ThirdZeros},
    {"nan_and_signed_zeros", Density::NaNAndSignedZeros},
};

class BitIdentity : public ::testing::TestWithParam<std::tuple<IdentityCase, DensityCase>> {};

TEST_P(BitIdentity, CompetitionAndMapMatchTheOracleOnEveryThreadCount) {
  const auto& [shape, density] = GetParam();
  const Volume volume = makeVolume(shape.shape, density.kind, 17);
  for (bool withLabels : {true, false}) {
    // Computed once per label mode, as the result depends on neither threads nor kernels.
    const Outcome oracle = oracleRun(volume, withLabels);
    for (const RowKernels* kernels : kernelSets()) {
      for (unsigned threads : threadCounts()) {
        SCOPED_TRACE(std::string(withLabels ? "competition" : "map only") + ", " + kernels->name + ", " +
                     std::to_string(threads) + " threads");
        expectSame(fastRun(volume, withLabels, {threads, kernels}), oracle);
      }
    }
  }
}

// Combines eight shapes with five densities into 40 tests.
INSTANTIATE_TEST_SUITE_P(Volumes, BitIdentity,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::ValuesIn(kDensities)),
                         [](const auto& info) {
                           // The first name must become a std::string, since two character
                           // pointers can't be added.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(BitIdentity, PublicEntryPointsMatchTheOracle) {
  const Volume volume = makeVolume({21, 19, 23}, Density::UniformWithZeros, 5);
  for (bool withLabels : {true, false}) {
    const Outcome oracle = oracleRun(volume, withLabels);
    for (unsigned threads : {0u, 3u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, labels " + std::to_string(withLabels));
      Outcome run{volume.map, volume.labels, {}, 0, 0};
      std::FILE* out = std::tmpfile();
      // Each function must also reproduce the matching printout, including the final newline that
      // only the map sweeps write.
      run.iterations =
          withLabels ? lumora::competeSeeds(volume.density.data(), run.map.data(), run.labels.data(), volume.extent,
                                            out, threads)
                     : lumora::connectednessSweeps(volume.density.data(), run.map.data(), volume.extent, out, threads);
      run.printed = readAll(out);
      expectSame(run, oracle);
    }
  }
}

// ---- single sweeps from any state ----------------------------------------------------------------

// Maps that no competition reaches: values above the density, NaN over finite densities,
// negative values and -0.0.
TEST(SingleSweeps, MatchTheOracleFromArbitraryStates) {
  std::mt19937 random(99);
  const Shape shapes[] = {{17, 13, 11}, {8, 8, 40}, {5, 2, 3}};
  for (const Shape& shape : shapes) {
    Volume v = makeVolume(shape, Density::NaNAndSignedZeros, static_cast<unsigned>(random()));
    // Overwrites the map that the seeding produced, leaving densities and labels as they were.
    for (auto& m : v.map) {
      // In the oracle a NaN in the map loses to no neighbour, because comparisons with NaN are
      // false. The voxel then takes its density without being counted as a change, and keeps its
      // label.
      const float special[] = {kNaN, -0.0f, 2.0f, -1.0f};
      m = random() % 4 == 0 ? special[random() % 4] : static_cast<float>(random() % 8) / 8.0f;
    }
    for (bool forward : {true, false}) {
      for (bool withLabels : {true, false}) {
        // Starts again from the same state, so each direction and label mode is tested on its own.
        Outcome oracle{v.map, v.labels, {}, 0, 0};
        const int counted = sequential::sweep(v.density.data(), oracle.map.data(),
                                              withLabels ? oracle.labels.data() : nullptr, v.extent, forward);
        for (const RowKernels* kernels : kernelSets()) {
          for (unsigned threads : threadCounts()) {
            SCOPED_TRACE(std::to_string(shape.nx) + "x" + std::to_string(shape.ny) + "x" + std::to_string(shape.nz) +
                         (forward ? " forward, " : " backward, ") + kernels->name + ", " + std::to_string(threads) +
                         " threads, labels " + std::to_string(withLabels));
            Outcome run{v.map, v.labels, {}, 0, 0};
            // The engine writes through pointers into the run's vectors, so the run is declared
            // first and must outlive it.
            SweepEngine engine(v.density.data(), run.map.data(), withLabels ? run.labels.data() : nullptr, v.extent,
                               {threads, kernels});
            EXPECT_EQ(engine.sweep(forward), counted);
            EXPECT_EQ(bitsOf(run.map), bitsOf(oracle.map));
            EXPECT_EQ(run.labels, oracle.labels);
          }
        }
      }
    }
  }
}

TEST(SingleSweeps, PublicSweepsCountLikeTheOracle) {
  Volume v = makeVolume({30, 20, 16}, Density::Quantised, 3);
  // The oracle needs its own copy, because the public sweeps below change the volume itself. The
  // backward sweep starts from the result of the forward one in both cases.
  Outcome oracle{v.map, v.labels, {}, 0, 0};
  const int forward = sequential::sweep(v.density.data(), oracle.map.data(), oracle.labels.data(), v.extent, true);
  const int backward = sequential::sweep(v.density.data(), oracle.map.data(), oracle.labels.data(), v.extent, false);
  EXPECT_EQ(lumora::forwardSweep(v.density.data(), v.map.data(), v.labels.data(), v.extent, 3), forward);
  EXPECT_EQ(lumora::backwardSweep(v.density.data(), v.map.data(), v.labels.data(), v.extent), backward);
  EXPECT_EQ(bitsOf(v.map), bitsOf(oracle.map));
  EXPECT_EQ(v.labels, oracle.labels);
}

// ---- rows passed over ----------------------------------------------------------------------------

// A competition over several iterations: the later sweeps pass over the rows that have
// settled, and still sweep those around the last changes.
TEST(RowsPassed, QuietRowsArePassedAndTheRestStillSwept) {
  const Shape shape{24, 20, 30};
  Volume v = makeVolume(shape, Density::ThirdZeros, 8);
  // A winding corridor of density 1 along the edges, against the sweep directions.
  for (std::size_t z = 0; z < shape.nz; ++z) v.density[(z * shape.ny + shape.ny - 1) * shape.nx] = 1.0f;
  // The second leg meets the first at the corner x = 0, y = 19, z = 29.
  for (std::size_t x = 0; x < shape.nx; ++x)
    v.density[((shape.nz - 1) * shape.ny + shape.ny - 1) * shape.nx + x] = 1.0f;
  const Outcome oracle = oracleRun(v, true);
  // With fewer iterations there would hardly be a settled row to pass over, and the checks below
  // would mean little.
  ASSERT_GE(oracle.iterations, 3);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Outcome run{v.map, v.labels, {}, 0, 0};
    SweepEngine engine(v.density.data(), run.map.data(), run.labels.data(), v.extent, {threads});
    // Non-zero at the start, so the loop can't stop before a backward sweep has reported no
    // change.
    long long forward = 1, backward = 1;
    int iterations = 0;
    for (;;) {
      ++iterations;
      forward = engine.sweep(true);
      // The loop leaves only here, after a forward sweep, so the last iteration has no backward
      // one.
      if (forward == 0 && backward == 0) break;
      backward = engine.sweep(false);
    }
    EXPECT_EQ(iterations, oracle.iterations);
    EXPECT_EQ(bitsOf(run.map), bitsOf(oracle.map));
    EXPECT_EQ(run.labels, oracle.labels);
    EXPECT_GT(engine.rowsPassed(), 0);
    // The upper limit is every row of every sweep. For three iterations that is 5 sweeps of 20 x
    // 30 rows, or 3000; reaching it would mean that nothing was swept.
    EXPECT_LT(engine.rowsPassed(), static_cast<long long>(2 * iterations - 1) * 20 * 30);
  }
}

// ---- thread count ------------------------------------------------------------------------------

class ThreadSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the text, because the pointer may become invalid once a test changes the variable.
    if (const char* value = std::getenv("OMP_NUM_THREADS")) saved_ = value, hadValue_ = true;
  }
  // The environment belongs to the whole process, so a changed value would leak into later tests.
  void TearDown() override {
    if (hadValue_) setenv("OMP_NUM_THREADS", saved_.c_str(), 1);
    else unsetenv("OMP_NUM_THREADS");
  }

 private:
  std::string saved_;
  // Tells a variable that was set to nothing from one that was not set at all.
  bool hadValue_ = false;
};

TEST_F(ThreadSetting, AllProcessorsUnlessOmpNumThreadsIsSet) {
  // Clears the variable first to learn the default, which the fallback cases below are compared
  // with.
  unsetenv("OMP_NUM_THREADS");
  const unsigned all = lumora::sweepThreads();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
  // Only the first number of a list counts, and a leading space is allowed. Zero, negative numbers
  // and words fall back to the default. A valid number is taken as it is, even above the processor
  // count.
  const std::pair<const char*, unsigned> cases[] = {{"3", 3},   {"5,2", 5},  {" 2", 2},     {"1", 1},
                                                    {"0", all}, {"-4", all}, {"many", all}, {"", all}};
  for (const auto& [text, expected] : cases) {
    setenv("OMP_NUM_THREADS", text, 1);
    // Passes only if the variable is read again on each call; a value kept from the first call
    // would fail.
    EXPECT_EQ(lumora::sweepThreads(), expected) << "OMP_NUM_THREADS=\"" << text << "\"";
  }
}

TEST_F(ThreadSetting, SweepsRunOnTheThreadsAskedFor) {
  std::vector<float> density(64 * 64 * 64, 0.5f), map(density.size(), 0.0f);
  const Extent extent{64, 64, 64};
  // No sweep is run here; the engine settles its thread count on construction.
  EXPECT_EQ(SweepEngine(density.data(), map.data(), nullptr, extent, {3}).threads(), 3u);
  setenv("OMP_NUM_THREADS", "2", 1);
  // Without settings the count comes from the environment.
  EXPECT_EQ(SweepEngine(density.data(), map.data(), nullptr, extent).threads(), 2u);
  // More threads than planes: one plane each at most.
  EXPECT_EQ(SweepEngine(density.data(), map.data(), nullptr, {32, 32, 2}, {8}).threads(), 2u);
}

}  // namespace
