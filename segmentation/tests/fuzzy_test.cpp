// Fuzzy connectedness map, fuzzy distance transform and path growing: hand-derived
// cases, the printout, and brute-force path searches as oracles.
#include <cmath>
#include <limits>
#include <queue>
#include <random>

#include <gtest/gtest.h>

#include "lumora/fuzzy.h"
#include "volume_support.h"

namespace {

using namespace testsupport;

struct Printed {
  std::string out, err;
};

// Runs `call` with both output streams captured and returns the text. `call` must not throw, since
// the captures would then stay open; the test that expects an exception together with output
// captures by hand around EXPECT_THROW.
template <typename Call>
Printed capture(Call&& call) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  call();
  Printed p;
  p.out = ::testing::internal::GetCapturedStdout();
  p.err = ::testing::internal::GetCapturedStderr();
  return p;
}

// ---- connectedness map --------------------------------------------------------------------

TEST(ConnectednessMap, WithoutSeedsStaysZeroAfterOneIteration) {
  auto density = floatVolume(3, 2, 2, [](int x, int, int) { return 0.2f * x; });
  // Only positive labels are seeds. The voxels at x = 1 have density 0.2 and would spread if -1
  // counted.
  auto seeds = labelVolume(3, 2, 2, [](int x, int, int) { return x == 1 ? -1 : 0; });
  FloatVolume::Pointer map;
  const auto p = capture([&] { map = fuzzyConnectednessMap(density, seeds); });
  EXPECT_EQ(p.out, "iteration    1: \tfwd:          0\tbwd:          0\n");
  EXPECT_EQ(p.err, "fuzzy connectedness map:\ncompleted\n");
  EXPECT_EQ(voxels(map.GetPointer()), std::vector<float>(12, 0.0f));
}

// The forward sweep carries 0.9 from voxel 0 to voxels 1 and 2, hence the count 2, and the
// backward sweep finds nothing left. The next forward sweep also counts nothing, so the run stops
// before another backward sweep and the line is closed after the tab.
TEST(ConnectednessMap, QuietForwardSweepEndsTheLineThere) {
  auto density = floatVolume(3, 1, 1, [](int, int, int) { return 0.9f; });
  auto seeds = labelVolume(3, 1, 1, [](int x, int, int) { return x == 0 ? 7 : 0; });
  FloatVolume::Pointer map;
  const auto p = capture([&] { map = fuzzyConnectednessMap(density, seeds); });
  EXPECT_EQ(p.out,
            "iteration    1: \tfwd:          2\tbwd:          0\n"
            "iteration    2: \tfwd:          0\t\n");
  EXPECT_EQ(voxels(map.GetPointer()), std::vector<float>(3, 0.9f));
}

TEST(ConnectednessMap, OneSeedInConstantDensityFillsTheVolume) {
  auto density = floatVolume(4, 3, 3, [](int, int, int) { return 0.7f; });
  // The seed is the last voxel in scan order, so the forward sweep has nothing to carry onward and
  // the filling falls to the backward sweep.
  auto seeds = labelVolume(4, 3, 3, [](int x, int y, int z) { return (x == 3 && y == 2 && z == 2) ? 1 : 0; });
  FloatVolume::Pointer map;
  capture([&] { map = fuzzyConnectednessMap(density, seeds); });
  EXPECT_EQ(voxels(map.GetPointer()), std::vector<float>(36, 0.7f));
  EXPECT_EQ(map->GetSpacing()[0], 1.0);
}

TEST(ConnectednessMap, WeakestLinkBoundsThePathAndSeedsStayUnchanged) {
  // Row: seed 1.0, then 0.6, 0.3 (the weakest link), 0.8, 0.9.
  auto density = floatVolume(5, 1, 1, [](int x, int, int) {
    const float d[5] = {1.0f, 0.6f, 0.3f, 0.8f, 0.9f};
    return d[x];
  });
  auto seeds = labelVolume(5, 1, 1, [](int x, int, int) { return x == 0 ? 2 : 0; });
  FloatVolume::Pointer map;
  capture([&] { map = fuzzyConnectednessMap(density, seeds); });
  EXPECT_EQ(voxels(map.GetPointer()), (std::vector<float>{1.0f, 0.6f, 0.3f, 0.3f, 0.3f}));
  // The caller's label volume must come back as given, without label 2 spread along the row.
  EXPECT_EQ(voxels(seeds.GetPointer()), (std::vector<int>{2, 0, 0, 0, 0}));
}

