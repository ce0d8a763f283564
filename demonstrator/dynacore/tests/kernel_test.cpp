// The kernels on the CPU stand-in: exact values of forces, bonds, integration, lists,
// thermostat, drift and reductions, and agreement between the kernel variants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <cuda/control.h>

#include "device_buffer.h"
#include "kernels.h"

namespace dynacore {
namespace {

using testing::blocks_for;
using testing::DeviceArray;
using testing::DeviceTable;

// Both constants are squared radii, about 3.3674 and 5.0511. The list radius must be the larger
// one, so that a list still holds every pair within the cut-off after particles have moved a
// little; half the gap, about 0.8418, is the path limit that run_pipeline passes to the
// integrator.
constexpr float kRCutSq = 11.339289f;
constexpr float kRListSq = 25.513401f;

// Compares bytes, not values: 0.0f and -0.0f differ here, and equal NaN patterns match. The size
// test comes first so that memcmp never reads past the shorter vector.
bool same_bits(const std::vector<float3>& a, const std::vector<float3>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float3)) == 0;
}

// The seed is fixed, so repeated calls in one build return the same coordinates. Tests can
// therefore compare kernels or runs with each other and need no stored positions.
std::vector<float3> random_positions(int n, float box, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(0.0f, box);
  std::vector<float3> p(n);
  for (float3& q : p) q = make_float3(coordinate(rng), coordinate(rng), coordinate(rng));
  return p;
}

// Components are spread evenly around zero, from -scale up to scale, so sums over them mix signs
// and show rounding differences when the order of addition changes.
std::vector<float3> random_vectors(int n, float scale, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> component(-scale, scale);
  std::vector<float3> v(n);
  for (float3& q : v) q = make_float3(component(rng), component(rng), component(rng));
  return v;
}

class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    cudahost::reset();
    // Taken after the reset, as the baseline that TearDown compares with.
    allocations_ = cudahost::live_allocations();
  }
  void TearDown() override {
    // Both checks run before the reset, so they see what the test body left behind. Device arrays
    // local to the body are already destroyed by then, so a higher allocation count means a leak.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudahost::live_allocations(), allocations_);
    cudahost::reset();
  }
  std::size_t allocations_ = 0;
};

// ---- Lennard-Jones pair forces, every kernel that applies a cut-off ----

using CutForceKernel = std::function<void(float3* pos, float3* force, int n, float box, float rCutSq)>;

// Gives every cut-off kernel one call signature, so the same tables drive them all. The name
// becomes part of the test name and must be unique and consist of letters, digits or underscores.
struct CutVariant {
  const char* name;
  CutForceKernel run;
};

// Adapts the two-stage Verlet path to the common signature: it builds fresh lists with kRListSq,
// then computes forces from them with the caller's rCutSq. The result equals an all-pairs kernel
// only while rCutSq stays below kRListSq and no particle has more than kVerletListHeight
// neighbours.
void verlet_forces(float3* pos, float3* force, int n, float box, float rCutSq) {
  DeviceTable lists(n, kVerletListHeight);
  DeviceArray<int> count(n);
  DeviceArray<float> dmax(n);
  DeviceArray<bool> flag(1);
  CUDA_LAUNCH(gpuGenerateVerletListVar1, blocks_for(n, kBlockSize), kBlockSize, 0, pos, lists.get(), lists.pitch(),
              count.get(), dmax.get(), kRListSq, n, box, flag.get());
  CUDA_LAUNCH(gpuLJForcesVerletList, blocks_for(n, kBlockSize), kBlockSize, 0, pos, force, n, lists.get(),
              lists.pitch(), count.get(), box, rCutSq);
}

// Wraps a kernel that takes positions and forces directly. The macro turns the kernel's identifier
// into the variant name, so the test name always matches the kernel that is launched.
#define ALL_PAIRS(kernel)                                                                                             \
  CutVariant {                                                                                                        \
#kernel,                                                                                                          \
        [](float3 * pos, float3 * force, int n, float box,                                                            \
           float                                                                                                      \
               rCutSq) { CUDA_LAUNCH(kernel, blocks_for(n, kBlockSize), kBlockSize, 0, pos, force, n, box, rCutSq); } \
  }

// The Verlet entry comes first and so provides the reference in AllForceVariantsAgreeBitForBit.
const CutVariant kCutVariants[] = {
    {"gpuLJForcesVerletList", verlet_forces}, ALL_PAIRS(gpuLJForcesCut),     ALL_PAIRS(gpuLJForcesCutVar1),
    ALL_PAIRS(gpuLJForcesCutRSmem),           ALL_PAIRS(gpuLJForcesCutSmem), ALL_PAIRS(gpuLJForcesCutSmemSmem),
};

struct PairCase {
  const char* name;
  float x0, x1;  // the two particles differ in x only
  float box;
  float rCutSq;
  float expected;  // x force on particle 0
  // Zero asks for exact equality; any other value is an absolute bound.
  float tolerance;
};

// The x force on particle 0 is 24 (2 r^-12 - r^-6) / r, pointing away from particle 1 when
// positive. At r = 1 that is 24, towards -x, hence -24. At r = 2 it is 24 (2/4096 - 1/64) / 2 =
// -0.181640625, a pull towards +x. With 0.5 and 31.5 in a box of 32, the nearest image is 1 away
// on the low side, so the push is +24. The two cut-off rows show that a pair at exactly the
// cut-off is left out.
const PairCase kPairCases[] = {
    {"UnitDistance", 10.0f, 11.0f, 32.0f, kRCutSq, -24.0f, 0.0f},
    {"PotentialMinimum", 1.0f, 1.0f + 1.122462048f, 32.0f, kRCutSq, 0.0f, 5e-5f},
    {"ExactlyAtCutOff", 10.0f, 12.0f, 32.0f, 4.0f, 0.0f, 0.0f},
    {"JustInsideCutOff", 10.0f, 12.0f, 32.0f, 4.0001f, 0.181640625f, 0.0f},
    {"AcrossTheBoundary", 0.5f, 31.5f, 32.0f, kRCutSq, 24.0f, 0.0f},
    {"Coincident", 7.0f, 7.0f, 32.0f, kRCutSq, 0.0f, 0.0f},
};

