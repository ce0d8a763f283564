// The 3x3x3 patch kit (tables, neighbour lists, component labelling, the simple-point
// counts, checked against a plain flood fill) and the grey-level thinning.
#include <array>
#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "lumora/thinning.h"
#include "volume_support.h"

namespace {

using namespace testsupport;
using Patch = std::array<int, 27>;

// Checks the patch routines and the grey-level thinning against answers worked out independently,
// from coordinates, flood fills or literals. A patch is 27 values in raster order, so position 13
// is its centre, and -1 stands for a missing neighbour. The face, edge and vertex tables are
// filled by their create functions before the table test reads them. Labelling writes into its
// argument, so the tests hand over copies where the input is needed again. The thinning tests
// build small volumes, run them through thin() and compare the returned levels, their topology or
// their voxel counts.
int position(int x, int y, int z) { return x + 3 * y + 9 * z; }

// Row p of a table built from coordinates, for the given column offsets.
std::vector<int> expectedRow(int p, const std::vector<std::array<int, 3>>& offsets) {
  std::vector<int> row;
  // Undoes position(): p = 18 gives x 0, y 0, z 2, so the steps to -x, -y and +z leave the patch
  // and the face row becomes -1, 19, -1, 21, 9, -1.
  const int x = p % 3, y = (p / 3) % 3, z = p / 9;
  for (const auto& o : offsets) {
    const int qx = x + o[0], qy = y + o[1], qz = z + o[2];
    const bool inside = qx >= 0 && qx <= 2 && qy >= 0 && qy <= 2 && qz >= 0 && qz <= 2;
    // An outside neighbour keeps its slot, so a column means the same direction in every row.
    row.push_back(inside ? position(qx, qy, qz) : -1);
  }
  return row;
}

const std::vector<std::array<int, 3>> kFace = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
const std::vector<std::array<int, 3>> kEdge = {{-1, -1, 0}, {1, -1, 0},  {-1, 1, 0}, {1, 1, 0},
                                               {0, -1, -1}, {-1, 0, -1}, {1, 0, -1}, {0, 1, -1},
                                               {0, -1, 1},  {-1, 0, 1},  {1, 0, 1},  {0, 1, 1}};
const std::vector<std::array<int, 3>> kVertex = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                                 {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};

TEST(PatchTables, EveryRowMatchesTheCoordinates) {
  createFaceList();
  createEdgeList();
  createVertexList();
  createFaceList();  // building again rewrites the same values
  for (int p = 0; p < 27; ++p) {
    EXPECT_EQ(std::vector<int>(face[p], face[p] + 6), expectedRow(p, kFace)) << p;
    EXPECT_EQ(std::vector<int>(edge[p], edge[p] + 12), expectedRow(p, kEdge)) << p;
    EXPECT_EQ(std::vector<int>(vertex[p], vertex[p] + 8), expectedRow(p, kVertex)) << p;
  }
  // Literal rows guard against a mistake shared by expectedRow and the tables: the centre has no
  // -1, corner 18 has three.
  EXPECT_EQ(std::vector<int>(face[13], face[13] + 6), (std::vector<int>{12, 14, 10, 16, 4, 22}));
  EXPECT_EQ(std::vector<int>(edge[13], edge[13] + 12), (std::vector<int>{9, 11, 15, 17, 1, 3, 5, 7, 19, 21, 23, 25}));
  EXPECT_EQ(std::vector<int>(face[18], face[18] + 6), (std::vector<int>{-1, 19, -1, 21, 9, -1}));
}

TEST(NeighbourLists, RowsHoldFacesThenEdgesThenCornersPadded) {
  int list[27][26];
  ListOf26Neighbours(list);
  // Unlike the tables, the lists close up the gaps: corner 0 has three face, three edge and one
  // corner neighbour inside the patch, so -1 starts at slot 7.
  EXPECT_EQ(std::vector<int>(list[0], list[0] + 8), (std::vector<int>{1, 3, 9, 4, 10, 12, 13, -1}));
  EXPECT_EQ(list[0][25], -1);
  for (int c = 0; c < 26; ++c) EXPECT_GE(list[13][c], 0);
  // The array is reused, so the -1 at slot 18 below also shows that the shorter list overwrites
  // the corner entries left by the longer one.
  ListOf18Neighbours(list);
  EXPECT_EQ(std::vector<int>(list[0], list[0] + 7), (std::vector<int>{1, 3, 9, 4, 10, 12, -1}));
  EXPECT_EQ(list[13][17], 25);
  EXPECT_EQ(list[13][18], -1);
  ListOf6Neighbours(list);
  EXPECT_EQ(std::vector<int>(list[13], list[13] + 7), (std::vector<int>{12, 14, 10, 16, 4, 22, -1}));
}

// Components of the set `in` with the given adjacency; `counted` says which components
// count (those holding one of these positions), all when empty.
int floodComponents(const Patch& in, int connectivity, const std::set<int>& counted = {}) {
  std::array<int, 27> seen{};
  int components = 0;
  for (int s = 0; s < 27; ++s) {
    if (!in[s] || seen[s]) continue;
    // With no positions given a component counts from the start; otherwise the fill has to reach
    // one of them.
    bool counts = counted.empty();
    std::vector<int> stack{s};
    seen[s] = 1;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      if (counted.count(p)) counts = true;
      for (int q = 0; q < 27; ++q) {
        // Distances are taken per axis, because consecutive indices need not be neighbours: 2 and
        // 3 lie at x 2, y 0 and x 0, y 1, so dx is 2 and the pair is rejected.
        const int dx = std::abs(q % 3 - p % 3), dy = std::abs((q / 3) % 3 - (p / 3) % 3), dz = std::abs(q / 9 - p / 9);
        const int steps = dx + dy + dz;
        if (dx > 1 || dy > 1 || dz > 1 || steps == 0) continue;
        const bool adjacent = connectivity == 6 ? steps == 1 : connectivity == 18 ? steps <= 2 : true;
        if (adjacent && in[q] && !seen[q]) {
          seen[q] = 1;
          stack.push_back(q);
        }
      }
    }
    if (counts) ++components;
  }
  return components;
}

