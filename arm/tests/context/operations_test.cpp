// Settings, single-variable commands, readings, diagnostics, buttons, the
// virtual mechanism and trajectories against the fake controller.
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <sstream>

#include "arm_fixture.h"
#include "context/operations.h"

using namespace armtest;
using fake::FakeController;

namespace {

// NaN fails every ordered comparison, so a check written as "value <= 0 is wrong" would let it
// through. The tests pass it to the setters for that reason.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Helpers that need no arm.

TEST(ErrorMessages, TableAndUnknownCodes) {
  EXPECT_STREQ(sarvGetErrorMessage(0), "No error reported");
  EXPECT_STREQ(sarvGetErrorMessage(17), "Function called in wrong command mode");
  EXPECT_STREQ(sarvGetErrorMessage(20), "Incompatible version between API and controler");
  EXPECT_STREQ(sarvGetErrorMessage(21), "Incorrect virtual mechanism");
  // These are a gap inside the table, the first code after the last message, a negative code and a
  // distant one. They must get the fallback text rather than index outside the table.
  for (int code : {13, 22, -1, 1000}) EXPECT_STREQ(sarvGetErrorMessage(code), "Unknown error code") << code;
}

// White gives 1, so with red at 0.299 and blue at 0.114 the green weight comes to 0.587. No
// context is needed for the conversion, but a null result pointer is refused with -1.
TEST(Grayscale, WeightsOfTheThreeChannels) {
  float gray = -1;
  EXPECT_EQ(sarvConvertRGBToGrayscale(nullptr, 1, 1, 1, &gray), 0);
  EXPECT_NEAR(gray, 1.0f, 1e-6);
  EXPECT_EQ(sarvConvertRGBToGrayscale(nullptr, 1, 0, 0, &gray), 0);
  EXPECT_NEAR(gray, 0.299f, 1e-6);
  EXPECT_EQ(sarvConvertRGBToGrayscale(nullptr, 0, 0, 1, &gray), 0);
  EXPECT_NEAR(gray, 0.114f, 1e-6);
  EXPECT_EQ(sarvConvertRGBToGrayscale(nullptr, 1, 1, 1, nullptr), -1);
}

// One row of the alarm computation. Bits 0 to 13 of the status are cleared and bit 17 is taken
// from the overrun flag, replacing whatever the status had there; the other bits pass through. For
// example 0x3FFFF with an overrun becomes 0x3C000, bits 14 to 17, while 1 << 17 without an overrun
// becomes 0.
struct Alarm {
  int32_t status;
  int32_t overrun;
  int32_t alarm;
};

class AlarmWord : public ::testing::TestWithParam<Alarm> {};

TEST_P(AlarmWord, ClearsInBoundsBitsAndCarriesTheOverrun) {
  EXPECT_EQ(sarvon::alarm_word(GetParam().status, GetParam().overrun), GetParam().alarm);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlarmWord,
    ::testing::Values(Alarm{0x3FFFF, 1, 0x3C000}, Alarm{0x3FFF, 0, 0}, Alarm{0, 1, 1 << 17}, Alarm{1 << 17, 0, 0},
                      Alarm{static_cast<int32_t>(0x80010000u), 0, static_cast<int32_t>(0x80010000u)}));

// The count is the step times 999, rounded to the nearest integer: 0.01 gives 9.99 and so 10, and
// 1.0 gives 999.
TEST(SamplingCount, NearestOfTheStepTimes999) {
  int32_t count = -1;
  ASSERT_TRUE(sarvon::sampling_count(0.01f, count));
  EXPECT_EQ(count, 10);
  ASSERT_TRUE(sarvon::sampling_count(1.0f, count));
  EXPECT_EQ(count, 999);
  // Zero, negative and non-finite steps are refused, and so is 1e30, whose product would not fit
  // in an int32_t.
  for (float bad : {0.0f, -0.01f, kNan, INFINITY, 1e30f}) EXPECT_FALSE(sarvon::sampling_count(bad, count)) << bad;
}

TEST(SplineName, AtMostThirtyOneCharactersThenZeros) {
  char field[32];
  // Filling the field with a non-zero character first makes the padding check meaningful: a copy
  // that stopped after the terminator would leave 'x' behind.
  std::memset(field, 'x', sizeof(field));
  sarvon::copy_spline_name("abc", field, 32);
  EXPECT_STREQ(field, "abc");
  for (int i = 3; i < 32; ++i) EXPECT_EQ(field[i], 0) << i;
  // Forty characters are cut to 31, so that the last of the 32 places still holds the terminating
  // zero.
  const std::string longer(40, 'n');
  sarvon::copy_spline_name(longer.c_str(), field, 32);
  EXPECT_EQ(std::string(field, 31), std::string(31, 'n'));
  EXPECT_EQ(field[31], 0);
}

TEST(InvalidContext, EveryKindOfExportRefusesIt) {
  // An address that belongs to no context. The exports have to recognise it without dereferencing
  // it, otherwise the test would crash instead of getting -1.
  SarvContext* bogus = reinterpret_cast<SarvContext*>(static_cast<uintptr_t>(0x1000));
  float values[16] = {};
  int value = 0;
  const std::vector<std::function<int(SarvContext*)>> calls = {
      [&](SarvContext* c) { return sarvSetTimeStep(c, 0.01f); },
      [&](SarvContext* c) { return sarvGetObservationFrame(c, values); },
      [&](SarvContext* c) { return sarvSetFrictionForce(c, 1, 2, 3); },
      [&](SarvContext* c) { return sarvGetButton(c, 1, &value); },
      [&](SarvContext* c) { return sarvGetDeadMan(c, &value); },
      [&](SarvContext* c) { return sarvWaitPressButton(c, 1); },
      [&](SarvContext* c) { return sarvVmWaitUpperBound(c); },
      [&](SarvContext* c) { return sarvVmGetTrajSamples(c, values); },
      [&](SarvContext* c) { return sarvSetOutputFile(c, "/dev/null"); },
      [&](SarvContext* c) { return sarvAddForce(c, values); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    for (SarvContext* c : {static_cast<SarvContext*>(nullptr), bogus}) {
      // Resetting the error before each call means the code read afterwards was set by that call
      // and not left by the one before. It is read through a null context because there is no arm
      // to hold it.
      sarvon::set_library_error(0);
      EXPECT_EQ(calls[i](c), -1) << i;
      EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kInvalidContext) << i;
    }
  }
}

// An opened arm on the fake controller.
struct Operations : OpenedArm {
  void SetUp() override {
    open();
    // Drops what opening the arm put in the log, so that wait_for and count_of answer for the
    // commands of the test itself.
    if (arm != nullptr) controller->clear_log();
  }
  // Waits until the library sees what the fake sends.
  bool eventually(const std::function<bool()>& seen) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (seen()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Stores the value before asking for one transmission, so the frame carries the new units and
  // not earlier ones.
  void feed(int variable, std::vector<uint32_t> units) {
    controller->set_value(variable, std::move(units));
    controller->send_once(variable);
  }
  // For variables that should keep arriving. The usual set 14, 22, 52 and 54 is passed along with
  // the new one, so the regular traffic continues.
  void feed_periodic(int variable, std::vector<uint32_t> units) {
    controller->set_value(variable, std::move(units));
    std::set<int> periodic = {14, 22, 52, 54};
    periodic.insert(variable);
    controller->set_periodic(periodic);
  }
  // Reinterprets the raw units as floats, so it suits only records whose units were all sent as
  // floats.
  std::vector<float> floats_of(const fake::Record& r) {
    std::vector<float> out;
    for (size_t i = 0; i < r.units.size(); ++i) out.push_back(r.real(i));
    return out;
  }
};

// Frame units are plain 32-bit words, and these two helpers choose the bit pattern. The same
// number encodes differently: 1 as an integer is not the word for 1.0f.
uint32_t f(float v) { return fake::float_bits(v); }
uint32_t i(int32_t v) { return fake::int_bits(v); }

TEST_F(Operations, SettingsKeptInTheContext) {
  float value = 0;
  ASSERT_EQ(sarvGetTimeStep(arm, &value), 0);
  // The value before any setter call is 0.1.
  EXPECT_FLOAT_EQ(value, 0.1f);
  EXPECT_EQ(sarvSetTimeStep(arm, 0.001f), 0);
  ASSERT_EQ(sarvGetTimeStep(arm, &value), 0);
  EXPECT_FLOAT_EQ(value, 0.001f);
  EXPECT_EQ(sarvSetTimeoutValue(arm, 3.0f), 0);
  ASSERT_EQ(sarvGetTimeoutValue(arm, &value), 0);
  EXPECT_FLOAT_EQ(value, 3.0f);
  for (float bad : {0.0f, -1.0f, kNan, INFINITY}) {
    EXPECT_EQ(sarvSetTimeStep(arm, bad), -1);
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
    EXPECT_EQ(sarvSetTimeoutValue(arm, bad), -1);
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  }
  // The refused values must leave the last accepted step, 0.001, untouched.
  ASSERT_EQ(sarvGetTimeStep(arm, &value), 0);
  EXPECT_FLOAT_EQ(value, 0.001f);
  EXPECT_EQ(sarvGetTimeStep(arm, nullptr), -1);
}

TEST_F(Operations, IndexingModeIsKeptAndSent) {
  int mode = -1;
  ASSERT_EQ(sarvGetIndexingMode(arm, &mode), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(sarvSetIndexingMode(arm, 5), 0);
  auto record = controller->wait_for(19, 5s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->integer(0), 5);
  // The neighbours of the accepted range 0 to 5. After both refusals the kept mode must still be
  // 5.
  for (int bad : {-1, 6}) {
    EXPECT_EQ(sarvSetIndexingMode(arm, bad), -1);
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  }
  ASSERT_EQ(sarvGetIndexingMode(arm, &mode), 0);
  EXPECT_EQ(mode, 5);
}

TEST_F(Operations, FramesAndForceFactorAreKeptAndSent) {
  // With z and w both at the square root of one half, the squares add up to 1 and the quaternion
  // is a valid rotation.
  const float s = std::sqrt(0.5f);
  const float frame[7] = {1, 2, 3, 0, 0, s, s};
  float kept[7];
  ASSERT_EQ(sarvGetObservationFrame(arm, kept), 0);
  // Before anything is set, the last component is 1, as in the identity quaternion.
  EXPECT_FLOAT_EQ(kept[6], 1.0f);
  ASSERT_EQ(sarvSetObservationFrame(arm, frame), 0);
  auto record = controller->wait_for(7, 5s);
  ASSERT_TRUE(record);
  // Exact comparison is right here, since the floats travel as bit patterns without arithmetic.
  EXPECT_EQ(floats_of(*record), std::vector<float>(frame, frame + 7));
  ASSERT_EQ(sarvGetObservationFrame(arm, kept), 0);
  EXPECT_EQ(std::vector<float>(kept, kept + 7), std::vector<float>(frame, frame + 7));

  ASSERT_EQ(sarvSetBaseFrame(arm, frame), 0);
  ASSERT_TRUE(controller->wait_for(9, 5s));
  // A quaternion of length 1.001 already lies outside the tolerance. The refusal must keep the
  // base frame set just before, which is why the first coordinate still reads 1 below.
  const float skewed[7] = {0, 0, 0, 0, 0, 0, 1.001f};
  EXPECT_EQ(sarvSetBaseFrame(arm, skewed), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  ASSERT_EQ(sarvGetBaseFrame(arm, kept), 0);
  EXPECT_FLOAT_EQ(kept[0], 1.0f);

  float factor = 0;
  ASSERT_EQ(sarvGetForceFactor(arm, &factor), 0);
  EXPECT_FLOAT_EQ(factor, 1.0f);
  ASSERT_EQ(sarvSetForceFactor(arm, 0.25f), 0);
  record = controller->wait_for(5, 5s);
  ASSERT_TRUE(record);
  EXPECT_FLOAT_EQ(record->real(0), 0.25f);
  EXPECT_EQ(sarvSetForceFactor(arm, 0.0f), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  ASSERT_EQ(sarvGetForceFactor(arm, &factor), 0);
  EXPECT_FLOAT_EQ(factor, 0.25f);
}

// One command with the variable it should write and the units expected there. A row fills one of
// the two lists or neither; with both empty, the record must arrive with no units at all.
struct Sent {
  const char* name;
  std::function<int(SarvContext*)> call;
  int variable;
  std::vector<float> floats;  // the units as floats, or
  std::vector<int32_t> ints;  // as integers
};

class SingleVariable : public Operations, public ::testing::WithParamInterface<Sent> {};

TEST_P(SingleVariable, SendsItsUnits) {
  const Sent& sent = GetParam();
  ASSERT_EQ(sent.call(arm), 0);
  auto record = controller->wait_for(sent.variable, 5s);
  ASSERT_TRUE(record) << sent.name;
  // Integer rows skip this comparison, as decoding their units as floats would give meaningless
  // values.
  if (!sent.floats.empty()) {
    EXPECT_EQ(floats_of(*record), sent.floats);
  }
  // The size is asserted before the loop indexes the units. The sum works for each row because the
  // unused list adds zero, and for the same reason the integer check can start at unit 0.
  ASSERT_EQ(record->units.size(), sent.floats.size() + sent.ints.size());
  for (size_t k = 0; k < sent.ints.size(); ++k) EXPECT_EQ(record->integer(k), sent.ints[k]) << k;
  EXPECT_TRUE(controller->violations().empty());
}

const float kPose[7] = {0.5f, 0, 0, 0, 0, 0, 1};
const float kSix[6] = {1, 2, 3, 4, 5, 6};

// The name in each row becomes the test name, so it has to be unique and limited to letters,
// digits and underscores. Start and stop of the recording share variable 35 and differ only in the
// unit, 1 or 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleVariable,
    ::testing::Values(
        Sent{"AbsolutePosition",
             [](SarvContext* c) { return sarvSetAbsolutePosition(c, kPose); },
             75,
             {0.5f, 0, 0, 0, 0, 0, 1},
             {}},
        Sent{"ObservationFrameSpeed",
             [](SarvContext* c) { return sarvSetObservationFrameSpeed(c, kSix); },
             8,
             {1, 2, 3, 4, 5, 6},
             {}},
        Sent{"FrictionForce", [](SarvContext* c) { return sarvSetFrictionForce(c, 1, 2, 3); }, 62, {1, 2, 3}, {}},
        Sent{"SaturateTorque", [](SarvContext* c) { return sarvSaturateTorque(c, 1.5f, 2.5f); }, 53, {1.5f, 2.5f}, {}},
        Sent{"BeepOnLimit", [](SarvContext* c) { return sarvBeepOnLimit(c, 1); }, 76, {}, {1}},
        Sent{"EnableForceFeedback", [](SarvContext* c) { return sarvEnableForceFeedback(c, 0); }, 77, {}, {0}},
        Sent{"ForceShiftButton", [](SarvContext* c) { return sarvForceShiftButton(c, 1); }, 79, {}, {1}},
        Sent{"DeactiveSpeedControl", [](SarvContext* c) { return sarvDeactiveSpeedControl(c); }, 59, {}, {0}},
        Sent{"GenerateDebugFile", [](SarvContext* c) { return sarvGenerateDebugFile(c); }, 63, {}, {}},
        Sent{"TrajRecordStart", [](SarvContext* c) { return sarvTrajRecordStart(c); }, 35, {}, {1}},
        Sent{"TrajRecordStop", [](SarvContext* c) { return sarvTrajRecordStop(c); }, 35, {}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The call passes 0.5 and then 2.0, but the record holds the integer 1, then 2.0, then 0.5.
// Swapping them back in the library would change what the controller receives.
TEST_F(Operations, SpeedControlSendsOneThenTheArgumentsReversed) {
  ASSERT_EQ(sarvActiveSpeedControl(arm, 0.5f, 2.0f), 0);
  auto record = controller->wait_for(58, 5s);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->units.size(), 3u);
  EXPECT_EQ(record->integer(0), 1);
  EXPECT_FLOAT_EQ(record->real(1), 2.0f);
  EXPECT_FLOAT_EQ(record->real(2), 0.5f);
  EXPECT_EQ(sarvActiveSpeedControl(arm, -1.0f, 0.0f), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  EXPECT_EQ(sarvSaturateTorque(arm, 0.0f, 1.0f), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
}

// The controller gets the step itself, 0.01, while the caller gets the derived count: 0.01 * 999
// is 9.99, rounded to 10.
TEST_F(Operations, SamplingTimeStepIsSentAndCounted) {
  int samples = 0;
  ASSERT_EQ(sarvTrajSetSamplingTimeStep(arm, 0.01f, &samples), 0);
  EXPECT_EQ(samples, 10);
  auto record = controller->wait_for(36, 5s);
  ASSERT_TRUE(record);
  EXPECT_FLOAT_EQ(record->real(0), 0.01f);
  EXPECT_EQ(sarvTrajSetSamplingTimeStep(arm, kNan, &samples), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
}

TEST_F(Operations, AddForceNeedsAControllerNewerThanThree) {
  // The fake reports 3.0: not newer.
  EXPECT_EQ(sarvAddForce(arm, kSix), sarvon::kFunctionNotImplemented);
  // A missing function is told by the return value alone; the error code of the arm stays 0.
  EXPECT_EQ(sarvGetErrorCode(arm), 0);
  // A later command arrives, the force never did.
  ASSERT_EQ(sarvBeepOnLimit(arm, 1), 0);
  ASSERT_TRUE(controller->wait_for(76, 5s));
  EXPECT_EQ(controller->count_of(80), 0);
}

// Around the 3.0 of the default fake, 3.10 must count as newer and enable the force command. At
// 2.99 the shift button command is refused too, although the table above sends it successfully at
// 3.0, so the two commands have different limits.
TEST(VersionGates, FollowTheControllerVersion) {
  TimingScope timing{test_timings()};
  {
    FakeController controller({.version_major = 3, .version_minor = 10});
    SarvContext* arm = sarvOpen(controller.connection_string().c_str());
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(sarvAddForce(arm, kSix), 0);
    auto record = controller.wait_for(80, 5s);
    ASSERT_TRUE(record);
    EXPECT_FLOAT_EQ(record->real(5), 6.0f);
    EXPECT_EQ(sarvClose(arm), 0);
  }
  {
    FakeController controller({.version_major = 2, .version_minor = 99});
    SarvContext* arm = sarvOpen(controller.connection_string().c_str());
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(sarvForceShiftButton(arm, 1), sarvon::kFunctionNotImplemented);
    EXPECT_EQ(sarvAddForce(arm, kSix), sarvon::kFunctionNotImplemented);
    EXPECT_EQ(sarvGetErrorCode(arm), 0);
    EXPECT_EQ(sarvClose(arm), 0);
    // Counting after the close means no command can still be on its way, so a zero is final.
    EXPECT_EQ(controller.count_of(79), 0);
    EXPECT_EQ(controller.count_of(80), 0);
  }
}

TEST_F(Operations, TextureNeedsACommandTypeAndValuesInZeroToOne) {
  // Just the first three of the seven numbers are sent; the nines would show up in the record if
  // the rest were.
  const float points[7] = {0.1f, 0.2f, 0.3f, 9, 9, 9, 9};
  float value = 0.5f;
  // No command type has been set yet, so the call fails before the otherwise valid arguments
  // matter.
  EXPECT_EQ(sarvSetTexture(arm, points, &value, 7), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  ASSERT_EQ(sarvSetTexture(arm, points, &value, 7), 0);
  auto record = controller->wait_for(17, 5s);
  ASSERT_TRUE(record);
  // Three coordinates, the value as a float, then the last argument as an integer.
  ASSERT_EQ(record->units.size(), 5u);
  EXPECT_FLOAT_EQ(record->real(0), 0.1f);
  EXPECT_FLOAT_EQ(record->real(2), 0.3f);
  EXPECT_FLOAT_EQ(record->real(3), 0.5f);
  EXPECT_EQ(record->integer(4), 7);
  for (float bad : {1.5f, -0.1f, kNan}) {
    // Here the error is the return value itself and the arm's error code stays 0, unlike the
    // setters that return -1 and store the code. Callers depend on this difference.
    EXPECT_EQ(sarvSetTexture(arm, points, &bad, 7), sarvon::kIncorrectValue);
    EXPECT_EQ(sarvGetErrorCode(arm), 0);
  }
}

TEST_F(Operations, ReadingsOfIncomingVariables) {
  feed_periodic(39, {f(1), f(2), f(3), f(0), f(0), f(0), f(1)});
  // Arrival is asynchronous, so each reading is repeated until a distinctive value appears. The
  // return value alone would not do, as a getter may succeed with the value from before the frame.
  ASSERT_TRUE(eventually([&] {
    float pose[7];
    return sarvGetPhysicalPosition(arm, pose) == 0 && pose[0] == 1.0f;
  }));
  feed(66, {f(0.25f), f(0.5f), f(0.75f)});
  float adc = 0;
  // Channels count from 1, so channel 3 reads the third unit, 0.75, and both 0 and 4 are out of
  // range.
  ASSERT_TRUE(eventually([&] { return sarvGetADC(arm, 3, &adc) == 0 && adc == 0.75f; }));
  for (int bad : {0, 4}) {
    EXPECT_EQ(sarvGetADC(arm, bad, &adc), -1);
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  }
  // The first unit is the first button, the next two are x and y, and the last three are the other
  // buttons. That gives 10 and 20 for the position and 1, 0, 1, 1 for the buttons.
  feed(67, {i(1), i(10), i(20), i(0), i(1), i(1)});
  int x = 0, y = 0;
  ASSERT_TRUE(eventually([&] { return sarvGetTrackball(arm, &x, &y) == 0 && x == 10; }));
  EXPECT_EQ(y, 20);
  int b[4];
  ASSERT_EQ(sarvGetTrackballButton(arm, &b[0], &b[1], &b[2], &b[3]), 0);
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{1, 0, 1, 1}));
  feed(65, {f(0), f(0), f(1)});
  float axis[3];
  ASSERT_TRUE(eventually([&] { return sarvGetAxisOfRotation(arm, axis) == 0 && axis[2] == 1.0f; }));
  feed(64, {f(4), f(0), f(0), f(0), f(0), f(0), f(1)});
  float sphere[7];
  ASSERT_TRUE(eventually([&] { return sarvGetCenterSphere(arm, sphere) == 0 && sphere[0] == 4.0f; }));
  // Units are the mode, two floats for the position and the two buttons. The left button is the
  // one polled for, since the expected 0 of the others could not be told from a state before the
  // frame.
  feed(60, {i(0), f(0.1f), f(0.2f), i(1), i(0)});
  int mode = -1, left = -1, right = -1;
  ASSERT_TRUE(eventually([&] { return sarvGetMouseState(arm, &mode, &left, &right) == 0 && left == 1; }));
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(right, 0);
}

TEST_F(Operations, StatusWordBits) {
  // The pattern 0x2A sets bits 1, 3 and 5 among the low bits. The in-bounds reading must return
  // exactly these, and the alarm must leave exactly these out.
  const int32_t status = (1 << 16) | (1 << 19) | 0x2A | (1 << 20);
  controller->set_ints(54, {status});
  int on = 0;
  ASSERT_TRUE(eventually([&] { return sarvGetPowerOn(arm, &on) == 0 && on == 1; }));
  int value = 0;
  ASSERT_EQ(sarvIsInShiftPosition(arm, &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(sarvIsInBounds(arm, &value), 0);
  EXPECT_EQ(value, 0x2A);
  ASSERT_EQ(sarvGetAlarm(arm, &value), 0);
  EXPECT_EQ(value, (1 << 16) | (1 << 19) | (1 << 20));
  // The overrun comes from the control loop and not from the status word, so setting it adds bit
  // 17, which the controller did not send.
  arm->loop.overrun = 1;
  ASSERT_EQ(sarvGetAlarm(arm, &value), 0);
  EXPECT_EQ(value, (1 << 16) | (1 << 17) | (1 << 19) | (1 << 20));
  // The first alarm reading had no bit 17, so the flag was 0 before; this puts it back.
  arm->loop.overrun = 0;
}

TEST_F(Operations, ButtonsReadTheirBit) {
  // Button n is bit n - 1: bit 2 makes button 3 read as pressed, while button 2 reads bit 1 and is
  // up.
  controller->set_ints(22, {(1 << 14) | (1 << 2)});
  int state = 0;
  ASSERT_TRUE(eventually([&] { return sarvGetDeadMan(arm, &state) == 0 && state == 1; }));
  ASSERT_EQ(sarvGetButton(arm, 3, &state), 0);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(sarvGetButton(arm, 2, &state), 0);
  EXPECT_EQ(state, 0);
  ASSERT_EQ(sarvGetEmergencyStop(arm, &state), 0);
  EXPECT_EQ(state, 0);
  // Numbers just outside 1 to 16 and a negative one, which would otherwise lead to an invalid
  // shift.
  for (int bad : {0, 17, -3}) {
    EXPECT_EQ(sarvGetButton(arm, bad, &state), -1);
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  }
  // The number is checked before waiting starts; otherwise this call would block on a button that
  // cannot be pressed.
  EXPECT_EQ(sarvWaitPressButton(arm, 17), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
}

TEST_F(Operations, ButtonWaitEndsOnlyWithAPressAfterTheCall) {
  controller->set_ints(22, {1 << 4});  // button 5 held before the call
  int state = 0;
  // The library must have seen the button down before the wait begins, or its arrival would count
  // as a new press and end the wait early.
  ASSERT_TRUE(eventually([&] { return sarvGetButton(arm, 5, &state) == 0 && state == 1; }));
  // The wait blocks, so it runs on its own thread while this one plays the button.
  auto waiting = std::async(std::launch::async, [&] { return sarvWaitPressButton(arm, 5); });
  // Confirms that the wait is registered. Without this, the frames counted below could pass before
  // the other thread had even entered the call.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(arm->mutex);
    return arm->waits.button_waiting == 1;
  }));
  // Still held for many frames: no release.
  ASSERT_TRUE(controller->wait_for_frames_sent(controller->frames_sent() + 20, 5s));
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  controller->set_ints(22, {0});
  // The release must be seen before the button goes down again. If both changes fell between two
  // frames, the library would see the button held throughout and the wait would not end.
  ASSERT_TRUE(eventually([&] { return sarvGetButton(arm, 5, &state) == 0 && state == 0; }));
  controller->set_ints(22, {1 << 4});
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0);
}

TEST_F(Operations, CloseEndsAButtonWait) {
  auto waiting = std::async(std::launch::async, [&] { return sarvWaitPressButton(arm, 1); });
  // Closing before the wait is registered would test a call on a closed arm instead of waking a
  // blocked one.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(arm->mutex);
    return arm->waits.button_waiting == 1;
  }));
  // Takes the fixture's capture file away from the arm, so that closing the arm does not affect
  // it.
  sarvon::set_output_file(arm, nullptr);
  EXPECT_EQ(sarvClose(arm), 0);
  // Clears the fixture's pointer, so the arm just closed is not used again.
  arm = nullptr;
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  // A wait ended by the close returns -1, which lets the caller tell it from a button press.
  EXPECT_EQ(waiting.get(), -1);
}

TEST_F(Operations, HardwareFailureIsReportedByItsFirstBit) {
  int failed = -1;
  ASSERT_EQ(sarvGetError(arm, &failed), 0);
  EXPECT_EQ(failed, 0);
  // Two failures are present at once, bits 6 and 7. Just the lower one, the position sensor, may
  // be reported, so the text must not mention the other.
  controller->set_ints(21, {(1 << 6) | (1 << 7)});
  // Variable 21 is not in the usual periodic set and has to be added for the failure to arrive.
  controller->set_periodic({14, 21, 22, 52, 54});
  ASSERT_TRUE(eventually([&] { return sarvGetError(arm, &failed) == -1; }));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kHardwareError);
  // The same code must also be readable without an arm, through the library-wide error.
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kHardwareError);
  EXPECT_NE(capture.text().find("\nPanne du capteur de position\n"), std::string::npos);
  EXPECT_EQ(capture.text().find("effort"), std::string::npos);
}

TEST_F(Operations, HardwareStatusListsEveryDriveAndSensor) {
  // Bits 0 to 5 stand for drives 1 to 6, bit 6 for the position sensor and bit 7 for the force
  // sensor. Bits 1 and 7 therefore mark drive 2 and the last line as NOK.
  controller->set_ints(21, {(1 << 1) | (1 << 7)});
  controller->set_periodic({14, 21, 22, 52, 54});
  int failed = 0;
  ASSERT_TRUE(eventually([&] { return sarvGetError(arm, &failed) == -1; }));
  // Reading the error has already written to the capture, so the comparison starts from the length
  // at this point.
  const size_t before = capture.text().size();
  ASSERT_EQ(sarvDisplayHardwareStatus(arm, 0), 0);
  EXPECT_EQ(capture.text().substr(before),
            "\n****************** Diagnostic materiel ******************\n"
            "Variateur 1 : OK\nVariateur 2 : NOK\nVariateur 3 : OK\nVariateur 4 : OK\n"
            "Variateur 5 : OK\nVariateur 6 : OK\nCapteur de position : OK\nCapteur d'effort : NOK\n"
            "**************************************************************\n");
}

TEST_F(Operations, OutputFileCanBeChangedAndFallsBackToStandardOutput) {
  // The process id keeps test processes running at the same time from writing to one file.
  const std::string path = ::testing::TempDir() + "sarvon_output_" + std::to_string(getpid()) + ".txt";
  // The library closes the file it replaces; the capture stays the test's.
  sarvon::set_output_file(arm, nullptr);
  ASSERT_EQ(sarvSetOutputFile(arm, path.c_str()), 0);
  ASSERT_EQ(sarvDisplayHardwareStatus(arm, 0), 0);
  // The arm still has this file as its output while it is read, so the report must already have
  // been flushed.
  std::ifstream written(path);
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_NE(text.str().find("Capteur d'effort : OK\n"), std::string::npos);
  // The directory does not exist, so opening fails. The call reports that, and the arm must end up
  // on standard output and not keep the earlier file.
  EXPECT_EQ(sarvSetOutputFile(arm, "/nonexistent-dir/x/out.txt"), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kConfigFileNotFound);
  {
    std::lock_guard lock(arm->mutex);
    EXPECT_EQ(arm->settings.output, stdout);
  }
  std::remove(path.c_str());
  // Gives the arm its capture again, the state the fixture set up.
  sarvon::set_output_file(arm, capture.file);
}

TEST_F(Operations, TimeSinceLastUpdateIsTheRoundTrip) {
  int elapsed = -1;
  // A zero stamp means that none has arrived yet, and a round trip computed from it would be
  // meaningless.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(arm->mutex);
    return arm->in.time_stamp != 0;
  }));
  ASSERT_EQ(sarvGetTimeLastUpdate(arm, &elapsed), 0);
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, 10000000);
}

