// Virtual-object attach, gains, their hand-over and the coupling wrench, and
// the pose and matrix conversions, against the fake controller.
#include <cmath>

#include "arm_fixture.h"
#include "context/object_state.h"

using namespace armtest;
using fake::FakeController;

namespace {

// A pose is three position values followed by a quaternion with its scalar part last.
const float kIdentity[7] = {0, 0, 0, 0, 0, 0, 1};
const float kUnitInertia[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct VirtualObject : ::testing::Test {
  // Constructed before SetUp opens the arm and destroyed after TearDown closes it, so these
  // timings cover both ends of the connection.
  TimingScope timing{test_timings()};
  FakeController controller;
  SarvContext* arm = nullptr;
  Capture capture;
  void SetUp() override {
    // The measured pose is the controller's own, not an echo of the target.
    controller.set_floats(14, {0, 0, 0, 0, 0, 0, 1});
    arm = sarvOpen(controller.connection_string().c_str());
    ASSERT_NE(arm, nullptr);
    sarvon::set_output_file(arm, capture.file);
    // Forgets what the opening sequence sent, so that counts and waits in a test see records sent
    // from here on.
    controller.clear_log();
  }
  void TearDown() override {
    // The capture is destroyed after TearDown, so the library has to let go of its file while the
    // context still exists.
    sarvon::set_output_file(arm, nullptr);
    EXPECT_EQ(sarvClose(arm), 0);
  }
  // The library's matrices hold the rotational axes at 0..2 and the translational ones at 3..5.
  // Gains on the wire have the translational three first, so wire unit 0 matches diagonal 3.
  double diagonal(sarvon::Matrix* m, uint32_t i) { return sarvon::mat_get(m, i, i); }
};

TEST_F(VirtualObject, GainsFromMassAndInertiaTravelInCommandTypeFive) {
  ASSERT_EQ(sarvSetTimeStep(arm, 0.001f), 0);
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  ASSERT_EQ(sarvSetDebugFlags(arm, 1), 0);
  ASSERT_EQ(sarvAttachVO(arm, 1.0f, kUnitInertia), 0);
  auto stiffness = controller.wait_for(2, 5s);
  auto damping = controller.wait_for(3, 5s);
  ASSERT_TRUE(stiffness && damping);
  ASSERT_EQ(stiffness->units.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    // Stiffness is 0.12 x 1 / 0.001^2 = 120000 and damping is 0.9 x 1 / 0.001 = 900. Unit mass and
    // unit inertia make all six axes equal.
    EXPECT_NEAR(stiffness->real(k), 1.2e5f, 1.0f) << k;
    EXPECT_NEAR(damping->real(k), 900.0f, 1e-2f) << k;
  }
  EXPECT_NE(capture.text().find("--------- object n 0 ---------\nmass = 1\n"
                                "inertia = [[1, 0, 0],[0, 1, 0],[0, 0, 1]]\nGains theoriques calcules:\n"
                                "K = [120000, 120000, 120000, 120000, 120000, 120000]\n"
                                "B = [900, 900, 900, 900, 900, 900]\n"),
            std::string::npos)
      << capture.text();
  // In command type 5 the gains go out on attach, yet the pending flag stays set; it is cleared by
  // the hand-over in command type 4.
  EXPECT_EQ(arm->setup.objects[0]->gains_pending, 1);
}

TEST_F(VirtualObject, MassAndInertiaGiveTheirOwnBlocksOnTheWire) {
  ASSERT_EQ(sarvSetTimeStep(arm, 0.01f), 0);
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  // Different values on each axis show up any swap between mass and inertia or between axes. With
  // dt 0.01, mass 4 gives 0.12 x 4 / 0.0001 = 4800 and inertia 2 gives 2400.
  const float inertia[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
  ASSERT_EQ(sarvAttachVO(arm, 4.0f, inertia), 0);
  auto stiffness = controller.wait_for(2, 5s);
  ASSERT_TRUE(stiffness);
  // Translational three first on the wire: 0.12 m / dt^2, then the inertia's.
  const float expected[6] = {4800, 4800, 4800, 1200, 2400, 3600};
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(stiffness->real(k), expected[k], 1e-2f) << k;
  EXPECT_NEAR(diagonal(arm->setup.objects[0]->stiffness, 0), 1200, 1e-3);  // dt is a float
  // Diagonal 5 is a translational axis, so the mass applies: 0.9 x 4 / 0.01 = 360.
  EXPECT_NEAR(diagonal(arm->setup.objects[0]->damping, 5), 0.9 * 4 / 0.01, 1e-3);
}

TEST_F(VirtualObject, AttachRefusalsAndTheObjectCount) {
  // No command type has been chosen yet, so even valid arguments are refused.
  EXPECT_EQ(sarvAttachVO(arm, 1.0f, kUnitInertia), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  // NAN compares false with everything, so a plain test for mass <= 0 would let it through; it
  // needs its own case.
  for (float mass : {0.0f, -1.0f, NAN}) {
    EXPECT_EQ(sarvAttachVO(arm, mass, kUnitInertia), -1);
    EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  }
  EXPECT_EQ(sarvAttachVO(arm, 1.0f, nullptr), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  ASSERT_EQ(sarvAttachVO(arm, 1.0f, kUnitInertia), 0);
  // Reads off any earlier code, so that the 0 expected below shows that the refused attaches set
  // none.
  sarvGetErrorCode(arm);
  // One object: a second attach fails without an error code.
  EXPECT_EQ(sarvAttachVOAvatar(arm, 1.0f, kUnitInertia), -1);
  EXPECT_EQ(sarvAttachQSVO(arm, kIdentity, kIdentity), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), 0);
  EXPECT_EQ(arm->settings.attached_count, 1);
  // In command type 4 the gains wait for the hand-over.
  EXPECT_EQ(controller.count_of(2), 0);
  // Detaching frees the single place, which the attach after it proves by succeeding again.
  ASSERT_EQ(sarvDetachVO(arm), 0);
  EXPECT_EQ(arm->settings.attached_count, 0);
  EXPECT_EQ(sarvAttachVO(arm, 1.0f, kUnitInertia), 0);
}

TEST_F(VirtualObject, SpringPullsTheVirtualObjectTowardsTheArm) {
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  const float k = 100;
  // The arguments of sarvAttachQSVO have the rotational axes first, so k lies on x, y and z
  // translation. The wrench from sarvGetForce has the forces first.
  const float stiffness[6] = {0, 0, 0, k, k, k};
  const float damping[6] = {0, 0, 0, 0, 0, 0};
  ASSERT_EQ(sarvAttachQSVO(arm, stiffness, damping), 0);
  const float target[7] = {0.01f, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(sarvSetPosition(arm, target), 0);
  auto vo = controller.wait_for(11, 5s);
  ASSERT_TRUE(vo);
  // Variable 11 carries the switch for an attached virtual object; an avatar uses variable 23
  // instead.
  EXPECT_EQ(vo->integer(0), 1);
  float wrench[6];
  ASSERT_EQ(sarvGetForce(arm, wrench), 0);
  // The target is 0.01 along x while the controller reports the arm at the origin. The force is
  // therefore -0.01 x 100 = -1 on x and nothing elsewhere.
  const float expected[6] = {-0.01f * k, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(wrench[i], expected[i], 1e-5) << i;
  // Far from the target: the gains stay with the library.
  EXPECT_EQ(arm->setup.objects[0]->gains_pending, 1);
}

TEST_F(VirtualObject, DampingMeetsTheArmsTwist) {
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  const float stiffness[6] = {0, 0, 0, 0, 0, 0};
  const float damping[6] = {0, 0, 2, 3, 0, 0};  // rotational z, translational x
  ASSERT_EQ(sarvAttachQSVO(arm, stiffness, damping), 0);
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  // The measured twist has its linear part first: 0.5 along x and 0.25 about z. The damping array
  // above has the opposite order.
  controller.set_floats(15, {0.5f, 0, 0, 0, 0, 0.25f});
  // This replaces the whole periodic set, so the other variables have to be listed along with 15,
  // the twist.
  controller.set_periodic({14, 15, 22, 52, 54});
  float wrench[6] = {};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The new twist arrives with some later frame, so the call is repeated. The wrench is zero until
  // then because the stiffness is zero, and a non-zero force marks the arrival.
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(sarvGetForce(arm, wrench), 0);
    if (wrench[0] != 0) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NEAR(wrench[0], 1.5f, 1e-5);  // 3 x 0.5
  EXPECT_NEAR(wrench[5], 0.5f, 1e-5);  // 2 x 0.25
  EXPECT_NEAR(wrench[1], 0.0f, 1e-6);
}

TEST_F(VirtualObject, GainsAreHandedOverOnceTheArmReachesTheObject) {
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  ASSERT_EQ(sarvSetDebugFlags(arm, 1), 0);
  // The controller answers with the gains it really uses.
  controller.set_floats(2, {50, 50, 50, 5, 5, 5});
  // Values set here take precedence over the controller's echo of what the library sent, so the
  // read-back differs from the computed gains and the two can be told apart.
  controller.set_floats(3, {7, 7, 7, 1, 1, 1});
  ASSERT_EQ(sarvAttachVO(arm, 1.0f, kUnitInertia), 0);
  // The target equals the measured pose, so the arm is already at the object when sarvGetForce
  // looks.
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  float wrench[6];
  // This call does the hand-over: it sends the gains, reads back what the controller uses and
  // clears the pending flag.
  ASSERT_EQ(sarvGetForce(arm, wrench), 0);
  EXPECT_EQ(arm->setup.objects[0]->gains_pending, 0);
  auto sent = controller.wait_for(2, 5s);
  ASSERT_TRUE(sent);
  EXPECT_NEAR(sent->real(0), 12.0f, 1e-4);  // 0.12 x 1 / 0.1^2
  // The read-back is reordered on its way into the matrix: wire units 0..2 (50) land on diagonals
  // 3..5 and wire units 3..5 (5) on diagonals 0..2.
  EXPECT_NEAR(diagonal(arm->setup.objects[0]->stiffness, 3), 50, 1e-6);
  EXPECT_NEAR(diagonal(arm->setup.objects[0]->stiffness, 0), 5, 1e-6);
  EXPECT_NEAR(diagonal(arm->setup.objects[0]->damping, 4), 7, 1e-6);
  EXPECT_NE(capture.text().find("Gains effectivement utilises:\nK = [5, 5, 5, 50, 50, 50]\nB = [1, 1, 1, 7, 7, 7]\n"),
            std::string::npos)
      << capture.text();
}

TEST_F(VirtualObject, GainsStayPendingWhenTheReadBackTimesOut) {
  sarvon::Timings t = test_timings();
  t.read_reply_timeout = 30ms;
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  const float stiffness[6] = {0, 0, 0, 10, 10, 10};
  const float zeros[6] = {};
  ASSERT_EQ(sarvAttachQSVO(arm, stiffness, zeros), 0);
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  controller.set_ignore_read_requests(true);
  // Shortens the wait for a read reply just for this test, once the ordinary set-up is done.
  TimingScope quick{t};
  // Starts from ones, so the zeros checked below prove that the wrench is written even though the
  // read-back failed.
  float wrench[6] = {1, 1, 1, 1, 1, 1};
  ASSERT_EQ(sarvGetForce(arm, wrench), 0);
  // With no confirmed gains the flag must stay set. The call itself still returns 0, and the
  // timeout shows in the error code alone.
  EXPECT_EQ(arm->setup.objects[0]->gains_pending, 1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kCommandTimedOut);
  for (float w : wrench) EXPECT_NEAR(w, 0.0f, 1e-6);
  controller.set_ignore_read_requests(false);
}

TEST_F(VirtualObject, GetForceNeedsCommandTypeFourOrFive) {
  float wrench[6];
  ASSERT_EQ(sarvSetCommandType(arm, 3), 0);
  EXPECT_EQ(sarvGetForce(arm, wrench), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kWrongCommandMode);
  ASSERT_EQ(sarvSetCommandType(arm, 5), 0);
  EXPECT_EQ(sarvGetForce(arm, nullptr), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
}

TEST_F(VirtualObject, AvatarSwitchTravelsWithThePositionAndDetachClearsIt) {
  ASSERT_EQ(sarvSetCommandType(arm, 4), 0);
  ASSERT_EQ(sarvAttachVOAvatar(arm, 1.0f, kUnitInertia), 0);
  ASSERT_EQ(sarvSetPosition(arm, kIdentity), 0);
  auto avatar = controller.wait_for(23, 5s);
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->integer(0), 1);
  EXPECT_EQ(controller.count_of(11), 0);
  ASSERT_EQ(sarvDetachVOAvatar(arm), 0);
  // Waiting for a second record matters: wait_for(23) would return at once with the record of the
  // attach.
  ASSERT_TRUE(controller.wait_for_count(23, 2, 5s));
  EXPECT_EQ(controller.last_record(23)->integer(0), 0);
  // sarvGetForce was never called, so no hand-over has sent gains. The zeros seen here come from
  // the detach, which clears the controller's gains and the library's own matrix.
  auto gains = controller.wait_for(2, 5s);
  ASSERT_TRUE(gains);
  for (size_t k = 0; k < gains->units.size(); ++k) EXPECT_EQ(gains->real(k), 0.0f);
  EXPECT_EQ(diagonal(arm->setup.objects[0]->stiffness, 3), 0.0);
}

TEST_F(VirtualObject, PoseAndHomogeneousMatrixConvertBothWays) {
  const float s = std::sqrt(0.5f);
  const float pose[7] = {1, 2, 3, 0, 0, s, s};  // a quarter turn about z
  float matrix[16];
  ASSERT_EQ(sarvConvertDeplToHomogeneMatrix(arm, pose, matrix), 0);
  // The matrix is stored column by column: the first four values are the image of the x axis, (0,
  // 1, 0), and the translation 1, 2, 3 sits at 12..14.
  const float expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(matrix[k], expected[k], 1e-6) << k;
  float back[7];
  // The pose is the second argument and the matrix the third in both conversions, so here the
  // output comes before the input.
  ASSERT_EQ(sarvConvertHomogeneMatrixToDepl(arm, back, matrix), 0);
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(back[k], pose[k], 1e-6) << k;
  EXPECT_EQ(sarvConvertDeplToHomogeneMatrix(arm, nullptr, matrix), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
}

}  // namespace