// The extents differ in z only, 3 against 2; that is enough for an exception.
TEST(ConnectednessMap, SeedVolumeOfAnotherSizeIsRefused) {
  auto density = floatVolume(3, 3, 3, [](int, int, int) { return 1.0f; });
  auto seeds = labelVolume(3, 3, 2, [](int, int, int) { return 1; });
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(fuzzyConnectednessMap(density, seeds), itk::ExceptionObject);
  ::testing::internal::GetCapturedStderr();
}

// Max-min path strength over the 26-neighbourhood, by a best-first search.
std::vector<float> widestPaths(const std::vector<float>& d, const std::vector<int>& seeds, int n) {
  // Zero means not reached. A voxel of density 0 can never beat it, so such voxels block the
  // search.
  std::vector<float> best(d.size(), 0.0f);
  std::priority_queue<std::pair<float, int>> open;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (seeds[i] > 0) {
      best[i] = d[i];
      open.push({d[i], static_cast<int>(i)});
    }
  }
  while (!open.empty()) {
    auto [strength, i] = open.top();
    open.pop();
    // A stronger path to this voxel has been handled already; this is one of its outdated entries.
    if (strength < best[i]) continue;
    forEachNeighbour(i, n, n, n, [&](int q, int) {
      // A path is as strong as its weakest voxel: arriving with 0.8 at density 0.3 leaves 0.3 for
      // everything beyond.
      const float s = std::min(strength, d[q]);
      if (s > best[q]) {
        best[q] = s;
        open.push({s, q});
      }
    });
  }
  return best;
}

TEST(ConnectednessMap, AgreesWithWidestPathSearch) {
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    const int n = 7;
    std::vector<float> d(n * n * n);
    std::vector<int> s(d.size());
    // Densities are tenths from 0.0 to 0.9. Neighbouring levels lie far enough apart to count as
    // real rises, and about a tenth of the voxels are zero and act as walls.
    for (auto& v : d) v = static_cast<float>(random() % 10) / 10.0f;
    for (auto& v : s) v = (random() % 40 == 0) ? 1 : 0;
    auto density = floatVolume(n, n, n, [&](int x, int y, int z) { return d[x + n * (y + n * z)]; });
    auto seeds = labelVolume(n, n, n, [&](int x, int y, int z) { return s[x + n * (y + n * z)]; });
    FloatVolume::Pointer map;
    capture([&] { map = fuzzyConnectednessMap(density, seeds); });
    // Exact equality is fair here: both sides only pick minima and maxima of the given densities
    // and never compute new values.
    EXPECT_EQ(voxels(map.GetPointer()), widestPaths(d, s, n)) << "round " << round;
  }
}

// ---- fuzzy distance ---------------------------------------------------------------------------

TEST(FuzzyDistance, RowBetweenBackgroundVoxels) {
  // A step costs the mean membership of its two voxels times the chamfer weight. Leaving the
  // background costs 0.5 * (0 + 1) * 0.92644 = 0.46322, and the next step, between two full
  // members, the whole 0.92644. The middle voxel thus gets 1.38966 from either end.
  auto membership = floatVolume(5, 1, 1, [](int x, int, int) { return (x == 0 || x == 4) ? 0.0f : 1.0f; });
  FloatVolume::Pointer dist;
  const auto p = capture([&] { dist = fuzzyDistanceTransform(membership); });
  const float half = 0.5f * 0.92644f;
  const auto values = voxels(dist.GetPointer());
  EXPECT_EQ(values[0], 0.0f);
  EXPECT_FLOAT_EQ(values[1], half);
  EXPECT_FLOAT_EQ(values[2], half + 0.92644f);
  EXPECT_FLOAT_EQ(values[3], half);
  EXPECT_EQ(values[4], 0.0f);
  // rfind with position 0 tests for a prefix. Only the start of the printout is fixed, so the
  // sweep counts may vary.
  EXPECT_EQ(p.out.rfind("\titeration    1: \tfwd: ", 0), 0u) << p.out;
  EXPECT_EQ(p.err, "fuzzy distance transform:\ncompleted\n");
}

// Distances start from voxels of membership zero; without one, all 18 voxels keep the start value
// 1000000.
TEST(FuzzyDistance, NoBackgroundLeavesTheStartValue) {
  auto membership = floatVolume(3, 3, 2, [](int, int, int) { return 0.5f; });
  FloatVolume::Pointer dist;
  capture([&] { dist = fuzzyDistanceTransform(membership); });
  EXPECT_EQ(voxels(dist.GetPointer()), std::vector<float>(18, 1000000.0f));
}

