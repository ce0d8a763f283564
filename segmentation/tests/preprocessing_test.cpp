// Density preprocessing: the two clippers with their report blocks, gradient magnitude,
// the conductance estimate, diffusion and background suppression.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <regex>

#include <gtest/gtest.h>

#include "lumora/preprocessing.h"
#include "volume_support.h"

namespace {

using namespace testsupport;

// Values 0..7 in a 2 x 2 x 2 volume: mean 3.5, standard deviation sqrt(6).
FloatVolume::Pointer eightValues() {
  // The eight voxels hold eight different values, from 0 at the origin to 7 at (1, 1, 1). The
  // deviation is the sample one: the squared distances from 3.5 sum to 42, and 42 / 7 = 6, where
  // dividing by 8 would give 5.25.
  return floatVolume(2, 2, 2, [](int x, int y, int z) { return static_cast<float>(x + 2 * y + 4 * z); });
}

// Works on its own copy, so the caller's voxel order survives.
std::vector<float> sorted(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One row of the table: the factors handed to the clipper, the two pairs of bounds as report text,
// and the voxel values expected afterwards.
struct MeanCase {
  const char* name;
  // Signed multiples of the standard deviation that are added to the mean: a lower factor of -1
  // gives 3.5 - 2.44949 = 1.05051.
  float lower, upper;
  const char* computed;  // the bounds as computed
  const char* clamped;   // the bounds after clamping
  // Must be listed in ascending order, because the test sorts the output before comparing.
  std::vector<float> result;
};

class MeanClipper : public ::testing::TestWithParam<MeanCase> {};

TEST_P(MeanClipper, ReportsAndClips) {
  const MeanCase& c = GetParam();
  ScratchDirectory dir;
  float factors[2] = {c.lower, c.upper};
  ::testing::internal::CaptureStderr();
  auto result = removeOutliersBasedOnMean(eightValues(), factors, dir.str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Clears a fixed-point flag left on the process-wide stream, so that later prints to it are not
  // affected.
  std::cerr.unsetf(std::ios::floatfield);
  // Standard error carries the bounds as computed; only the report file shows the clamped pair as
  // well.
  EXPECT_EQ(err, std::string("range in : [0.00000,7.00000]\nrange out: [") + c.computed + "]\n");
  std::ostringstream factorText;
  factorText << std::fixed << std::setprecision(5) << c.lower << " and + " << c.upper;
  // The comparison covers the whole file, so the report must hold exactly one block, opening with
  // an empty line.
  EXPECT_EQ(slurp(dir.file("truncinfo.txt")), std::string("\nrescaling:\n\trange in  : [0.00000,7.00000]\n") +
                                                  "\trange out : [" + c.computed + "]\n" + "\t\trange out : [" +
                                                  c.clamped + "]\n" + "using mean + " + factorText.str() + "\n");
  const auto values = sorted(voxels(result.GetPointer()));
  // Has to stop the test on a mismatch, since the loop below indexes both vectors by the same
  // counter.
  ASSERT_EQ(values.size(), c.result.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.result[i], 1e-5) << i;
}

const float kSd = std::sqrt(6.0f);
// With one sigma, 0 and 1 rise to 1.05051, 6 and 7 drop to 5.94949, and 2 to 5 stay. With three
// sigma, 3.5 -/+ 7.34847 lies outside the data, so clamping brings the bounds back to 0 and 7 and
// no voxel changes. The crossed bounds both lie inside the data range, so clamping leaves them
// crossed.
INSTANTIATE_TEST_SUITE_P(
    Factors, MeanClipper,
    ::testing::Values(MeanCase{"zero", 0, 0, "3.50000,3.50000", "3.50000,3.50000", std::vector<float>(8, 3.5f)},
                      MeanCase{"one_sigma",
                               -1,
                               1,
                               "1.05051,5.94949",
                               "1.05051,5.94949",
                               {3.5f - kSd, 3.5f - kSd, 2, 3, 4, 5, 3.5f + kSd, 3.5f + kSd}},
                      MeanCase{"three_sigma", -3, 3, "-3.84847,10.84847", "0.00000,7.00000", {0, 1, 2, 3, 4, 5, 6, 7}},
                      // Bounds in the wrong order leave the volume constant at the lower bound.
                      MeanCase{"crossed", 1, -1, "5.94949,1.05051", "5.94949,1.05051",
                               std::vector<float>(8, 3.5f + kSd)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeanClipper, MissingReportDirectoryStillClips) {
  // Zero factors put both bounds at the mean, so a clipped volume is 3.5 throughout and cannot be
  // mistaken for the input.
  float factors[2] = {0, 0};
  ::testing::internal::CaptureStderr();
  auto result = removeOutliersBasedOnMean(eightValues(), factors, "/nonexistent-directory");
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(voxels(result.GetPointer()), std::vector<float>(8, 3.5f));
}

TEST(MeanClipper, NullFactorsThrow) {
  EXPECT_THROW(removeOutliersBasedOnMean(eightValues(), nullptr, "."), itk::ExceptionObject);
}

// Values 0..99 once each.
FloatVolume::Pointer hundredValues() {
  // Each value equals the voxel's raster index, which is why element 50 of the output can be
  // compared with 50 below.
  return floatVolume(10, 10, 1, [](int x, int y, int) { return static_cast<float>(x + 10 * y); });
}

TEST(HistogramClipper, ReportBlockAndQuantileBounds) {
  ScratchDirectory dir;
  ::testing::internal::CaptureStderr();
  auto result = removeOutliersByHistCut(hundredValues(), 0.1f, 0.9f, 100, dir.str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::cerr.unsetf(std::ios::floatfield);

  const std::string report = slurp(dir.file("truncinfo.txt"));
  std::smatch m;
  // The mean and deviation are printed with five significant digits, the bounds with five
  // decimals. The sample deviation is sqrt(100 * 101 / 12) = 29.01149, hence 29.011.
  ASSERT_TRUE(std::regex_match(report, m,
                               std::regex("\nmean =49.5 std =29.011\nrescaling:\n"
                                          "\trange in  : \\[0.00000,99.00000\\]\n"
                                          "\trange out : \\[([0-9.]+),([0-9.]+)\\]\n"
                                          "\t\trange out : \\[([0-9.]+),([0-9.]+)\\]\n"
                                          "using quantile 0.10000 and 0.90000\n")))
      << report;
  const float lo = std::stof(m[1]), hi = std::stof(m[2]);
  // Ten of the hundred values lie below 10 and ninety below 90; the margin allows for a quantile
  // that is estimated from a histogram.
  EXPECT_NEAR(lo, 10.0f, 1.5f);
  EXPECT_NEAR(hi, 90.0f, 1.5f);
  EXPECT_EQ(m[3], m[1]);  // inside the data range: clamping changes nothing
  EXPECT_EQ(m[4], m[2]);
  // Reuses the captured text instead of the parsed floats, so both outputs must agree digit for
  // digit.
  EXPECT_EQ(err, "range in : [0.00000,99.00000]\nrange out: [" + m[1].str() + "," + m[2].str() + "]\n");

  const auto values = voxels(result.GetPointer());
  // Values beyond a bound are moved onto it, so the extremes of the result are the bounds. The
  // tolerance covers their rounding to five decimals in the report.
  EXPECT_NEAR(*std::min_element(values.begin(), values.end()), lo, 1e-4);
  EXPECT_NEAR(*std::max_element(values.begin(), values.end()), hi, 1e-4);
  // Exact, because a value between the bounds must pass through untouched.
  EXPECT_EQ(values[50], 50.0f);
}

TEST(HistogramClipper, FullRangeIsClampedToTheData) {
  ScratchDirectory dir;
  ::testing::internal::CaptureStderr();
  auto result = removeOutliersByHistCut(hundredValues(), 0.0f, 1.0f, 50, dir.str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::cerr.unsetf(std::ios::floatfield);
  EXPECT_NE(err.find("range out: [0.00000,99.00000]"), std::string::npos) << err;
  // The two leading tabs select the line with the clamped bounds; the line with the computed ones
  // has a single tab.
  EXPECT_NE(slurp(dir.file("truncinfo.txt")).find("\t\trange out : [0.00000,99.00000]\n"), std::string::npos);
  EXPECT_EQ(voxels(result.GetPointer()), voxels(hundredValues().GetPointer()));
}

TEST(Gradient, RampGivesItsSlopeInPhysicalUnits) {
  auto ramp = floatVolume(6, 5, 4, [](int x, int, int) { return 2.0f * x; });
  FloatVolume::SpacingType spacing;
  // The ramp rises by 2 per voxel and a voxel is 0.5 wide, so the physical slope is 2 / 0.5 = 4.
  spacing.Fill(0.5);
  ramp->SetSpacing(spacing);
  auto g = gradientMagnitude(ramp);
  EXPECT_NEAR(g->GetPixel({{2, 2, 2}}), 4.0f, 1e-5);
  // This voxel lies on the y and z borders, where a neighbour is missing; the border rule must not
  // add a false slope there.
  EXPECT_NEAR(g->GetPixel({{3, 0, 3}}), 4.0f, 1e-5);
  EXPECT_EQ(g->GetSpacing(), spacing);
}

TEST(Conductance, ConstantVolumeGivesTheFloor) {
  // The gradient is zero everywhere, so the result can only come from the lower limit.
  EXPECT_EQ(calculateConductanceParameter(floatVolume(5, 5, 5, [](int, int, int) { return 3.0f; })), 0.002f);
}

// A ramp of slope 3 along x: 80% of the voxels have gradient 3 and the two end planes
// 1.5, so 90% of the voxels lie below (nearly) 3.
TEST(Conductance, RampGivesItsSteepGradient) {
  const float k = calculateConductanceParameter(floatVolume(10, 4, 4, [](int x, int, int) { return 3.0f * x; }));
  EXPECT_NEAR(k, 3.0f, 0.01f);
}

TEST(Diffusion, NoIterationsKeepsValuesAndTakesTheInputBuffer) {
  auto input = floatVolume(5, 4, 3, [](int x, int y, int z) { return static_cast<float>((x * 7 + y * 3 + z) % 5); });
  // Copied before the call, because the filter takes the buffer and the input can't be read
  // afterwards.
  const auto before = voxels(input.GetPointer());
  auto result = filterVolume(input, 0);
  EXPECT_EQ(voxels(result.GetPointer()), before);
  EXPECT_EQ(input->GetBufferPointer(), nullptr);
}

// Sum of squared differences between each inner voxel and the mean of its six faces.
double roughness(const FloatVolume* v) {
  const auto size = v->GetLargestPossibleRegion().GetSize();
  double sum = 0;
  // Starts at 1 and stops one short of the end so that all six faces exist. A volume thinner than
  // three voxels along an axis gives 0.
  for (itk::IndexValueType z = 1; z + 1 < static_cast<itk::IndexValueType>(size[2]); ++z)
    for (itk::IndexValueType y = 1; y + 1 < static_cast<itk::IndexValueType>(size[1]); ++y)
      for (itk::IndexValueType x = 1; x + 1 < static_cast<itk::IndexValueType>(size[0]); ++x) {
        const double faces = v->GetPixel({{x - 1, y, z}}) + v->GetPixel({{x + 1, y, z}}) +
                             v->GetPixel({{x, y - 1, z}}) + v->GetPixel({{x, y + 1, z}}) +
                             v->GetPixel({{x, y, z - 1}}) + v->GetPixel({{x, y, z + 1}});
        // On a plain linear ramp the faces average to the voxel itself, so the slope adds nothing
        // and only the noise is measured.
        const double d = v->GetPixel({{x, y, z}}) - faces / 6;
        sum += d * d;
      }
  return sum;
}

// The conductance scales the volume's mean gradient, so gradients of several units let
// the diffusion act almost freely.
TEST(Diffusion, SmoothsANoisyRamp) {
  auto noisyRamp = [](int x, int y, int z) {
    // Unsigned products wrap around by definition, so this hash gives the same noise on each call.
    // It adds 0 to just under 5 to a ramp that rises by 10 per voxel.
    const unsigned h = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^
                       (static_cast<unsigned>(z) * 83492791u);
    return 10.0f * x + 5.0f * static_cast<float>(h % 1000) / 1000.0f;
  };
  const double before = roughness(floatVolume(8, 8, 8, noisyRamp).GetPointer());
  // Builds the volume anew, since the filter may take over the buffer of the one it is given.
  auto result = filterVolume(floatVolume(8, 8, 8, noisyRamp), 5);
  EXPECT_LT(roughness(result.GetPointer()), 0.5 * before);
}

TEST(BackgroundSuppression, RadiusZeroLeavesNothing) {
  auto input = floatVolume(5, 5, 5, [](int x, int y, int z) { return static_cast<float>(x * y + z); });
  const auto values = voxels(backgroundSuppression(input, 0).GetPointer());
  // With radius 0 the neighbourhood is the voxel alone, so the background equals the value and the
  // difference is 0.
  EXPECT_EQ(values, std::vector<float>(125, 0.0f));
}

TEST(BackgroundSuppression, PeakOnAPlateauKeepsOnlyThePeak) {
  auto input = floatVolume(7, 7, 7, [](int x, int y, int z) { return (x == 3 && y == 3 && z == 3) ? 5.0f : 1.0f; });
  auto result = backgroundSuppression(input, 1);
  std::vector<float> expected(343, 0.0f);
  // The background at the peak must be exactly 1, giving 5 - 1 = 4. A mean over the 27 voxels
  // would be 31 / 27 and leave about 3.85.
  expected[3 + 7 * 3 + 49 * 3] = 4.0f;
  EXPECT_EQ(voxels(result.GetPointer()), expected);
}

}  // namespace