class PairForce : public ::testing::TestWithParam<std::tuple<CutVariant, PairCase>> {
 protected:
  // The fixture does not derive from Kernels, so it needs its own reset and makes no leak check.
  void SetUp() override { cudahost::reset(); }
};

TEST_P(PairForce, MatchesTheClosedForm) {
  const auto& [variant, c] = GetParam();
  DeviceArray<float3> pos(std::vector<float3>{{c.x0, 5.0f, 5.0f}, {c.x1, 5.0f, 5.0f}});
  DeviceArray<float3> force(std::vector<float3>(2, float3{0.0f, 0.0f, 0.0f}));
  variant.run(pos.get(), force.get(), 2, c.box, c.rCutSq);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<float3> f = force.download();
  // Coincident particles have r = 0, where a plain evaluation of the force gives infinity or NaN.
  // Stopping here reports that case before any value is compared.
  ASSERT_TRUE(std::isfinite(f[0].x) && std::isfinite(f[1].x));
  if (c.tolerance == 0.0f) {
    EXPECT_EQ(f[0].x, c.expected);
    // For an expected value of zero this is -0.0f, which still compares equal to 0.0f.
    EXPECT_EQ(f[1].x, -c.expected);
  } else {
    EXPECT_NEAR(f[0].x, c.expected, c.tolerance);
    EXPECT_NEAR(f[1].x, -c.expected, c.tolerance);
  }
  EXPECT_EQ(f[0].y, 0.0f);
  EXPECT_EQ(f[0].z, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, PairForce,
                         ::testing::Combine(::testing::ValuesIn(kCutVariants), ::testing::ValuesIn(kPairCases)),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique, so the names in both tables
                           // must follow that rule.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// GoogleTest finds PrintTo through the argument's namespace and then shows the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const CutVariant& v, std::ostream* os) { *os << v.name; }
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// Float addition is not associative, so bit equality holds only if every kernel adds the
// neighbours of a particle in the same order. The forces start from a non-zero value, which also
// shows that the kernels add to the array rather than overwrite it in differing ways.
TEST_F(Kernels, AllForceVariantsAgreeBitForBit) {
  constexpr int kN = 1000;  // not a multiple of the block size
  constexpr float kBox = 14.0f;
  DeviceArray<float3> pos(random_positions(kN, kBox, 7));
  std::vector<float3> reference;
  for (const CutVariant& variant : kCutVariants) {
    DeviceArray<float3> force(std::vector<float3>(kN, float3{1.0f, -2.0f, 0.5f}));
    variant.run(pos.get(), force.get(), kN, kBox, kRCutSq);
    std::vector<float3> f = force.download();
    // The first variant only sets the reference; each later one is compared with it.
    if (reference.empty()) reference = f;
    else EXPECT_TRUE(same_bits(f, reference)) << variant.name;
  }
  // Without a cut-off every pair of the box counts.
  std::vector<float3> uncut;
  // The three kernels share one signature, so a list of function pointers can hold them.
  for (auto kernel : {&gpuLJForces, &gpuLJForcesSmem, &gpuLJForcesSmemSmem}) {
    DeviceArray<float3> force(std::vector<float3>(kN, float3{0.0f, 0.0f, 0.0f}));
    CUDA_LAUNCH(*kernel, blocks_for(kN, kBlockSize), kBlockSize, 0, pos.get(), force.get(), kN, kBox);
    std::vector<float3> f = force.download();
    if (uncut.empty()) uncut = f;
    else EXPECT_TRUE(same_bits(f, uncut));
  }
  DeviceArray<float3> force(std::vector<float3>(kN, float3{0.0f, 0.0f, 0.0f}));
  // In a box of 14 no nearest-image component exceeds 7, so squared distances stay at or below
  // 147. A limit of 1e30 excludes nothing, and the cut-off kernel must reproduce the uncut sum
  // exactly.
  CUDA_LAUNCH(gpuLJForcesCut, blocks_for(kN, kBlockSize), kBlockSize, 0, pos.get(), force.get(), kN, kBox, 1e30f);
  EXPECT_TRUE(same_bits(force.download(), uncut));
}

TEST_F(Kernels, EmptyVerletListLeavesTheForce) {
  DeviceArray<float3> pos(std::vector<float3>{{1, 1, 1}, {1.5f, 1, 1}});
  DeviceArray<float3> force(std::vector<float3>{{3, 4, 5}, {6, 7, 8}});
  // The table is left unfilled on purpose of the case: with counts of zero the kernel has no entry
  // to read. The particles are only 0.5 apart, so a pair computed by mistake would change the
  // forces visibly.
  DeviceTable lists(2, kVerletListHeight);
  DeviceArray<int> count(std::vector<int>{0, 0});
  CUDA_LAUNCH(gpuLJForcesVerletList, 1, kBlockSize, 0, pos.get(), force.get(), 2, lists.get(), lists.pitch(),
              count.get(), 32.0f, kRCutSq);
  std::vector<float3> f = force.download();
  EXPECT_EQ(f[0].x, 3.0f);
  EXPECT_EQ(f[1].z, 8.0f);
}

TEST_F(Kernels, ResetForcesClearsOnlyTheParticles) {
  // The array is one element longer than the particle count passed to the kernel. Element 129 lies
  // in a launched block but past the count, so it must keep its old value.
  DeviceArray<float3> force(std::vector<float3>(130, float3{1, 2, 3}));
  CUDA_LAUNCH(gpuResetForces, 2, kBlockSize, 0, force.get(), 129);
  std::vector<float3> f = force.download();
  for (int i = 0; i < 129; ++i) EXPECT_EQ(f[i].x + f[i].y + f[i].z, 0.0f);
  EXPECT_EQ(f[129].y, 2.0f);
}

// ---- harmonic bonds ----

struct BondCase {
  const char* name;
  float xi, xj;
  // An entry is a partner index, and -1 marks an empty slot, which may stand anywhere in the list.
  std::vector<int> slots_of_0;  // bond slots of particle 0; particle 1 has none
  float expected;               // x force on particle 0
};

class Bonds : public ::testing::TestWithParam<std::tuple<bool, BondCase>> {
 protected:
  void SetUp() override { cudahost::reset(); }
};

TEST_P(Bonds, PullTowardsThePartner) {
  const auto& [staged, c] = GetParam();
  constexpr float kK = 0.1f;
  int slots = static_cast<int>(c.slots_of_0.size());
  DeviceArray<float3> pos(std::vector<float3>{{c.xi, 3, 3}, {c.xj, 3, 3}});
  DeviceArray<float3> force(std::vector<float3>{{0, 0, 0}, {0, 0, 0}});
  // The table has one row per slot and one column per particle, so slot s of particle i is at s *
  // 2 + i. Filling with -1 first leaves particle 1 without bonds.
  std::vector<int> host(2 * slots, -1);
  for (int s = 0; s < slots; ++s) host[s * 2 + 0] = c.slots_of_0[s];
  DeviceTable cnn(2, slots);
  cnn.upload(host);
  // Both kernels take the same arguments, so one table of cases covers them.
  if (staged)
    CUDA_LAUNCH(gpuHarmonicBondForcesSmem, 1, kBlockSize, 0, pos.get(), force.get(), cnn.get(), cnn.pitch(), 2, slots,
                kK, 32.0f);
  else
    CUDA_LAUNCH(gpuHarmonicBondForces, 1, kBlockSize, 0, pos.get(), force.get(), cnn.get(), cnn.pitch(), 2, slots, kK,
                32.0f);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<float3> f = force.download();
  EXPECT_EQ(f[0].x, c.expected);
  // Each particle sums only its own slots. A bond therefore has to be entered for both partners if
  // both are to feel it.
  EXPECT_EQ(f[1].x, 0.0f) << "the kernel does not make bonds symmetric";
}

// The force is -k times the nearest-image separation: 11 - 10 = 1 gives -0.1. At exactly half the
// box the sign flips: 16 - 0 is taken as -16 and gives +1.6, and -16 is taken as +16. The last
// value is written as -0.1f - 0.1f to follow the two separate subtractions.
const BondCase kBondCases[] = {
    {"UnitSeparation", 11.0f, 10.0f, {1}, -0.1f},
    {"EmptySlotsAround", 11.0f, 10.0f, {-1, 1, -1}, -0.1f},
    {"AllSlotsEmpty", 11.0f, 10.0f, {-1, -1}, 0.0f},
    {"PlusHalfBoxFlips", 16.0f, 0.0f, {1}, 0.1f * 16.0f},
    {"MinusHalfBoxFlips", 0.0f, 16.0f, {1}, -(0.1f * 16.0f)},
    {"BondTwiceCountsTwice", 11.0f, 10.0f, {1, 1}, -0.1f - 0.1f},
};

INSTANTIATE_TEST_SUITE_P(Table, Bonds, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kBondCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Smem_" : "Plain_") +
                                  std::get<1>(info.param).name;
                         });

void PrintTo(const BondCase& c, std::ostream* os) { *os << c.name; }

// ---- integration ----

struct WrapCase {
  const char* name;
  float p, v, dt;
  // Coordinate after one step at constant velocity, since the test sets the force to zero.
  float expected;
};

class Wrap : public ::testing::TestWithParam<WrapCase> {
 protected:
  void SetUp() override { cudahost::reset(); }
};

TEST_P(Wrap, KeepsCoordinatesInTheBox) {
  const WrapCase& c = GetParam();
  DeviceArray<float3> pos(std::vector<float3>{{c.p, c.p, c.p}});
  DeviceArray<float3> vel(std::vector<float3>{{c.v, c.v, c.v}});
  DeviceArray<float3> force(std::vector<float3>{{0, 0, 0}});
  DeviceArray<float> dmax(std::vector<float>{0.0f});
  DeviceArray<bool> flag(1);
  bool no = false;
  // The integrator may set the flag but does not clear it, so it needs a defined value before the
  // launch.
  cudaMemcpy(flag.get(), &no, 1, cudaMemcpyHostToDevice);
  // The path limit of 100 is above the longest step in the table, which is 36 along each axis or
  // about 62.4 in all.
  CUDA_LAUNCH(gpuIntegratorLeapFrog, 1, kBlockSize, 0, pos.get(), vel.get(), force.get(), 1, c.dt, 32.0f, dmax.get(),
              100.0f, flag.get());
  float3 p = pos.download()[0];
  EXPECT_EQ(p.x, c.expected);
  EXPECT_EQ(p.z, c.expected);
}

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

// 31 + 1 = 32 wraps to 0, 0.5 - 1 = -0.5 to 31.5, and 30 + 36 = 66 needs two boxes taken off to
// reach 2. In the last row -1e-7 + 32 rounds to 32 in single precision, so the upper edge itself
// is a possible coordinate and code that turns positions into indices must allow for it.
INSTANTIATE_TEST_SUITE_P(Table, Wrap,
                         ::testing::Values(WrapCase{"ExactlyOneBox", 31.0f, 1.0f, 1.0f, 0.0f},
                                           WrapCase{"BelowZero", 0.5f, -1.0f, 1.0f, 31.5f},
                                           WrapCase{"Inside", 5.0f, 2.0f, 0.5f, 6.0f},
                                           WrapCase{"BeyondTwoBoxes", 30.0f, 36.0f, 1.0f, 2.0f},
                                           WrapCase{"TinyNegativeGivesTheBox", 0.0f, -1e-7f, 1.0f, 32.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kernels, LeapFrogUpdatesVelocityThenPositionAndPath) {
  DeviceArray<float3> pos(std::vector<float3>{{1, 1, 1}});
  DeviceArray<float3> vel(std::vector<float3>{{1, 4, 0}});
  DeviceArray<float3> force(std::vector<float3>{{4, 0, 2}});
  DeviceArray<float> dmax(std::vector<float>{0.5f});
  DeviceArray<bool> flag(1);
  bool no = false;
  cudaMemcpy(flag.get(), &no, 1, cudaMemcpyHostToDevice);
  // v = (1, 4, 0) + (4, 0, 2) * 0.5 = (3, 4, 1); step = v * 0.5.
  CUDA_LAUNCH(gpuIntegratorLeapFrog, 1, kBlockSize, 0, pos.get(), vel.get(), force.get(), 1, 0.5f, 32.0f, dmax.get(),
              100.0f, flag.get());
  float3 v = vel.download()[0];
  float3 p = pos.download()[0];
  EXPECT_EQ(v.x, 3.0f);
  EXPECT_EQ(v.y, 4.0f);
  EXPECT_EQ(v.z, 1.0f);
  // 1 + 3 * 0.5 = 2.5 uses the new velocity; the old one would give 1.5. Velocity must therefore
  // be updated before position.
  EXPECT_EQ(p.x, 2.5f);
  EXPECT_EQ(p.y, 3.0f);
  EXPECT_EQ(p.z, 1.5f);
  // The path grows by the length of the step, sqrt(6.5), so 0.5 becomes about 3.05. It is added to
  // the old path, not stored over it, and a few units in the last place are allowed for the square
  // root.
  EXPECT_FLOAT_EQ(dmax.download()[0], 0.5f + std::sqrt(1.5f * 1.5f + 2.0f * 2.0f + 0.5f * 0.5f));
}

struct FlagCase {
  const char* name;
  float max_displacement;
  bool flag_before;
  bool expected;
};

class RebuildFlag : public ::testing::TestWithParam<FlagCase> {
 protected:
  void SetUp() override {
    cudahost::reset();
    // With several host threads, blocks that leave the flag alone may run beside the one that sets
    // it, and they must not undo its write.
    cudahost::set_host_threads(4);
  }
  void TearDown() override { cudahost::reset(); }
};

TEST_P(RebuildFlag, IsSetWhenOnePathPassesTheLimit) {
  const FlagCase& c = GetParam();
  constexpr int kN = 1000;
  // Particle 700 moves by (3, 4, 0) from a path of 0.5, every other particle stays.
  std::vector<float3> v(kN, float3{0, 0, 0});
  v[700] = float3{3, 4, 0};
  DeviceArray<float3> pos(std::vector<float3>(kN, float3{1, 1, 1}));
  DeviceArray<float3> vel(v);
  DeviceArray<float3> force(std::vector<float3>(kN, float3{0, 0, 0}));
  DeviceArray<float> dmax(std::vector<float>(kN, 0.5f));
  DeviceArray<bool> flag(1);
  bool before = c.flag_before;
  cudaMemcpy(flag.get(), &before, 1, cudaMemcpyHostToDevice);
  CUDA_LAUNCH(gpuIntegratorLeapFrog, blocks_for(kN, kBlockSize), kBlockSize, 0, pos.get(), vel.get(), force.get(), kN,
              1.0f, 32.0f, dmax.get(), c.max_displacement, flag.get());
  bool after = false;
  cudaMemcpy(&after, flag.get(), 1, cudaMemcpyDeviceToHost);
  EXPECT_EQ(after, c.expected);
  // The path is 0.5 + 5 = 5.5 whatever the flag says.
  EXPECT_EQ(dmax.download()[700], 5.5f);
}

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// Particle 700 ends with a path of 5.5. A limit of 5.4 sets the flag and a limit of 5.5 does not,
// so the comparison is strict. In the last row no path passes the limit, yet a flag that was
// already set stays set; clearing it is left to the list builders.
INSTANTIATE_TEST_SUITE_P(Table, RebuildFlag,
                         ::testing::Values(FlagCase{"PathAboveLimit", 5.4f, false, true},
                                           FlagCase{"PathEqualToLimit", 5.5f, false, false},
                                           FlagCase{"NeverClearedByTheStep", 100.0f, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kernels, BackStepAndOnTimeVelocity) {
  DeviceArray<float3> vel(std::vector<float3>{{1, 2, 3}});
  DeviceArray<float3> force(std::vector<float3>{{2, 4, -6}});
  DeviceArray<float3> on_time(1);
  // The on-time velocity is v + f * dt / 2: 1 + 2 * 0.25 = 1.5, 2 + 4 * 0.25 = 3 and 3 - 6 * 0.25
  // = 1.5. It goes to a separate array.
  CUDA_LAUNCH(gpuGetVelOnTime, 1, kBlockSize, 0, vel.get(), on_time.get(), force.get(), 1, 0.5f);
  float3 w = on_time.download()[0];
  EXPECT_EQ(w.x, 1.5f);
  EXPECT_EQ(w.y, 3.0f);
  EXPECT_EQ(w.z, 1.5f);
  EXPECT_EQ(vel.download()[0].x, 1.0f) << "the half-step velocity stays";

  // The back step subtracts the same half kick, but in place: 1 - 0.5 = 0.5 and 3 + 1.5 = 4.5. It
  // has to come second because it changes vel.
  CUDA_LAUNCH(gpuInitialBackstep, 1, kBlockSize, 0, vel.get(), force.get(), 1, 0.5f);
  float3 v = vel.download()[0];
  EXPECT_EQ(v.x, 0.5f);
  EXPECT_EQ(v.y, 1.0f);
  EXPECT_EQ(v.z, 4.5f);
}

// ---- Verlet lists ----

using ListKernel = void (*)(float3*, int*, unsigned, int*, float*, float, int, float, bool*);

// Host copy of everything a list kernel writes. Entry r of particle i is at entries[r * n + i],
// and only rows below count[i] have a meaning.
struct ListBuild {
  std::vector<int> count;
  std::vector<int> entries;  // row by row
  std::vector<float> dmax;
  bool flag;
};

ListBuild build_lists(ListKernel kernel, const std::vector<float3>& positions, float box, float rListSq,
                      std::size_t shared_bytes) {
  int n = static_cast<int>(positions.size());
  DeviceArray<float3> pos(positions);
  DeviceTable lists(n, kVerletListHeight);
  DeviceArray<int> count(n);
  // The paths start at 3 and the flag at true, so a caller can tell that the kernel itself reset
  // both.
  DeviceArray<float> dmax(std::vector<float>(n, 3.0f));
  DeviceArray<bool> flag(1);
  bool yes = true;
  cudaMemcpy(flag.get(), &yes, 1, cudaMemcpyHostToDevice);
  CUDA_LAUNCH(*kernel, blocks_for(n, kBlockSize), kBlockSize, shared_bytes, pos.get(), lists.get(), lists.pitch(),
              count.get(), dmax.get(), rListSq, n, box, flag.get());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  ListBuild b{count.download(), lists.download(), dmax.download(), true};
  // The flag is a single device byte and is read back separately into the placeholder set above.
  cudaMemcpy(&b.flag, flag.get(), 1, cudaMemcpyDeviceToHost);
  return b;
}

struct ListVariant {
  const char* name;
  ListKernel kernel;
  // Dynamic shared memory handed to the launch; in the table below only the Smem kernel asks for
  // any, one float3 for each thread of a block.
  std::size_t shared_bytes;
};

const ListVariant kListVariants[] = {
    {"Var1", &gpuGenerateVerletListVar1, 0},
    {"Smem", &gpuGenerateVerletListSmem, kBlockSize * sizeof(float3)},
    {"Plain", &gpuGenerateVerletList, 0},
    {"SmemVar1", &gpuGenerateVerletListSmemVar1, 0},
};

class ListBuilds : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { cudahost::reset(); }
};

TEST_P(ListBuilds, AllVariantsGiveTheSameAscendingLists) {
  const int n = GetParam();
  constexpr float kBox = 20.0f;
  std::vector<float3> positions = random_positions(n, kBox, 11);
  // Var1 is checked against a brute-force count first; the other variants are then checked against
  // Var1.
  ListBuild reference = build_lists(kListVariants[0].kernel, positions, kBox, kRListSq, 0);

  // Sampling every 97th particle keeps the brute-force check short: 22 particles out of 2048, each
  // against all others.
  for (int i = 0; i < n; i += 97) {
    int expected = 0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        double d = (&positions[i].x)[c] - (&positions[j].x)[c];
        // Reduces the difference to the nearest image: in a box of 20, d = 19 gives round(0.95) =
        // 1 and becomes -1.
        d -= kBox * std::round(d / kBox);
        r2 += d * d;
      }
      if (r2 < kRListSq) ++expected;
    }
    EXPECT_EQ(reference.count[i], expected) << "particle " << i;
    // Strictly rising entries also rule out duplicates. The force kernels depend on this order for
    // their bitwise agreement with the all-pairs kernels.
    for (int r = 1; r < reference.count[i]; ++r)
      EXPECT_LT(reference.entries[(r - 1) * n + i], reference.entries[r * n + i]);
  }
  for (const ListVariant& v : kListVariants) {
    ListBuild b = build_lists(v.kernel, positions, kBox, kRListSq, v.shared_bytes);
    // Must stop the test on a mismatch, because the loop below uses these counts as bounds for
    // both entry tables.
    ASSERT_EQ(b.count, reference.count) << v.name;
    for (int i = 0; i < n; ++i)
      for (int r = 0; r < b.count[i]; ++r)
        ASSERT_EQ(b.entries[r * n + i], reference.entries[r * n + i]) << v.name << " particle " << i;
    // A rebuild starts a new displacement period, so every path returns to zero and the request
    // flag is cleared.
    EXPECT_EQ(b.dmax, std::vector<float>(n, 0.0f)) << v.name;
    EXPECT_FALSE(b.flag) << v.name;
  }
}

// 2048 and 4096 fill every block, 2000 leaves the last one partly empty.
INSTANTIATE_TEST_SUITE_P(ParticleCounts, ListBuilds, ::testing::Values(2048, 2000));

// The squared distance is exactly 4. A list radius of the same square leaves the pair out and a
// slightly larger one lists it on both sides, so the test is strict, as it is for the force
// cut-off.
TEST_F(Kernels, PairAtTheListRadiusIsNotListed) {
  std::vector<float3> pair{{10, 10, 10}, {12, 10, 10}};
  for (const ListVariant& v : kListVariants) {
    EXPECT_EQ(build_lists(v.kernel, pair, 32.0f, 4.0f, v.shared_bytes).count, (std::vector<int>{0, 0})) << v.name;
    EXPECT_EQ(build_lists(v.kernel, pair, 32.0f, 4.0001f, v.shared_bytes).count, (std::vector<int>{1, 1})) << v.name;
  }
}

TEST_F(Kernels, ListOverflowIsClampedAndReported) {
  // 900 particles in a cube of edge 2: everyone is everyone's neighbour.
  std::vector<float3> crowd = random_positions(900, 2.0f, 5);
  for (const ListVariant& v : kListVariants) {
    // Cleared for each variant, so that an overflow reported by an earlier one cannot make this
    // one pass.
    clear_verlet_list_overflow();
    EXPECT_FALSE(verlet_list_overflowed());
    ListBuild b = build_lists(v.kernel, crowd, 32.0f, kRListSq, v.shared_bytes);
    EXPECT_TRUE(verlet_list_overflowed()) << v.name;
    // The squared diagonal of the cube is 12, below kRListSq, so each particle has 899 neighbours.
    // The count must stop at the table height, since the force kernel uses it as the number of
    // rows to read.
    EXPECT_EQ(b.count, std::vector<int>(900, kVerletListHeight)) << v.name;
    // The stored entries are the first neighbours in ascending order.
    EXPECT_EQ(b.entries[0 * 900 + 0], 1);
    // Particle 0 skips itself, so row r holds neighbour r + 1 and the last row holds
    // kVerletListHeight.
    EXPECT_EQ(b.entries[(kVerletListHeight - 1) * 900 + 0], kVerletListHeight);
  }
  clear_verlet_list_overflow();
  // With 300 particles each list needs 299 entries, which fit, so a dense but legal system must
  // not raise the report.
  build_lists(&gpuGenerateVerletListVar1, random_positions(300, 2.0f, 5), 32.0f, kRListSq, 0);
  EXPECT_FALSE(verlet_list_overflowed());
}

// ---- thermostat, drift and reductions ----

TEST_F(Kernels, ThermostatScalesToTheTargetTemperature) {
  // T = 0.5, dim = 3, N = 4: a square sum of 2 * T * dim * N = 12 scales by 1/sqrt(2).
  std::vector<float3> v{{1, 2, 3}, {-1, 0.5f, 2}, {0, 0, 0}, {4, -4, 1}};
  DeviceArray<float3> vel(v);
  // The kernel takes the square sum as given. The velocities above really sum to 52.25, so a
  // factor of sqrt(6 / 12) shows that it uses this value and does not compute its own.
  DeviceArray<float> sum(std::vector<float>{12.0f});
  CUDA_LAUNCH(gpuRescaleTKernel, 1, kBlockSize, 0, 4, 3, 0.5f, vel.get(), sum.get());
  std::vector<float3> w = vel.download();
  const float factor = std::sqrt(0.5f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w[i].x, v[i].x * factor);
    EXPECT_EQ(w[i].y, v[i].y * factor);
    EXPECT_EQ(w[i].z, v[i].z * factor);
  }
}

TEST_F(Kernels, ThermostatWithZeroSumLeavesVelocities) {
  std::vector<float3> v(3, float3{0, 0, 0});
  DeviceArray<float3> vel(v);
  // A zero sum would make the factor infinite, and infinity times a zero velocity is NaN. A system
  // at rest must come through unchanged instead.
  DeviceArray<float> sum(std::vector<float>{0.0f});
  CUDA_LAUNCH(gpuRescaleTKernel, 1, kBlockSize, 0, 3, 3, 1.0f, vel.get(), sum.get());
  for (const float3& w : vel.download()) {
    EXPECT_EQ(w.x, 0.0f);
    EXPECT_FALSE(std::isnan(w.y));
  }
}

TEST_F(Kernels, DriftRemovalSubtractsTheMean) {
  std::vector<float3> v{{1, 2, 3}, {3, 2, 1}, {2, 2, 2}, {2, 6, -2}};
  DeviceArray<float3> vel(v);
  // These are the true column sums of v, so the mean is (2, 3, 1). The kernel divides by the
  // particle count itself; it expects totals, not means.
  DeviceArray<float3> total(std::vector<float3>{{8, 12, 4}});
  CUDA_LAUNCH(gpuRemoveDriftKernel, 1, kBlockSize, 0, 4, vel.get(), total.get());
  std::vector<float3> w = vel.download();
  EXPECT_EQ(w[0].x, -1.0f);
  EXPECT_EQ(w[1].y, -1.0f);
  EXPECT_EQ(w[3].y, 3.0f);
  EXPECT_EQ(w[3].z, -3.0f);
}

// Host sums in the kernels' order: a strided sum per global thread, the slots of each
// block in order, then the same over the partial sums.
float host_two_pass(const std::vector<float>& values, int blocks, int threads) {
  int n = static_cast<int>(values.size());
  std::vector<float> partial(blocks);
  for (int b = 0; b < blocks; ++b) {
    float block_sum = 0.0f;
    for (int t = 0; t < threads; ++t) {
      float s = 0.0f;
      // Thread t of block b starts at its global index and strides over all threads. With 64
      // blocks of 64 threads, block 1 and thread 2 add values 66, 4162, 8258 and so on. A start at
      // or beyond n adds nothing.
      for (int k = b * threads + t; k < n; k += blocks * threads) s += values[k];
      block_sum += s;
    }
    partial[b] = block_sum;
  }
  // The second pass uses a single block, so its stride is the thread count. With as many blocks as
  // threads, each slot holds just one partial sum.
  float total = 0.0f;
  for (int t = 0; t < threads; ++t) {
    float s = 0.0f;
    for (int k = t; k < blocks; k += threads) s += partial[k];
    total += s;
  }
  return total;
}

class Reductions : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { cudahost::reset(); }
};

