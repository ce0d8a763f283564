/*
 * Checks both forward-kinematics functions directly, with no device or library state involved.
 * Results are compared with six-decimal reference values, so the tolerances absorb rounding. The
 * tests also pin which output places each function writes and that the second one's orientation is
 * orthonormal.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kinematics.h"

namespace {

constexpr double kAngles[8] = {0.1, 0.2, 0.3, -0.2, 0.05, 0.4, 0.5, 0.0};

TEST(Kinematics, FirstModelPosition) {
  struct Case {
    double q[8];
    double expected[3];
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, {213.774170, -0.000000, 0.0}},
      {{0.1, 0.2, 0.3, -0.2, 0.05, 0.4, 0.5, 0}, {181.927789, 8.686591, -65.969208}},
  };
  for (const Case& c : cases) {
    // The sentinels differ from the expected results, so a place left unwritten is told apart from
    // one that was cleared.
    double task[8] = {9, 9, 9, 3, 4, 5, 9, 9};
    EXPECT_EQ(forwardKinematics_m3x(c.q, task), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(task[k], c.expected[k], 5e-6) << k;
    // Orientation places are the caller's; the last two are cleared.
    EXPECT_EQ(task[3], 3);
    EXPECT_EQ(task[4], 4);
    EXPECT_EQ(task[5], 5);
    EXPECT_EQ(task[6], 0);
    EXPECT_EQ(task[7], 0);
  }
}

TEST(Kinematics, AllZeroAnglesLeaveATinyNegativeY) {
  const double q[8] = {};
  double task[8];
  forwardKinematics_m3x(q, task);
  // Strictly below zero: a result of exactly 0.0 or -0.0 would fail here, though it would pass the
  // rounded comparison above.
  EXPECT_LT(task[1], 0.0);
  EXPECT_GT(task[1], -1e-6);
}

TEST(Kinematics, SecondModelPositionAndOrientation) {
  double task[12];
  EXPECT_EQ(forwardKinematics_m3x_lantern(kAngles, task), 1);
  const double expected[12] = {177.045086, 8.686591,  -64.186882, -0.610439, -0.791179, -0.037415,
                               0.749898,   -0.592505, 0.294263,   -0.254983, 0.151572,  0.954992};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(task[k], expected[k], 5e-6) << k;
  for (int k = 3; k < 12; ++k) EXPECT_NEAR(task[k], expected[k], 5e-7) << k;

  // The nine values, three at a time, are the rows of a rotation.
  const double* r = task + 3;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      // Row i starts at r[3 * i], so i = 1, j = 2 multiplies task[6..8] by task[9..11] and must
      // give 0.
      for (int k = 0; k < 3; ++k) dot += r[3 * i + k] * r[3 * j + k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
    }
}

}  // namespace
