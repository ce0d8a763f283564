// Unit quaternions, the power switch, the speed factor and the countdown.
#include <cmath>
#include <limits>

#include "arm_fixture.h"
#include "context/commanding.h"

using namespace armtest;

namespace {

// One row of the tolerance table. The scalar part comes last, as the identity {0, 0, 0, 1} shows.
// The name becomes the suffix of the generated test, so it must be unique and hold only characters
// that GoogleTest allows in a test name.
struct Quaternion {
  const char* name;
  float q[4];
  bool unit;
};

class UnitQuaternion : public ::testing::TestWithParam<Quaternion> {};

TEST_P(UnitQuaternion, Tolerance) { EXPECT_EQ(sarvon::is_unit_quaternion(GetParam().q), GetParam().unit); }

const float kNan = std::numeric_limits<float>::quiet_NaN();

// The rows bracket the tolerance: norms of 1.000001 and 0.999995 pass, 1.00002 and 1.001 fail. The
// NaN row matters because every ordered comparison with NaN is false, so a check of the form
// "refuse if the deviation is too large" would let it through.
INSTANTIATE_TEST_SUITE_P(Table, UnitQuaternion,
                         ::testing::Values(Quaternion{"Identity", {0, 0, 0, 1}, true},
                                           Quaternion{"NormOneMillionth", {0, 0, 0, 1.000001f}, true},
                                           Quaternion{"NormBelowOne", {0, 0, 0, 0.999995f}, true},
                                           Quaternion{"HalfTurn", {0.70710678f, 0, 0, 0.70710678f}, true},
                                           Quaternion{"NormOneThousandth", {0, 0, 0, 1.001f}, false},
                                           Quaternion{"NormFiveMillionths", {0, 0, 0, 1.00002f}, false},
                                           Quaternion{"Zero", {0, 0, 0, 0}, false},
                                           Quaternion{"NotANumber", {kNan, 0, 0, 1}, false},
                                           Quaternion{"Infinite", {INFINITY, 0, 0, 1}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Countdown {
  float time_step;
  int32_t calls;
};

class RestoreCountdown : public ::testing::TestWithParam<Countdown> {};

TEST_P(RestoreCountdown, FloorOfTenOverTheStep) {
  EXPECT_EQ(sarvon::restore_countdown(GetParam().time_step), GetParam().calls);
}

// The result is 10 divided by the step, rounded down: 0.3 gives 33.3 and so 33, 20 gives 0.5 and
// so 0. 0.1f lies slightly above a tenth, so a double quotient would be 99.9999985 and floor to
// 99; rounded to float it is the 100 expected. A step of 1e-12 or 0 exceeds int32_t and saturates,
// since converting such a value directly would be undefined. Negative and NaN steps give 0.
INSTANTIATE_TEST_SUITE_P(Table, RestoreCountdown,
                         ::testing::Values(Countdown{0.1f, 100}, Countdown{0.001f, 10000}, Countdown{0.3f, 33},
                                           Countdown{20.0f, 0}, Countdown{1e-12f, std::numeric_limits<int32_t>::max()},
                                           Countdown{0.0f, std::numeric_limits<int32_t>::max()}, Countdown{-1.0f, 0},
                                           Countdown{kNan, 0}));

struct CommandingArm : ::testing::Test {
  // Declared first, so the short timings are in force before the arm opens and are restored only
  // after the controller is destroyed.
  TimingScope timing{test_timings()};
  fake::FakeController controller;
  SarvContext* arm = nullptr;
  void SetUp() override {
    arm = sarvOpen(controller.connection_string().c_str());
    ASSERT_NE(arm, nullptr);
  }
  void TearDown() override { EXPECT_EQ(sarvClose(arm), 0); }
};

TEST_F(CommandingArm, PowerSwitchIsSentAndOtherValuesRefused) {
  EXPECT_EQ(sarvSetPowerOn(arm, 1), 0);
  auto record = controller.wait_for(25, 5s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->integer(0), 1);
  EXPECT_EQ(sarvSetPowerOn(arm, 2), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  EXPECT_EQ(sarvSetPowerOn(arm, 0), 0);
  // Waits for the second record of variable 25, because the first one, from switching on, would
  // satisfy a plain wait at once.
  ASSERT_TRUE(controller.wait_for_count(25, 2, 5s));
  EXPECT_EQ(controller.last_record(25)->integer(0), 0);
}

TEST_F(CommandingArm, SpeedFactorKeepsOnlyFinitePositiveTargets) {
  float factor = 0;
  EXPECT_EQ(sarvGetSpeedFactor(arm, &factor), 0);
  EXPECT_FLOAT_EQ(factor, 1.0f);
  EXPECT_EQ(sarvSetSpeedFactor(arm, 0.5f), 0);
  // Each refusal must leave the stored target alone: the 0.5 set before the loop is read back
  // after all four bad values.
  for (float bad : {0.0f, -1.0f, kNan, INFINITY}) {
    EXPECT_EQ(sarvSetSpeedFactor(arm, bad), -1) << bad;
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  }
  EXPECT_EQ(sarvGetSpeedFactor(arm, &factor), 0);
  EXPECT_FLOAT_EQ(factor, 0.5f);
  EXPECT_EQ(sarvGetSpeedFactor(arm, nullptr), -1);
}

}  // namespace

namespace {

// The track carries over from call to call, so the order of the energies matters. The peak is the
// larger of the new energy and a reference, which is the held peak while the direction lasts and
// the energy before on a turn: 3 to 2 gives max(3, 2) = 3, 1 to 1.5 gives max(1, 1.5) = 1.5.
TEST(PeakUpdate, FollowsRisesHoldsThroughSameDirectionAndRestartsOnTurns) {
  sarvon::EnergyTrack track;
  // First rise from rest: no earlier difference, the sign of the rise counts.
  sarvon::update_peak(track, 1.0);
  EXPECT_DOUBLE_EQ(track.peak, 1.0);
  sarvon::update_peak(track, 3.0);  // rising again: peak held or exceeded
  EXPECT_DOUBLE_EQ(track.peak, 3.0);
  sarvon::update_peak(track, 2.0);  // turn: peak restarts from the energy before (3)
  EXPECT_DOUBLE_EQ(track.peak, 3.0);
  sarvon::update_peak(track, 1.0);  // falling on: held at the previous peak
  EXPECT_DOUBLE_EQ(track.peak, 3.0);
  sarvon::update_peak(track, 1.5);  // turn upwards: restarts from the energy before (1)
  EXPECT_DOUBLE_EQ(track.peak, 1.5);
  sarvon::update_peak(track, 1.5);  // no change: s = 0, the energy before counts
  EXPECT_DOUBLE_EQ(track.peak, 1.5);
  EXPECT_DOUBLE_EQ(track.previous_peak, 1.5);
}

TEST(PeakUpdate, FirstFallFromRestKeepsTheEnergyBefore) {
  sarvon::EnergyTrack track;
  // Setting the energy directly gives a starting level without any earlier difference.
  track.energy = 4.0;
  sarvon::update_peak(track, 1.0);  // D = -3, D_prev = 0: s = -1
  EXPECT_DOUBLE_EQ(track.peak, 4.0);
}

TEST(EnergyReferences, FromTheSpeedLimits) {
  // Half the mass times the speed squared: 0.5 * 0.814 * 2 * 2 = 1.628. The rotational reference
  // below has the same form with a factor of one for the inertia: 0.5 * (2 pi)^2 = 2 pi^2.
  EXPECT_DOUBLE_EQ(sarvon::translational_energy_reference(0.814, 2.0), 1.628);
  EXPECT_NEAR(sarvon::rotational_energy_reference(2 * M_PI), 2 * M_PI * M_PI, 1e-12);
}

}  // namespace
