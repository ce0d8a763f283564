// Commanding and measuring end to end against the fake controller.
#include <cmath>
#include <limits>

#include "arm_fixture.h"
#include "context/object_state.h"

using namespace armtest;
using fake::FakeController;

namespace {

// Time in microseconds for the limiter tests, where adding 1000000 is one second. It lives outside
// the fixture and keeps its value from test to test, so a test that installs the clock sets it
// before the first call that reads it.
std::atomic<uint64_t> fake_now{1000000};
uint64_t fake_clock() { return fake_now.load(); }

// Base of the tests that command: takes the fake clock out again afterwards and offers a wait for
// values travelling from the controller to the library.
struct Commanding : OpenedArm {
  void TearDown() override {
    // The clock is set without naming a context, so it would outlast this test and leave the next
    // one with a time that stands still.
    sarvon::set_limiter_clock(nullptr);
    OpenedArm::TearDown();
  }
  // Waits until the library's incoming pose matches what the fake sends.
  void wait_incoming(int variable, float value, int index) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock covers one look at the incoming values and is dropped before the sleep, so that
        // the thread receiving datagrams can store the value being waited for.
        std::lock_guard lock(arm->mutex);
        const float* base = variable == 14 ? &arm->in.pose[0][0] : &arm->in.speed[0][0];
        // Compares exactly, which works because the same float was handed to the fake. The value
        // must differ from what the context held before, or the wait ends before anything has
        // arrived; hence the tests pick a component that changes from 0.
        if (base[index] == value) return;
      }
      std::this_thread::sleep_for(1ms);
    }
    // FAIL returns from the function it stands in, which is why this helper returns void.
    FAIL() << "variable " << variable << " never arrived";
  }
  std::vector<float> floats_of(const fake::Record& r) {
    std::vector<float> out;
    for (size_t i = 0; i < r.units.size(); ++i) out.push_back(r.real(i));
    return out;
  }
};

const float kIdentity[7] = {0, 0, 0, 0, 0, 0, 1};

