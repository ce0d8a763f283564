// Chamfer distance map (hand values, start value, shortest-path oracle) and the
// membrane distance report.
#include <functional>
#include <limits>
#include <queue>
#include <random>

#include <gtest/gtest.h>
#include <itkImageFileReader.h>
#include <itkVTKImageIO.h>

#include "lumora/distance.h"
#include "volume_support.h"

namespace {

using namespace testsupport;

// Label 9 marks the only source, and the six expected values spell out the weights. A face step
// costs 0.92644, an edge step 1.34065 and a corner step 1.65849. Voxel (2,2,0) is two face steps
// away, 2 * 0.92644 = 1.85288, and (0,0,0) is two corner steps away.
TEST(ChamferDistance, WeightsAroundOneSource) {
  auto labels = labelVolume(5, 5, 5, [](int x, int y, int z) { return (x == 2 && y == 2 && z == 2) ? 9 : 0; });
  auto d = optimalweightsdistancetransform(labels);
  EXPECT_EQ(d->GetPixel({{2, 2, 2}}), 0.0f);
  EXPECT_FLOAT_EQ(d->GetPixel({{3, 2, 2}}), 0.92644f);
  EXPECT_FLOAT_EQ(d->GetPixel({{2, 1, 1}}), 1.34065f);
  EXPECT_FLOAT_EQ(d->GetPixel({{1, 3, 1}}), 1.65849f);
  EXPECT_FLOAT_EQ(d->GetPixel({{2, 2, 0}}), 1.85288f);
  EXPECT_FLOAT_EQ(d->GetPixel({{0, 0, 0}}), 2 * 1.65849f);
}

// With no source nothing lowers the start value, so all 60 voxels keep it. The factor 50 equals
// 5*5 + 4*4 + 3*3, just as the 27 used for the 3 x 3 x 3 volume in DiagonalNeighboursAreOnePiece
// equals 9 + 9 + 9; it is not the voxel count.
TEST(ChamferDistance, NoSourceGivesTheStartValue) {
  auto d = optimalweightsdistancetransform(labelVolume(5, 4, 3, [](int, int, int) { return 0; }));
  EXPECT_EQ(voxels(d.GetPointer()), std::vector<float>(60, 1.65849f * 50.0f));
}

// Shortest paths with the chamfer weights over the 26-neighbourhood.
std::vector<double> chamferShortestPaths(const std::vector<int>& sources, int nx, int ny, int nz) {
  // Indexed by the number of axes in which two neighbours differ, which forEachNeighbour passes as
  // its second argument; entry 0 only pads the table.
  const double weights[4] = {0.0, 0.92644f, 1.34065f, 1.65849f};
  std::vector<double> best(sources.size(), std::numeric_limits<double>::infinity());
  using Entry = std::pair<double, int>;
  // std::greater turns the queue into a min-heap, so the cheapest open voxel comes out first, as
  // Dijkstra's search needs.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] != 0) {
      best[i] = 0;
      open.push({0.0, static_cast<int>(i)});
    }
  }
  while (!open.empty()) {
    auto [cost, i] = open.top();
    open.pop();
    // The queue cannot lower a cost in place, so an improved voxel is pushed again. Its older,
    // dearer entries surface later and are dropped here.
    if (cost > best[i]) continue;
    forEachNeighbour(i, nx, ny, nz, [&](int q, int axes) {
      const double c = cost + weights[axes];
      if (c < best[q]) {
        best[q] = c;
        open.push({c, q});
      }
    });
  }
  return best;
}

TEST(ChamferDistance, TwoSweepsGiveTheShortestChamferPaths) {
  std::mt19937 random(5);
  const int nx = 9, ny = 7, nz = 6;
  for (int round = 0; round < 4; ++round) {
    std::vector<int> sources(nx * ny * nz);
    // About one voxel in 60 draws a value from -2 to 2. Negative labels therefore have to act as
    // sources too, while a drawn 0 stays empty.
    for (auto& s : sources) s = (random() % 60 == 0) ? static_cast<int>(random() % 5) - 2 : 0;
    // At least one source must exist: without one the oracle would return infinity and the
    // transform its finite start value.
    sources[random() % sources.size()] = 1;
    auto labels = labelVolume(nx, ny, nz, [&](int x, int y, int z) { return sources[x + nx * (y + ny * z)]; });
    const auto got = voxels(optimalweightsdistancetransform(labels).GetPointer());
    const auto expected = chamferShortestPaths(sources, nx, ny, nz);
    // The transform yields floats and the oracle adds doubles, hence a tolerance instead of
    // equality.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-4) << round << " " << i;
  }
}

// std::setw holds for the next item only, so it is set again for each one; every item is
// right-aligned in 12 bytes.
std::string fields(const std::vector<std::string>& items) {
  std::ostringstream line;
  for (const auto& item : items) line << std::setw(12) << item;
  return line.str() + "\n";
}

const std::string kColumns = fields({"x", "y", "z", "dist (vox)", "dist (\xE2\x89\x88)"});

