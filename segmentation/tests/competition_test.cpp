// The seed competition on raw arrays: the update rule, its ties and tolerance, the
// printout, and agreement with an independent widest-path search.
#include <algorithm>
#include <cstdio>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lumora/competition.h"

namespace {

using lumora::Extent;

struct Volume {
  Extent extent;
  std::vector<float> density, map;
  std::vector<int> labels;

  Volume(Extent e, std::vector<float> d, std::vector<int> l)
      : extent(e), density(std::move(d)), map(density.size(), 0.0f), labels(std::move(l)) {}

  // Seeds and runs the competition; returns what it printed.
  std::string compete() {
    lumora::initialiseSeeds(density.data(), map.data(), labels.data(), density.size());
    std::FILE* out = std::tmpfile();
    lumora::competeSeeds(density.data(), map.data(), labels.data(), extent, out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
  }
};

TEST(SeedCompetition, FiveVoxelRowSettlesInTwoIterations) {
  Volume v({5, 1, 1}, {1.0f, 0.6f, 0.0f, 0.7f, 0.9f}, {1, 0, 0, 0, 2});
  EXPECT_EQ(v.compete(),
            "iteration    1: \tfwd:          1\tbwd:          1\n"
            "iteration    2: \tfwd:          0\tbwd:          0\n");
  EXPECT_EQ(v.map, (std::vector<float>{1.0f, 0.6f, 0.0f, 0.7f, 0.9f}));
  EXPECT_EQ(v.labels, (std::vector<int>{1, 1, 0, 2, 2}));
}

// A forward sweep that counts nothing after a backward one that counted nothing ends the
// printout on the forward count, without a newline.
TEST(SeedCompetition, StopsAfterForwardSweepWhenBothCountersAreZero) {
  Volume v({3, 1, 1}, {0.9f, 0.9f, 0.8f}, {3, 0, 0});
  EXPECT_EQ(v.compete(),
            "iteration    1: \tfwd:          2\tbwd:          0\n"
            "iteration    2: \tfwd:          0\t");
  EXPECT_EQ(v.labels, (std::vector<int>{3, 3, 3}));
}

TEST(SeedCompetition, NoSeedsPrintsOneLineAndLeavesMapAtZero) {
  Volume v({3, 2, 2}, std::vector<float>(12, 0.5f), std::vector<int>(12, 0));
  EXPECT_EQ(lumora::initialiseSeeds(v.density.data(), v.map.data(), v.labels.data(), 12), 0);
  EXPECT_EQ(v.compete(), "iteration    1: \tfwd:          0\tbwd:          0\n");
  EXPECT_EQ(v.map, std::vector<float>(12, 0.0f));
  EXPECT_EQ(v.labels, std::vector<int>(12, 0));
}

TEST(SeedCompetition, InitialisationTakesPositiveLabelsAsSeeds) {
  std::vector<float> density{0.2f, 0.4f, 0.6f, 0.8f};
  std::vector<float> map(4, -1.0f);
  std::vector<int> labels{-3, 0, 7, 2};
  EXPECT_EQ(lumora::initialiseSeeds(density.data(), map.data(), labels.data(), 4), 7);
  EXPECT_EQ(map, (std::vector<float>{0.0f, 0.0f, 0.6f, 0.8f}));
}

// Two seeds of equal strength reach one voxel of the plane z = 0 as its neighbours 9
// and 11; the lower number gives its label, whatever the label values are.
TEST(SeedCompetition, TieGoesToTheLowestNeighbourNumber) {
  for (auto [left, right] : {std::pair{5, 7}, std::pair{7, 5}}) {
    // 3 x 2 x 1: seeds at (0,0) and (2,0); (1,0) and (0,1) hold density 0.
    Volume v({3, 2, 1}, {0.8f, 0.0f, 0.8f, 0.0f, 0.9f, 0.0f}, {left, 0, right, 0, 0, 0});
    v.compete();
    EXPECT_EQ(v.labels[4], left) << "seeds " << left << " and " << right;
    EXPECT_FLOAT_EQ(v.map[4], 0.8f);
  }
}

TEST(SeedCompetition, NeighbourEqualToOwnValueNeverGivesItsLabel) {
  Volume v({3, 1, 1}, {0.5f, 0.5f, 0.5f}, {1, 0, 2});
  v.compete();
  EXPECT_EQ(v.labels, (std::vector<int>{1, 1, 2}));
}

TEST(SeedCompetition, VoxelOfDensityZeroKeepsValueAndLabel) {
  Volume v({3, 1, 1}, {1.0f, 0.0f, 1.0f}, {1, -4, 0});
  v.compete();
  EXPECT_EQ(v.map[1], 0.0f);
  EXPECT_EQ(v.labels[1], -4);
  EXPECT_EQ(v.labels[2], 0);  // unreachable through a voxel of density 0
}

TEST(SeedCompetition, LabelsBeyondSinglePrecisionSurvive) {
  const int big = (1 << 24) + 1;
  Volume v({3, 1, 1}, {0.9f, 0.8f, 0.7f}, {big, 0, 0});
  v.compete();
  EXPECT_EQ(v.labels, (std::vector<int>{big, big, big}));
}

// One forward update of voxel 1 of a two-voxel row, from a given state.
struct ToleranceCase {
  const char* name;
  float neighbour, density, old;
  float map;
  int label;
  int counted;
};

class Tolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(Tolerance, SmallRisesAreStoredButNotCounted) {
  const ToleranceCase& c = GetParam();
  std::vector<float> density{1.0f, c.density};
  std::vector<float> map{c.neighbour, c.old};
  std::vector<int> labels{1, 3};
  EXPECT_EQ(lumora::forwardSweep(density.data(), map.data(), labels.data(), {2, 1, 1}), c.counted);
  EXPECT_FLOAT_EQ(map[1], c.map);
  EXPECT_EQ(labels[1], c.label);
}

INSTANTIATE_TEST_SUITE_P(Rule, Tolerance,
                         ::testing::Values(
                             // Capped by its density: the label follows only a counted change.
                             ToleranceCase{"capped_small_rise", 0.6f, 0.50005f, 0.5f, 0.50005f, 3, 0},
                             ToleranceCase{"capped_counted_rise", 0.6f, 0.5002f, 0.5f, 0.5002f, 1, 1},
                             ToleranceCase{"capped_no_rise", 0.6f, 0.5f, 0.5f, 0.5f, 3, 0},
                             // Below its density: value and label always follow the best neighbour.
                             ToleranceCase{"uncapped_small_rise", 0.50005f, 0.9f, 0.5f, 0.50005f, 1, 0},
                             ToleranceCase{"uncapped_counted_rise", 0.5002f, 0.9f, 0.5f, 0.5002f, 1, 1},
                             ToleranceCase{"uncapped_own_value_wins", 0.4f, 0.9f, 0.5f, 0.5f, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Widest-path (maximin) strengths from the seeds (all, or those labelled `only`), 26-connected.
std::vector<float> widestPaths(const Volume& v, int only) {
  const auto [nx, ny, nz] =
      std::tuple{static_cast<int>(v.extent.nx), static_cast<int>(v.extent.ny), static_cast<int>(v.extent.nz)};
  std::vector<float> strength(v.density.size(), 0.0f);
  std::priority_queue<std::pair<float, int>> open;
  for (std::size_t i = 0; i < v.density.size(); ++i)
    if (v.labels[i] > 0 && (only == 0 || v.labels[i] == only)) {
      strength[i] = v.density[i];
      open.push({strength[i], static_cast<int>(i)});
    }
  while (!open.empty()) {
    auto [s, i] = open.top();
    open.pop();
    if (s < strength[i]) continue;
    const int x = i % nx, y = (i / nx) % ny, z = i / (nx * ny);
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int ux = x + dx, uy = y + dy, uz = z + dz;
          if (ux < 0 || uy < 0 || uz < 0 || ux >= nx || uy >= ny || uz >= nz) continue;
          const int j = ux + nx * (uy + ny * uz);
          const float t = std::min(s, v.density[j]);
          if (t > strength[j]) {
            strength[j] = t;
            open.push({t, j});
          }
        }
  }
  return strength;
}

TEST(SeedCompetition, AgreesWithWidestPathSearchOnRandomVolumes) {
  std::mt19937 random(12345);
  for (int trial = 0; trial < 20; ++trial) {
    const Extent e{static_cast<std::size_t>(3 + random() % 10), static_cast<std::size_t>(3 + random() % 9),
                   static_cast<std::size_t>(2 + random() % 8)};
    std::vector<float> density(e.voxels());
    std::vector<int> labels(e.voxels(), 0);
    // Densities on a grid of 1/255 so that any two differ by more than the tolerance.
    for (auto& d : density) d = static_cast<float>(random() % 256) / 255.0f;
    for (int s = 0; s < 5; ++s) labels[random() % e.voxels()] = 1 + static_cast<int>(random() % 4);
    Volume v(e, density, labels);
    v.compete();

    const std::vector<float> expected = widestPaths(Volume(e, density, labels), 0);
    for (std::size_t i = 0; i < e.voxels(); ++i) {
      ASSERT_EQ(v.map[i], expected[i]) << "trial " << trial << " voxel " << i;
    }
    // Every voxel reached is labelled by a seed that reaches it with the full strength.
    for (int label = 1; label <= 4; ++label) {
      const std::vector<float> own = widestPaths(Volume(e, density, labels), label);
      for (std::size_t i = 0; i < e.voxels(); ++i) {
        if (v.map[i] > 0.0f && v.labels[i] == label) {
          ASSERT_EQ(own[i], v.map[i]) << "trial " << trial << " voxel " << i << " label " << label;
        }
      }
    }
  }
}

}  // namespace