TEST_P(Reductions, MatchTheHostSumInOrderBitForBit) {
  const int n = GetParam();
  std::vector<float3> v = random_vectors(n, 3.0f, 3);
  DeviceArray<float3> input(v);
  DeviceArray<float> partial(kReductionBlocks);
  DeviceArray<float3> partial3(kReductionBlocks);
  std::vector<float> squares(n), xs(n), ys(n), zs(n);
  for (int i = 0; i < n; ++i) {
    // The y square comes first because the comparison is bitwise: another order of the three terms
    // could round differently from the kernel.
    squares[i] = v[i].y * v[i].y + v[i].x * v[i].x + v[i].z * v[i].z;
    xs[i] = v[i].x;
    ys[i] = v[i].y;
    zs[i] = v[i].z;
  }

  CUDA_LAUNCH(gpuSqSumReduce1, kReductionBlocks, kReductionThreads, kReductionThreads * sizeof(float), input.get(),
              partial.get(), kReductionBlocks, kReductionThreads, n);
  // Works in place: it reads the partial sums and leaves the total in element 0, so it must follow
  // the first pass and the partial sums cannot be used again.
  CUDA_LAUNCH(gpuReduce2, 1, kReductionThreads, kReductionThreads * sizeof(float), partial.get(), kReductionBlocks,
              kReductionThreads);
  EXPECT_EQ(partial.download()[0], host_two_pass(squares, kReductionBlocks, kReductionThreads));

  CUDA_LAUNCH(gpuComponentSumReduce1, kReductionBlocks, kReductionThreads, kReductionThreads * sizeof(float3),
              input.get(), partial3.get(), kReductionBlocks, kReductionThreads, n);
  CUDA_LAUNCH(gpuComponentSumReduce2, 1, kReductionThreads, kReductionThreads * sizeof(float3), partial3.get(),
              kReductionBlocks, kReductionThreads);
  float3 total = partial3.download()[0];
  EXPECT_EQ(total.x, host_two_pass(xs, kReductionBlocks, kReductionThreads));
  EXPECT_EQ(total.y, host_two_pass(ys, kReductionBlocks, kReductionThreads));
  EXPECT_EQ(total.z, host_two_pass(zs, kReductionBlocks, kReductionThreads));

  // Repeats the scheme with 64 blocks of 64 threads on plain floats. The partial array is reused,
  // which needs kReductionBlocks to be at least 64; the first pass overwrites the old totals.
  DeviceArray<float> plain(xs);
  CUDA_LAUNCH(gpuReduce1, 64, 64, 64 * sizeof(float), plain.get(), partial.get(), 64, 64, n);
  CUDA_LAUNCH(gpuReduce2, 1, 64, 64 * sizeof(float), partial.get(), 64, 64);
  EXPECT_EQ(partial.download()[0], host_two_pass(xs, 64, 64));
}