// Both pieces carry label 5, so they are told apart by the gap at x = 1 and not by label. From
// (0,0,1) to (2,0,0) the path is one edge and one face step, 1.34065 + 0.92644 = 2.26709. With
// 1.85288 for (0,0,0) the mean is 2.0600 and the sample deviation 0.41421 / sqrt(2) = 0.2929.
TEST(MembraneDistance, ReportOfTwoSmallMembranes) {
  ScratchDirectory dir;
  // Membrane 1 (two voxels) at (0,0,0) and (0,0,1); membrane 2 at (2,0,0).
  auto membranes = labelVolume(
      4, 2, 2, [](int x, int y, int z) { return ((x == 0 && y == 0) || (x == 2 && y == 0 && z == 0)) ? 5 : 0; });
  ::testing::internal::CaptureStderr();
  calculatemembranedistance(membranes, 0.5, dir.file("report.txt"), dir.str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "we write to file " + dir.file("report.txt") + "\n");

  // Widths count bytes: the three bytes of the sign leave two blanks before the last title.
  EXPECT_EQ(kColumns.substr(48), "  dist (\xE2\x89\x88)\n");
  // The first statistics are expected in default format (1.85288, 0), the later ones with four
  // fixed decimals, so the text depends on the order of the blocks. The last column is the voxel
  // distance times the scale 0.5.
  const std::string expected =
      "DISTANCE BETWEEN MEMBRANES\n\n\n"
      "distance statistics for voxels in membrane 2 to voxels in membrane 1\n"
      "nr of membrane voxels 1\n"
      "mean distance (in #voxels) 1.85288\n"
      "std (in #voxels) 0\n"
      "max distance (in #voxels) 1.85288\n"
      "min distance (in #voxels) 1.85288\n"
      "distance voxel by voxel from membrane 2 to voxels in membrane 1\n" +
      kColumns + fields({"2", "0", "0", "1.8529", "0.9264"}) +
      "\n"
      "distance statistics for voxels in membrane 1 to voxels in membrane 2\n"
      "nr of membrane voxels 2\n"
      "mean distance (in #voxels) 2.0600\n"
      "std (in #voxels) 0.2929\n"
      "max distance (in #voxels) 2.2671\n"
      "min distance (in #voxels) 1.8529\n"
      "distance voxel by voxel from membrane 1 to voxels in membrane 2\n" +
      kColumns + fields({"0", "0", "0", "1.8529", "0.9264"}) + fields({"0", "0", "1", "2.2671", "1.1335"}) + "\n";
  EXPECT_EQ(slurp(dir.file("report.txt")), expected);

  auto reader = itk::ImageFileReader<FloatVolume>::New();
  reader->SetImageIO(itk::VTKImageIO::New());
  // The map named after membrane 2 is zero on that membrane and grows away from it.
  reader->SetFileName(dir.file("dt_fromMemNr2.vtk"));
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetPixel({{2, 0, 0}}), 0.0f);
  EXPECT_FLOAT_EQ(reader->GetOutput()->GetPixel({{3, 0, 0}}), 0.92644f);
  EXPECT_TRUE(fs::exists(dir.file("dt_fromMemNr1.vtk")));
}

// Pieces touching in a corner are one membrane; the second is absent.
TEST(MembraneDistance, DiagonalNeighboursAreOnePiece) {
  ScratchDirectory dir;
  auto membranes = labelVolume(3, 3, 3, [](int x, int y, int z) { return (x == y && y == z && x < 2) ? 1 : 0; });
  ::testing::internal::CaptureStderr();
  calculatemembranedistance(membranes, 1.0, dir.file("r.txt"), dir.str());
  ::testing::internal::GetCapturedStderr();
  const std::string report = slurp(dir.file("r.txt"));
  EXPECT_NE(report.find("in membrane 2 to voxels in membrane 1\nnr of membrane voxels 0\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("in membrane 1 to voxels in membrane 2\nnr of membrane voxels 2\n"), std::string::npos)
      << report;
  // The absent membrane offers no source, so its map holds the start value everywhere, and that
  // value is what the report lists for voxels of membrane 1.
  const float start = 1.65849f * 27;
  std::ostringstream far;
  far << std::fixed << std::setprecision(4) << std::setw(12) << start;
  // The first 36 characters are the three coordinate columns; cutting there also drops the
  // newline, so the distance column can follow directly.
  EXPECT_NE(report.find(fields({"1", "1", "1"}).substr(0, 36) + far.str()), std::string::npos) << report;
}

// The folder "missing" is never created, so the report cannot be opened. The maps go to a separate
// directory argument and must still appear.
TEST(MembraneDistance, UnopenableReportStillWritesTheMaps) {
  ScratchDirectory dir;
  auto membranes = labelVolume(4, 2, 2, [](int x, int, int) { return x == 0 || x == 3; });
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(calculatemembranedistance(membranes, 1.0, dir.file("missing/r.txt"), dir.str()));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(dir.file("dt_fromMemNr1.vtk")));
  EXPECT_TRUE(fs::exists(dir.file("dt_fromMemNr2.vtk")));
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

}  // namespace