Patch randomPatch(std::mt19937& random, int percent) {
  Patch p;
  for (auto& v : p) v = static_cast<int>(random() % 100) < percent ? 1 : 0;
  return p;
}

TEST(PatchLabelling, AllOnesIsOneComponentLabelledTwo) {
  Patch p;
  p.fill(1);
  // Labelling works in place and starts at 2, so a labelled voxel differs from the 1 it held on
  // input.
  EXPECT_EQ(label3x3x3(p.data(), 6), 1);
  for (int v : p) EXPECT_EQ(v, 2);
}

TEST(PatchLabelling, CornersOnlyTouchNoFaceNeighbour) {
  Patch p{};
  // Any two corners are two apart along some axis, so even 26-connectivity leaves eight
  // components, none of them holding a face position.
  for (int c : {0, 2, 6, 8, 18, 20, 24, 26}) p[c] = 1;
  Patch q = p;
  EXPECT_EQ(label3x3x3face(p.data(), 26), 0);
  EXPECT_EQ(label3x3x3(q.data(), 26), 8);
}

TEST(PatchLabelling, OtherConnectivityIsReported) {
  Patch p{};
  p[4] = 1;
  ::testing::internal::CaptureStdout();
  // An unsupported connectivity gives -1 and a line on stdout, and the patch stays as it was.
  EXPECT_EQ(label3x3x3(p.data(), 5), -1);
  EXPECT_EQ(label3x3x3face(p.data(), 8), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "connectivity=5\nconnectivity=8\n");
  EXPECT_EQ(p[4], 1);
}

class PatchLabellingOracle : public ::testing::TestWithParam<int> {};