// Fewer values than threads, about one per thread, and several per thread.
INSTANTIATE_TEST_SUITE_P(Counts, Reductions, ::testing::Values(1, 1000, 16384, 50001));

TEST_F(Kernels, SimpleSumsAndCopy) {
  std::vector<float3> v{{1, 2, 2}, {0, 3, 4}, {-1, -1, 1}};
  DeviceArray<float3> in(v);
  DeviceArray<float> sq(1);
  DeviceArray<float3> sum(1);
  DeviceArray<float3> copy(3);
  CUDA_LAUNCH(gpuSimpleSqSum, 1, kBlockSize, 0, in.get(), sq.get(), 3);
  CUDA_LAUNCH(gpuSimpleComponentSum, 1, kBlockSize, 0, in.get(), sum.get(), 3);
  CUDA_LAUNCH(copyDevToDev, 1, kBlockSize, 0, in.get(), copy.get(), 3);
  // All values are small integers, which floats hold exactly, so the result is exact in any order
  // of addition: 9 + 25 + 3 = 37.
  EXPECT_EQ(sq.download()[0], 9.0f + 25.0f + 3.0f);
  float3 s = sum.download()[0];
  EXPECT_EQ(s.x, 0.0f);
  EXPECT_EQ(s.y, 4.0f);
  EXPECT_EQ(s.z, 7.0f);
  EXPECT_TRUE(same_bits(copy.download(), v));
}