TEST_F(Commanding, ForceIsMovedToTheControllerOriginWhateverTheRotation) {
  open();
  // Measured pose: at (1, 0, 0), turned a quarter about z.
  const float s = std::sqrt(0.5f);
  controller->set_floats(14, {1, 0, 0, 0, 0, s, s});
  // The force is moved with the measured pose, so commanding before the pose is in would use the
  // old one. Component 5 is the quaternion's z, 0 without a rotation.
  wait_incoming(14, s, 5);
  ASSERT_EQ(sarvSetCommandType(arm, 3), 0);
  const float wrench[6] = {0, 0, 1, 0, 0, 0};
  ASSERT_EQ(sarvSetForce(arm, wrench), 0);
  auto record = controller->wait_for(16, 5s);
  ASSERT_TRUE(record);
  // The torque gained is the offset crossed with the force: (1, 0, 0) x (0, 0, 1) = (0, -1, 0).
  // Had the offset been turned by the measured quarter turn it would be (0, 1, 0), and the torque
  // would appear as +1 about x instead.
  const std::vector<float> expected = {0, 0, 1, 0, -1, 0};
  const auto sent = floats_of(*record);
  ASSERT_EQ(sent.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(sent[i], expected[i], 1e-6) << i;
  EXPECT_TRUE(controller->wait_for(61, 5s));
}

TEST_F(Commanding, MeasuredSpeedIsMovedToTheObjectOrigin) {
  open();
  controller->set_floats(14, {1, 0, 0, 0, 0, 0, 1});
  controller->set_floats(15, {0, 0, 0, 0, 0, 1});
  controller->set_periodic({14, 15, 22, 52, 54});
  wait_incoming(15, 1.0f, 5);
  // Speed and pose are separate variables and the conversion needs both, so each is waited for
  // before the getter is called.
  wait_incoming(14, 1.0f, 0);
  float twist[6];
  ASSERT_EQ(sarvGetSpeed(arm, twist), 0);
  // A point at r moves with w x r: (0, 0, 1) x (1, 0, 0) = (0, 1, 0). The controller reports no
  // linear speed at its own origin, so the 1 along y comes wholly from the conversion.
  const float expected[6] = {0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(twist[i], expected[i], 1e-6) << i;
  float pose[7];
  ASSERT_EQ(sarvGetPosition(arm, pose), 0);
  EXPECT_FLOAT_EQ(pose[0], 1.0f);
}

TEST_F(Commanding, CommandTypesMapAndRefuse) {
  open();
  EXPECT_EQ(sarvSetCommandType(arm, 1), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kControlModeNotSupported);
  EXPECT_EQ(sarvSetCommandType(arm, 2), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  const float wrench[6] = {};
  // The identity pose is a valid one, so this refusal is due to the mode: neither of the types
  // tried above was taken over.
  EXPECT_EQ(sarvSetPosition(arm, kIdentity), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  auto record = controller->wait_for(24, 5s);
  ASSERT_TRUE(record);
  // The type given to the export is not the one on the wire. Type 4 travels as 9, while the getter
  // below gives back 4.
  EXPECT_EQ(record->integer(0), 9);
  int type = 0;
  ASSERT_EQ(sarvGetCommandType(arm, &type), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(sarvSetForce(arm, wrench), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
  // The two modes mirror each other: type 4 refuses a force and type 3 a speed. Zero arguments are
  // used in both checks so that the values give no ground for refusal.
  ASSERT_EQ(sarvSetCommandType(arm, 3), 0);
  const float twist[6] = {};
  EXPECT_EQ(sarvSetSpeed(arm, twist), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
}

struct BadPose {
  const char* name;
  float pose[7];
};

class CommandingRefusesPose : public Commanding, public ::testing::WithParamInterface<BadPose> {};

// The type is set first so that the pose is what gets refused, and the valid pose at the end shows
// that the context still takes commands after the refusal.
TEST_P(CommandingRefusesPose, WithIncorrectValueAndKeepsTheContext) {
  open();
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  EXPECT_EQ(sarvSetPosition(arm, GetParam().pose), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  EXPECT_EQ(sarvSetPosition(arm, kIdentity), 0);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

// The last case is wrong by its length alone: a norm of 1.001 is refused, while
// NearlyUnitQuaternionIsAcceptedAndSent has 1.000001 accepted. The tolerance lies between the two.
INSTANTIATE_TEST_SUITE_P(Table, CommandingRefusesPose,
                         ::testing::Values(BadPose{"NotANumber", {kNan, 0, 0, 0, 0, 0, 1}},
                                           BadPose{"Infinite", {0, 0, INFINITY, 0, 0, 0, 1}},
                                           BadPose{"NotANumberInTheQuaternion", {0, 0, 0, 0, 0, 0, kNan}},
                                           BadPose{"NormOneThousandth", {0, 0, 0, 0, 0, 0, 1.001f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commanding, NonFiniteTwistsAndWrenchesAreRefusedWithoutClosing) {
  open();
  const float bad[6] = {0, kNan, 0, 0, 0, 0};
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  EXPECT_EQ(sarvSetSpeed(arm, bad), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  // The speed is refused in mode 4 and the force in mode 3, each in the mode that accepts its good
  // values, so the error speaks of the NaN and not of the mode.
  EXPECT_EQ(sarvSetTextureForce(arm, bad), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  ASSERT_EQ(sarvSetCommandType(arm, 3), 0);
  EXPECT_EQ(sarvSetForce(arm, bad), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  const float good[6] = {1, 0, 0, 0, 0, 0};
  EXPECT_EQ(sarvSetForce(arm, good), 0);
  EXPECT_TRUE(controller->wait_for(16, 5s));
}

TEST_F(Commanding, NearlyUnitQuaternionIsAcceptedAndSent) {
  open();
  ASSERT_EQ(sarvSetCommandType(arm, 3), 0);
  // Neighbouring floats just above 1 are about 1.2e-7 apart, so this is some eight steps off, like
  // the rounding left after normalising in single precision.
  const float pose[7] = {0.1f, 0, 0, 0, 0, 0, 1.000001f};
  ASSERT_EQ(sarvSetPosition(arm, pose), 0);
  auto record = controller->wait_for(14, 5s);
  ASSERT_TRUE(record);
  EXPECT_FLOAT_EQ(record->real(0), 0.1f);
  EXPECT_TRUE(controller->wait_for(61, 5s));
}

TEST_F(Commanding, CatchFramesTestEveryObjectAndRoundTrip) {
  open(FakeController::Options{.objects = 2});
  const float good[14] = {1, 2, 3, 0, 0, 0, 1, 4, 5, 6, 0, 0, 0, 1};
  float bad[14];
  std::copy(good, good + 14, bad);
  // Index 13 is 7 + 6, the last component of the second frame. The first frame is left valid, so a
  // check that stopped after one object would let this through.
  bad[13] = 2.0f;  // second object's quaternion
  EXPECT_EQ(sarvSetCatchFrame(arm, bad), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  ASSERT_EQ(sarvSetCatchFrame(arm, good), 0);
  float back[14];
  ASSERT_EQ(sarvGetCatchFrame(arm, back), 0);
  for (int i = 0; i < 14; ++i) EXPECT_FLOAT_EQ(back[i], good[i]) << i;
  auto record = controller->wait_for(10, 5s);
  ASSERT_TRUE(record);
  EXPECT_FLOAT_EQ(record->real(2), 3.0f);
  EXPECT_TRUE(controller->violations().empty());
}

// The filter step as the signal module defines it, for the expected values.
double filtered_after(double start, double target, uint32_t steps) {
  // A first-order low pass with its corner at 0.5 Hz, stepped 1024 times a second: tau is about
  // 0.318 s, k about 651.9, b about 0.00153 and a about 0.99694. As a + 2b = 1, a constant input
  // is reproduced exactly and the output settles on the target.
  const double tau = 1.0 / (2 * M_PI * 0.5);
  const double k = 2 * tau * 1024.0;
  const double b = 1 / (k + 1);
  const double a = (k - 1) * b;
  double x_prev = start, y = start;
  for (uint32_t i = 0; i < steps; ++i) {
    // Each step averages the present and the previous input, so the first one still sees the start
    // value. Going from 1 to 0.5 it yields 1.5b + a = 1 - 0.5b, about 0.99923. With no steps the
    // start value is returned.
    y = (target + x_prev) * b + a * y;
    x_prev = target;
  }
  return y;
}

TEST_F(Commanding, SpeedFactorIsFilteredOncePerDatagramAndSentWhileItDiffers) {
  open();
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  ASSERT_TRUE(controller->wait_for(14, 5s));
  EXPECT_EQ(controller->count_of(4), 0);  // target and filtered agree at open
  uint32_t start;
  {
    std::lock_guard lock(arm->mutex);
    // The new target and the datagram count are taken under one lock, so no datagram can be
    // filtered between them and put the step count off by one.
    ASSERT_EQ(sarvon::set_speed_factor(arm, 0.5f), 0);
    start = arm->sync.datagrams_received;
  }
  ASSERT_TRUE(controller->wait_for_frames_sent(controller->frames_sent() + 50, 5s));
  double filtered;
  uint32_t steps;
  {
    std::lock_guard lock(arm->mutex);
    filtered = arm->sync.speed_factor_filtered;
    // Read under the same lock as the filtered value, so both describe the same datagram. The
    // unsigned difference stays right even if the counter wraps.
    steps = arm->sync.datagrams_received - start;
  }
  EXPECT_NEAR(filtered, filtered_after(1.0, 0.5, steps), 1e-12);
  // Rules out a run in which no step was taken, where the comparison above would hold trivially.
  // After 50 steps the value is near 0.93.
  EXPECT_LT(filtered, 1.0);
  // The factor goes out with a command. It is sent this time because the filtered value is still
  // on its way, which the two bounds below confirm.
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  auto record = controller->wait_for(4, 5s);
  ASSERT_TRUE(record);
  EXPECT_LT(record->real(0), 1.0f);
  EXPECT_GT(record->real(0), 0.5f);
  float factor;
  // The getter reports the target that was set, not the filtered value on its way there.
  ASSERT_EQ(sarvGetSpeedFactor(arm, &factor), 0);
  EXPECT_FLOAT_EQ(factor, 0.5f);
}

// Lowers the controller's speed limits to 0.1 for translation and 1 for rotation before the arm is
// opened, so moderate speeds already exceed them.
struct SlowLimits : Commanding {
  void prepare(FakeController& c) override { c.set_floats(56, {0.1f, 1.0f}); }
};

TEST_F(SlowLimits, SpeedLimiterSwitchesPowerOffPrintsAndRestoresAfterTheCountdown) {
  open();
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  arm->settings.time_step = 0.5f;  // countdown of 20 calls
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  const float fast[6] = {1, 0, 0, 0, 0, 0};
  const float still[6] = {0, 0, 0, 0, 0, 0};
  ASSERT_EQ(sarvSetSpeed(arm, fast), 0);  // first sample
  EXPECT_EQ(sarvSetSpeed(arm, fast), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kPositionDiscontinuity);
  auto power = controller->wait_for(25, 5s);
  ASSERT_TRUE(power);
  EXPECT_EQ(power->integer(0), 0);
  // The limiter compares energies, so the ratio is that of the squared speeds: 1 against 0.1 gives
  // 100. With 0.407 at speed 1 the limit is 0.00407, printed as 0.004.
  EXPECT_EQ(capture.text(),
            "---- depassement Ec (vitesse de translation) ----\n"
            "=> 1.000, 0.000 0.000 | 0.407/0.004\n");
  // Still refused (the peak holds), then accepted while the countdown runs.
  EXPECT_EQ(sarvSetSpeed(arm, still), 0);
  // Numbers the calls from the first fast one: the refusal was call 2 and the single still call
  // above was call 3. Power must remain off through call 22, and call 23 below restores it, so
  // twenty still calls pass before the one that switches.
  for (int call = 4; call <= 22; ++call) {
    ASSERT_EQ(sarvSetSpeed(arm, still), 0);
    EXPECT_EQ(arm->setup.objects[0]->speed_power_on, 0) << call;
  }
  ASSERT_EQ(sarvSetSpeed(arm, still), 0);
  EXPECT_EQ(arm->setup.objects[0]->speed_power_on, 1);
  // The first record of variable 25 was the switch-off, so the test waits for the second before it
  // looks at the last.
  ASSERT_TRUE(controller->wait_for_count(25, 2, 5s));
  EXPECT_EQ(controller->last_record(25)->integer(0), 1);
  // Searched for instead of compared, since the capture still begins with the message of the
  // excess.
  EXPECT_NE(capture.text().find("---- fin de depassement Ec (vitesse de translation) ----\n"), std::string::npos);
}

TEST_F(SlowLimits, RotationalSpeedLimitJustAboveAndJustBelow) {
  open();
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  // 0.5 * I * w^2 against 0.5 * 1^2: the limit is w = 1 / sqrt(I).
  const double limit = 1.0 / std::sqrt(sarvon::kLimiterInertia);
  for (auto [scale, accepted] : {std::pair{0.999, true}, std::pair{1.001, false}}) {
    SCOPED_TRACE(scale);
    {
      std::lock_guard lock(arm->mutex);
      // Drops the history, so the second pass is not judged by the speed of the first.
      sarvon::rearm_limiters(arm);
      arm->setup.objects[0]->speed_power_on = 0;  // no power switching in this test
      arm->setup.objects[0]->speed_countdown = 5;
    }
    const float twist[6] = {0, 0, 0, static_cast<float>(limit * scale), 0, 0};
    ASSERT_EQ(sarvSetSpeed(arm, twist), 0);  // first sample after the re-arm
    ASSERT_EQ(sarvSetSpeed(arm, twist), 0);
    // Both calls return 0 even above the limit, because power is already marked as off, so the
    // verdict is read from the flag. Energy grows with the square: 0.999 gives 0.998 of the limit
    // and 1.001 gives 1.002.
    EXPECT_EQ(arm->setup.objects[0]->speed_rotation.excess, accepted ? 0 : 1);
  }
}

TEST_F(Commanding, PositionLimiterWithAnInjectedClock) {
  open();
  sarvon::set_limiter_clock(fake_clock);
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  fake_now = 1000000;
  float pose[7] = {0, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(sarvSetPosition(arm, pose), 0);  // ends the detach made at open
  ASSERT_EQ(sarvSetPosition(arm, pose), 0);  // first sample
  fake_now += 1000000;
  pose[0] = 0.25f;  // 25 cm in a second
  ASSERT_EQ(sarvSetPosition(arm, pose), 0);
  pose[0] = 0.5f;  // no time passed: accepted without an estimate
  // The elapsed time is zero here, and a speed estimate would divide by it.
  ASSERT_EQ(sarvSetPosition(arm, pose), 0);
  fake_now += 10000;
  pose[0] = 1.5f;  // a metre in 10 ms
  EXPECT_EQ(sarvSetPosition(arm, pose), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kPositionDiscontinuity);
  // From 0.5 to 1.5 in 10 ms is 100 per second, the printed figure. It also shows that the pose
  // accepted without an estimate became the new reference: measured from 0.25 the figure would be
  // 125.
  EXPECT_EQ(capture.text(),
            "---- depassement Ec (position en translation) ----\n"
            "=> 100.000000, 0.000000 0.000000\n");
  auto power = controller->wait_for(25, 5s);
  ASSERT_TRUE(power);
  EXPECT_EQ(power->integer(0), 0);
}

TEST_F(Commanding, RearmFromTheControllerTakesNewSnapshots) {
  open();
  sarvon::set_limiter_clock(fake_clock);
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  fake_now = 5000000;
  float pose[7] = {0, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(sarvSetPosition(arm, pose), 0);  // ends the detach made at open
  ASSERT_EQ(sarvSetPosition(arm, pose), 0);
  // Reads the flag under the mutex each time, because the polling below runs while the library's
  // own thread may be setting it.
  auto first_sample = [&] {
    std::lock_guard lock(arm->mutex);  // SYNC re-arms under it
    return arm->setup.objects[0]->position_first;
  };
  EXPECT_EQ(first_sample(), 0);
  controller->send_once(57);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (first_sample() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The loop also ends at its deadline, so the flag is tested once more to tell a re-arm from a
  // timeout.
  EXPECT_EQ(first_sample(), 1);
  fake_now += 10;
  // Five metres in 10 microseconds would be 500000 metres per second, so acceptance can only mean
  // that no comparison with the old position was made.
  pose[0] = 5.0f;  // would be far too fast, but only the snapshot is taken
  EXPECT_EQ(sarvSetPosition(arm, pose), 0);
}

}  // namespace