TEST_P(PatchLabellingOracle, CountsMatchAFloodFill) {
  const int connectivity = GetParam();
  // A fixed seed repeats the same patches on each run, so a reported round can be reproduced.
  std::mt19937 random(connectivity);
  const std::set<int> faces = {4, 10, 12, 14, 16, 22};
  for (int round = 0; round < 400; ++round) {
    const Patch in = randomPatch(random, 20 + round % 60);
    Patch labelled = in;
    ASSERT_EQ(label3x3x3(labelled.data(), connectivity), floodComponents(in, connectivity)) << round;
    for (int k = 0; k < 27; ++k) EXPECT_EQ(labelled[k] >= 2, in[k] == 1);
    Patch viaFaces = in;
    ASSERT_EQ(label3x3x3face(viaFaces.data(), connectivity), floodComponents(in, connectivity, faces)) << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Connectivity, PatchLabellingOracle, ::testing::Values(6, 18, 26));

TEST(SimplePointCounts, IsolatedCentre) {
  Patch p{};
  p[13] = 1;
  Patch q = p;
  // The centre is left out of the object count, hence 0. The background faces and edges around it
  // hang together, hence 1.
  EXPECT_EQ(N26(p.data()), 0);
  EXPECT_EQ(Nf18bg(q.data()), 1);
}

TEST(SimplePointCounts, MatchFloodFills) {
  std::mt19937 random(3);
  const std::set<int> faces = {4, 10, 12, 14, 16, 22};
  for (int round = 0; round < 400; ++round) {
    Patch in = randomPatch(random, 30 + round % 50);
    in[13] = 5;  // any value above 0 is object
    Patch objects{}, background{};
    for (int k = 0; k < 27; ++k) {
      objects[k] = (k != 13 && in[k] > 0);
      background[k] = (in[k] == 0);
    }
    background[13] = 0;
    // Without the corners the background is confined to the 18-neighbourhood: face positions can
    // join only through edge positions, and an edge position cut off from the faces is not
    // counted.
    for (int c : {0, 2, 6, 8, 18, 20, 24, 26}) background[c] = 0;
    Patch a = in, b = in;
    ASSERT_EQ(N26(a.data()), floodComponents(objects, 26)) << round;
    ASSERT_EQ(Nf18bg(b.data()), floodComponents(background, 6, faces)) << round;
  }
}

// ---- thinning -----------------------------------------------------------------------------

// Object components (26-adjacent voxels above 0) and background components (6-adjacent
// voxels at 0) of a level volume.
std::pair<int, int> topology(const std::vector<int>& v, int n) {
  auto count = [&](bool object) {
    std::vector<char> seen(v.size(), 0);
    int components = 0;
    for (std::size_t s = 0; s < v.size(); ++s) {
      if ((v[s] > 0) != object || seen[s]) continue;
      ++components;
      std::vector<int> stack{static_cast<int>(s)};
      seen[s] = 1;
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int x = p % n, y = (p / n) % n, z = p / (n * n);
        for (int dz = -1; dz <= 1; ++dz)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int steps = std::abs(dx) + std::abs(dy) + std::abs(dz);
              // Object and background use the dual pair 26 and 6; with 26 for both, a cavity could
              // leak diagonally through a thin wall.
              if (steps == 0 || (!object && steps > 1)) continue;
              const int qx = x + dx, qy = y + dy, qz = z + dz;
              if (qx < 0 || qy < 0 || qz < 0 || qx >= n || qy >= n || qz >= n) continue;
              const int q = qx + n * (qy + n * qz);
              if ((v[q] > 0) == object && !seen[q]) {
                seen[q] = 1;
                stack.push_back(q);
              }
            }
      }
    }
    return components;
  };
  return {count(true), count(false)};
}

// Runs the thinning and also pins its progress messages, so the capture has to begin before the
// call.
LabelVolume::Pointer thin(FloatVolume::Pointer grey, LabelVolume::Pointer mask) {
  ::testing::internal::CaptureStderr();
  auto result = iterthin3Dgrey(grey, mask);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "iterative thinning\ncompleted\n");
  return result;
}

LabelVolume::Pointer noMask(int n) {
  return labelVolume(n, n, n, [](int, int, int) { return 0; });
}

TEST(Thinning, IsolatedVoxelStays) {
  auto grey = floatVolume(5, 5, 5, [](int x, int y, int z) { return (x == 2 && y == 2 && z == 2) ? 1.0f : 0.0f; });
  const auto levels = voxels(thin(grey, noMask(5)).GetPointer());
  std::vector<int> expected(125, 0);
  // Voxel (2, 2, 2) is 2 + 5 * 2 + 25 * 2 = 62, and the top grey value comes back as level 255.
  expected[62] = 255;
  EXPECT_EQ(levels, expected);
}