// ---- energies ----

TEST_F(Kernels, PotentialEnergies) {
  // Two separate pairs, one at distance 1 and one at the potential minimum. They are more than 16
  // apart, far beyond the cut-off, so neither affects the other's energy.
  DeviceArray<float3> pos(std::vector<float3>{{10, 10, 10}, {11, 10, 10}, {20, 20, 20}, {20 + 1.122462048f, 20, 20}});
  DeviceArray<float> epot(4);
  CUDA_LAUNCH(gpuLJCutPotentialEnergyKernel, 1, kBlockSize, 0, pos.get(), epot.get(), 4, 32.0f, kRCutSq);
  std::vector<float> e = epot.download();
  EXPECT_EQ(e[0], 0.0f) << "2 r^-6 (r^-6 - 1) vanishes at r = 1";
  EXPECT_NEAR(e[2], -0.5f, 1e-6f) << "half the well depth at the minimum";

  // Particle 0 bonded to 1 twice and to nobody else; k = 0.1: 0.25 * 0.1 * (1 + 1).
  DeviceTable cnn(4, 3);
  // Three rows of four columns: particle 0 has partner 1 in slots 0 and 2, with an empty slot
  // between them.
  cnn.upload({1, -1, -1, -1, -1, -1, -1, -1, 1, -1, -1, -1});
  CUDA_LAUNCH(gpuGetHarmonicPotentialEnergyKernel, 1, kBlockSize, 0, epot.get(), pos.get(), cnn.get(), cnn.pitch(), 4,
              3, 0.1f, 32.0f);
  e = epot.download();
  // Each slot adds a quarter of k r^2, half of the bond energy, so a bond entered on both sides
  // counts once in total. Particle 1 has no slots and stays at zero.
  EXPECT_EQ(e[0], 0.25f * 0.1f * 2.0f);
  EXPECT_EQ(e[1], 0.0f);
}