// Shortest paths from the background with the step cost of the transform.
std::vector<double> fuzzyShortestPaths(const std::vector<float>& m, int n) {
  const float weights[4] = {0.0f, 0.92644f, 1.34065f, 1.65849f};
  std::vector<double> best(m.size(), std::numeric_limits<double>::infinity());
  using Entry = std::pair<double, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  for (std::size_t i = 0; i < m.size(); ++i) {
    // Background is membership zero or less, and all such voxels start the search together at cost
    // 0.
    if (m[i] <= 0) {
      best[i] = 0;
      open.push({0.0, static_cast<int>(i)});
    }
  }
  while (!open.empty()) {
    auto [cost, i] = open.top();
    open.pop();
    if (cost > best[i]) continue;
    forEachNeighbour(i, n, n, n, [&](int q, int axes) {
      // Background voxels already have distance 0, so no path needs to enter them.
      if (m[q] <= 0) return;
      // Same cost as in the row test, in double precision: memberships 0.4 and 0.8 across an edge
      // give 0.6 * 1.34065 = 0.80439.
      const double step = 0.5 * (m[q] + m[i]) * weights[axes];
      if (cost + step < best[q]) {
        best[q] = cost + step;
        open.push({best[q], q});
      }
    });
  }
  return best;
}

TEST(FuzzyDistance, AgreesWithShortestPathSearch) {
  std::mt19937 random(11);
  for (int round = 0; round < 4; ++round) {
    const int n = 8;
    std::vector<float> m(n * n * n);
    // Roughly 64 of the 512 voxels become background; the others get 0.1 to 1.0, so no member has
    // membership zero by chance.
    for (auto& v : m) v = (random() % 8 == 0) ? 0.0f : static_cast<float>(1 + random() % 10) / 10.0f;
    auto membership = floatVolume(n, n, n, [&](int x, int y, int z) { return m[x + n * (y + n * z)]; });
    FloatVolume::Pointer dist;
    capture([&] { dist = fuzzyDistanceTransform(membership); });
    const auto got = voxels(dist.GetPointer());
    const auto expected = fuzzyShortestPaths(m, n);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], expected[i], 1e-3) << "round " << round << " voxel " << i;
  }
}

// ---- path growing -----------------------------------------------------------------------------

TEST(PathGrowing, DescendsAlongTheDiagonal) {
  // From (3,3,3) with value 9 the lowest neighbour is across the corner, (2,2,2) with 6, then 3
  // and 0. The path therefore marks four diagonal voxels and stops at the origin, where no
  // neighbour is lower.
  auto map = floatVolume(4, 4, 4, [](int x, int y, int z) { return static_cast<float>(x + y + z); });
  auto path = pathGrowing(map, {{3, 3, 3}});
  auto expected = labelVolume(4, 4, 4, [](int x, int y, int z) { return (x == y && y == z) ? 1 : 0; });
  EXPECT_EQ(voxels(path.GetPointer()), voxels(expected.GetPointer()));
}

TEST(PathGrowing, LocalMinimumGivesTheSeedAlone) {
  auto map = floatVolume(3, 3, 3, [](int x, int y, int z) { return (x == 1 && y == 1 && z == 1) ? 0.0f : 1.0f; });
  auto path = pathGrowing(map, {{1, 1, 1}});
  std::vector<int> expected(27, 0);
  // Index 13 is the centre: 1 + 3 * (1 + 3 * 1).
  expected[13] = 1;
  EXPECT_EQ(voxels(path.GetPointer()), expected);
}

// Both ends hold 0, so only the neighbour order decides; the left one has the lower number. The
// path ends there, because its sole neighbour holds 5.
TEST(PathGrowing, TiesGoToTheLowerNeighbourNumber) {
  auto map = floatVolume(3, 1, 1, [](int x, int, int) { return x == 1 ? 5.0f : 0.0f; });
  EXPECT_EQ(voxels(pathGrowing(map, {{1, 0, 0}}).GetPointer()), (std::vector<int>{1, 1, 0}));
}

// The first seed lies one past the last x index, the second is negative; both must be caught
// before the map is read.
TEST(PathGrowing, SeedOutsideTheMapIsRefused) {
  auto map = floatVolume(3, 3, 3, [](int, int, int) { return 1.0f; });
  EXPECT_THROW(pathGrowing(map, {{3, 0, 0}}), itk::ExceptionObject);
  EXPECT_THROW(pathGrowing(map, {{0, -1, 0}}), itk::ExceptionObject);
}

}  // namespace