// The outside of the volume counts as object: a lone voxel in a corner of the volume
// is attached to it and simple, so it goes, where a lone voxel inside stays.
TEST(Thinning, LoneVoxelInACornerJoinsTheOutside) {
  auto grey = floatVolume(3, 3, 3, [](int x, int y, int z) { return (x + y + z == 0) ? 1.0f : 0.0f; });
  EXPECT_EQ(voxels(thin(grey, noMask(3)).GetPointer()), std::vector<int>(27, 0));
  auto masked = labelVolume(3, 3, 3, [](int x, int y, int z) { return (x + y + z == 0) ? 7 : 0; });
  const auto kept = voxels(thin(grey, masked).GetPointer());
  EXPECT_EQ(kept[0], 255);
}

TEST(Thinning, SolidBlockShrinksToOneVoxel) {
  // The block leaves a one-voxel margin, so it does not touch the outside that counts as object.
  // Having no tunnel or cavity, it can shrink to a single voxel; which one is left open.
  auto grey = floatVolume(7, 7, 7, [](int x, int y, int z) {
    return (x >= 1 && x <= 5 && y >= 1 && y <= 5 && z >= 1 && z <= 5) ? 1.0f : 0.0f;
  });
  const auto levels = voxels(thin(grey, noMask(7)).GetPointer());
  EXPECT_EQ(std::count_if(levels.begin(), levels.end(), [](int v) { return v > 0; }), 1);
}

// Lower levels go first: a bright line through a dim block is what remains, and of the
// line, what the mask protects and the path between.
TEST(Thinning, BrightLineOutlivesDimBlockAndMaskKeepsItsEnds) {
  auto grey = floatVolume(7, 7, 7, [](int x, int y, int z) {
    const bool block = x >= 1 && x <= 5 && y >= 1 && y <= 5 && z >= 1 && z <= 5;
    if (!block) return 0.0f;
    return (y == 3 && z == 3) ? 1.0f : 0.5f;
  });
  auto mask =
      labelVolume(7, 7, 7, [](int x, int y, int z) { return ((x == 1 || x == 5) && y == 3 && z == 3) ? 1 : 0; });
  const auto levels = voxels(thin(grey, mask).GetPointer());
  std::vector<int> expected(343, 0);
  // Removing a voxel between the two protected ends would split the line, so x 1 to 5 must
  // survive, at indices 169 to 173.
  for (int x = 1; x <= 5; ++x) expected[x + 7 * 3 + 49 * 3] = 255;
  EXPECT_EQ(levels, expected);
}

TEST(Thinning, HollowCubeKeepsItsCavityAndMaskedVoxelsKeepTheirLevel) {
  const int n = 9;
  auto grey = floatVolume(n, n, n, [](int x, int y, int z) {
    const bool outer = x >= 1 && x <= 7 && y >= 1 && y <= 7 && z >= 1 && z <= 7;
    const bool inner = x >= 3 && x <= 5 && y >= 3 && y <= 5 && z >= 3 && z <= 5;
    // Levels vary from 0.5 to 0.9, which mixes up the removal order; the 3x3x3 hole is sealed by
    // walls two voxels thick.
    return (outer && !inner) ? 0.5f + 0.05f * static_cast<float>((x * 3 + y * 5 + z) % 9) : 0.0f;
  });
  auto mask = labelVolume(n, n, n, [](int x, int y, int z) { return (x == 1 && y == 1 && z == 1) ? 1 : 0; });
  std::vector<int> inputLevels;
  // topology() takes integers, and a plain cast would turn 0.5 into 0, so object voxels are mapped
  // to 1.
  for (float v : voxels(grey.GetPointer())) inputLevels.push_back(v > 0 ? 1 : 0);
  const auto levels = voxels(thin(grey, mask).GetPointer());
  EXPECT_EQ(topology(levels, n), topology(inputLevels, n));
  // One shell, with the outside and the cavity as two background components.
  EXPECT_EQ(topology(levels, n), (std::pair<int, int>{1, 2}));
  EXPECT_GT(levels[1 + n + n * n], 0);
  EXPECT_LT(std::count_if(levels.begin(), levels.end(), [](int v) { return v > 0; }),
            std::count(inputLevels.begin(), inputLevels.end(), 1));
}

TEST(Thinning, MaskOfAnotherSizeIsRefused) {
  auto grey = floatVolume(4, 4, 4, [](int, int, int) { return 1.0f; });
  ::testing::internal::CaptureStderr();
  // Called directly, because thin() would also check for the messages of a completed run.
  EXPECT_THROW(iterthin3Dgrey(grey, noMask(3)), itk::ExceptionObject);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