// ---- host threads ----

std::vector<float3> run_pipeline(int host_threads) {
  // Runs a short simulation with the given thread count and returns its final state. Every input
  // is seeded, so the thread count is the only thing that differs between calls.
  cudahost::set_host_threads(host_threads);
  constexpr int kN = 1536;
  constexpr float kBox = 16.0f;
  int m = blocks_for(kN, kBlockSize);
  DeviceArray<float3> pos(random_positions(kN, kBox, 21));
  DeviceArray<float3> vel(random_vectors(kN, 1.0f, 22));
  // Filled only by its size; gpuResetForces clears it in each step before any force is added.
  DeviceArray<float3> force(kN);
  DeviceTable lists(kN, kVerletListHeight);
  DeviceArray<int> count(kN);
  DeviceArray<float> dmax(kN);
  DeviceArray<bool> flag(1);
  DeviceArray<float> partial(kReductionBlocks);
  DeviceArray<float3> partial3(kReductionBlocks);
  std::vector<int> bonds(2 * kN);
  for (int i = 0; i < kN; ++i) {
    // The bonds form a ring: slot 0 holds the next particle and slot 1 the previous one, so every
    // bond is entered on both sides. Adding kN before taking the remainder keeps the index of
    // particle 0 from going negative; it gets 1535.
    bonds[i] = (i + 1) % kN;
    bonds[kN + i] = (i + kN - 1) % kN;
  }
  DeviceTable cnn(kN, 2);
  cnn.upload(bonds);
  for (int step = 0; step < 3; ++step) {
    // Lists are rebuilt in every step, whatever the flag says, so the list kernel is exercised
    // each time and always sees the current positions.
    CUDA_LAUNCH(gpuGenerateVerletListSmem, m, kBlockSize, kBlockSize * sizeof(float3), pos.get(), lists.get(),
                lists.pitch(), count.get(), dmax.get(), kRListSq, kN, kBox, flag.get());
    CUDA_LAUNCH(gpuSqSumReduce1, kReductionBlocks, kReductionThreads, kReductionThreads * sizeof(float), vel.get(),
                partial.get(), kReductionBlocks, kReductionThreads, kN);
    CUDA_LAUNCH(gpuReduce2, 1, kReductionThreads, kReductionThreads * sizeof(float), partial.get(), kReductionBlocks,
                kReductionThreads);
    // Needs the square sum that gpuReduce2 has just left in partial[0].
    CUDA_LAUNCH(gpuRescaleTKernel, m, kBlockSize, 0, kN, 3, 0.5f, vel.get(), partial.get());
    // Summed after the rescaling, because the drift to remove is that of the scaled velocities.
    CUDA_LAUNCH(gpuComponentSumReduce1, kReductionBlocks, kReductionThreads, kReductionThreads * sizeof(float3),
                vel.get(), partial3.get(), kReductionBlocks, kReductionThreads, kN);
    CUDA_LAUNCH(gpuComponentSumReduce2, 1, kReductionThreads, kReductionThreads * sizeof(float3), partial3.get(),
                kReductionBlocks, kReductionThreads);
    CUDA_LAUNCH(gpuRemoveDriftKernel, m, kBlockSize, 0, kN, vel.get(), partial3.get());
    // Has to precede both force kernels, which add to the array; without it the forces of earlier
    // steps would pile up.
    CUDA_LAUNCH(gpuResetForces, m, kBlockSize, 0, force.get(), kN);
    CUDA_LAUNCH(gpuLJForcesVerletList, m, kBlockSize, 0, pos.get(), force.get(), kN, lists.get(), lists.pitch(),
                count.get(), kBox, kRCutSq);
    CUDA_LAUNCH(gpuHarmonicBondForces, m, kBlockSize, 0, pos.get(), force.get(), cnn.get(), cnn.pitch(), kN, 2, 0.1f,
                kBox);
    // Comes last, since it needs the complete force. The path limit is half the gap between the
    // two radii, the distance two particles may each move before a pair outside the list could
    // enter the cut-off.
    CUDA_LAUNCH(gpuIntegratorLeapFrog, m, kBlockSize, 0, pos.get(), vel.get(), force.get(), kN, 0.001f, kBox,
                dmax.get(), 0.84184659f, flag.get());
  }
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<float3> state = pos.download();
  std::vector<float3> v = vel.download();
  // Positions come first and velocities after them, 2 * kN vectors in all, so one comparison
  // covers both.
  state.insert(state.end(), v.begin(), v.end());
  return state;
}

TEST_F(Kernels, ResultsDoNotDependOnHostThreads) {
  std::vector<float3> one = run_pipeline(1);
  // Any race between blocks, or a sum whose order depends on scheduling, would show up as a
  // differing bit after three steps. The thread count set by the last run is undone in TearDown.
  EXPECT_TRUE(same_bits(run_pipeline(4), one));
  EXPECT_TRUE(same_bits(run_pipeline(0), one));
}

}  // namespace
}  // namespace dynacore