// The conditions are met one at a time to show their order: first the command type, where 3 is as
// wrong as none, then the mechanism. Saving a spline under type 5 still fails until a mechanism is
// chosen and activated.
TEST_F(Operations, VirtualMechanismNeedsCommandTypeFive) {
  EXPECT_EQ(sarvVmActivate(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
  ASSERT_EQ(sarvSetCommandType(arm, 3), 0);
  EXPECT_EQ(sarvVmSaveCurrentSpline(arm, "abc"), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  EXPECT_EQ(sarvVmSaveCurrentSpline(arm, "abc"), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectVirtualMechanism);
  ASSERT_EQ(sarvVmSetType(arm, 1), 0);
  ASSERT_EQ(sarvVmActivate(arm), 0);
  ASSERT_EQ(sarvVmSaveCurrentSpline(arm, "abc"), 0);
  auto record = controller->wait_for(46, 5s);
  ASSERT_TRUE(record);
  // A name takes one whole unit per character and fills 32 units, with zeros after the text, so an
  // old longer name cannot show through.
  ASSERT_EQ(record->units.size(), 32u);
  EXPECT_EQ(record->integer(0), 'a');
  EXPECT_EQ(record->integer(2), 'c');
  for (size_t k = 3; k < 32; ++k) EXPECT_EQ(record->integer(k), 0) << k;
  EXPECT_EQ(controller->wait_for(28, 5s)->integer(0), 1);
  EXPECT_EQ(controller->wait_for(27, 5s)->integer(0), 1);
  EXPECT_EQ(sarvVmLoadSpline(arm, nullptr), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  ASSERT_EQ(sarvVmSetDefaultToTransparentMode(arm), 0);
  EXPECT_EQ(controller->wait_for(42, 5s)->integer(0), 1);
  const float bounds[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(sarvVmSetMaxArtiBounds(arm, bounds), 0);
  // The last of the ten bounds is checked, so a record that was cut short would fail.
  EXPECT_FLOAT_EQ(controller->wait_for(34, 5s)->real(9), 10.0f);
  ASSERT_EQ(sarvVmSetRobotMode(arm, 3), 0);
  EXPECT_EQ(controller->wait_for(45, 5s)->integer(0), 3);
}

TEST_F(Operations, VirtualMechanismBaseFrameIsSentAndReadBack) {
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  ASSERT_EQ(sarvVmSetBaseFrame(arm, kPose), 0);
  ASSERT_TRUE(controller->wait_for(32, 5s));
  // The controller now holds 7 where the test sent 0.5. Reading 7 back shows that the getter asks
  // the controller and does not return the frame kept from the setter.
  controller->set_floats(32, {7, 0, 0, 0, 0, 0, 1});
  float frame[7] = {};
  ASSERT_EQ(sarvVmGetBaseFrame(arm, frame), 0);
  EXPECT_FLOAT_EQ(frame[0], 7.0f);
  EXPECT_FLOAT_EQ(frame[6], 1.0f);
}

TEST_F(Operations, UpperBoundWaitChecksTheMechanismThenWaitsForTheController) {
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  // Type 2 has no upper bound wait and is refused as the wrong mechanism. Type 0 has one, but
  // before activation the call comes at the wrong moment.
  ASSERT_EQ(sarvVmSetType(arm, 2), 0);
  EXPECT_EQ(sarvVmWaitUpperBound(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectVirtualMechanism);
  ASSERT_EQ(sarvVmSetType(arm, 0), 0);
  EXPECT_EQ(sarvVmWaitUpperBound(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongMoment);
  ASSERT_EQ(sarvVmActivate(arm), 0);
  auto waiting = std::async(std::launch::async, [&] { return sarvVmWaitUpperBound(arm); });
  // Waits for the request before answering with the same variable; an answer sent earlier could
  // arrive with nobody waiting for it.
  ASSERT_TRUE(controller->wait_for(49, 5s));
  controller->send_once(49);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0);
}

TEST_F(Operations, TrajectorySamplesArriveByIndex) {
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  // The nearest values outside the accepted range of 1 to 3000 samples.
  for (int bad : {0, 3001}) {
    EXPECT_EQ(sarvVmStartTrajSampling(arm, bad), -1);
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  }
  ASSERT_EQ(sarvVmStartTrajSampling(arm, 3), 0);
  auto record = controller->wait_for(30, 5s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->integer(0), 3);
  for (int k = 0; k < 3; ++k) {
    // The frame count is taken before the sample is fed, and two further frames must go out before
    // the next one. Otherwise the next value could replace this one in the fake before it was
    // sent.
    const int sent = controller->frames_sent();
    // The first unit is the sample's index and the other seven are its pose.
    feed(29, {i(k), f(10.0f + k), f(0), f(0), f(0), f(0), f(0), f(1)});
    ASSERT_TRUE(controller->wait_for_frames_sent(sent + 2, 5s));
  }
  float samples[3 * 7] = {};
  ASSERT_EQ(sarvVmGetTrajSamples(arm, samples), 0);
  for (int k = 0; k < 3; ++k) {
    // Sample k starts at 7 * k in the flat result, so sample 2 puts 12.0 at position 14 and its
    // last component at 20.
    EXPECT_FLOAT_EQ(samples[7 * k], 10.0f + k) << k;
    EXPECT_FLOAT_EQ(samples[7 * k + 6], 1.0f) << k;
  }
}

TEST_F(Operations, TrajectoryWaitTimesOutWithoutSamples) {
  sarvon::Timings t = test_timings();
  // The normal first wait would only slow the test down, as no sample is ever fed. The scope keeps
  // the shorter time in force until the test ends.
  t.trajectory_first_wait = 50ms;
  TimingScope shorter{t};
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  ASSERT_EQ(sarvVmStartTrajSampling(arm, 2), 0);
  float samples[2 * 7];
  EXPECT_EQ(sarvVmGetTrajSamples(arm, samples), -1);
  // A timeout is told by the -1 alone and leaves the error code at 0, so callers cannot use the
  // code to recognise it.
  EXPECT_EQ(sarvGetErrorCode(arm), 0);
}

}  // namespace
