// Opening and closing an arm, the watchdog, read requests and handles.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "arm_fixture.h"
#include "protocol/protocol.h"

using namespace armtest;
using fake::FakeController;

namespace {

// Holds only the timings. Each test builds its own controller, so that options and preset
// variables are in place before the arm opens. A test that needs other waits nests a second
// TimingScope, whose destructor brings these back.
struct ArmOpen : ::testing::Test {
  TimingScope timing{test_timings()};
};

// Looks for the variable anywhere in the frame, since its position depends on what else was
// flagged when the frame was encoded.
bool frame_has(const fake::LoggedFrame& frame, int variable) {
  for (const auto& r : frame.records) {
    if (r.variable == variable) return true;
  }
  return false;
}

// Follows a whole connection from the controller's side: the announcement, the library version,
// the detached state with zero stiffness, and the close request in variable 37.
TEST_F(ArmOpen, VersionThreeGetsTheLibraryVersionAndCloseRequest) {
  FakeController controller;
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr) << sarvGetErrorCode(nullptr);

  // The first frame announces the connection with the stamp.
  const auto log = controller.log();
  // Stops the test on an empty log, because calling front() on it would be undefined.
  ASSERT_FALSE(log.empty());
  ASSERT_TRUE(log.front().from_library);
  EXPECT_TRUE(frame_has(log.front(), 44));
  EXPECT_TRUE(frame_has(log.front(), 1));

  auto api = controller.wait_for(78, 5s);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->integer(0), 3);
  EXPECT_EQ(api->integer(1), 10);
  auto detach = controller.wait_for(11, 5s);
  ASSERT_TRUE(detach);
  EXPECT_EQ(detach->integer(0), 0);
  auto stiffness = controller.wait_for(2, 5s);
  ASSERT_TRUE(stiffness);
  // One object takes six 4-byte units, and an all-zero unit is the float 0.0.
  EXPECT_EQ(stiffness->units, std::vector<uint32_t>(6, 0u));
  EXPECT_EQ(arm->setup.controller_version[0], 3);
  EXPECT_EQ(arm->setup.controller_version[1], 0);
  EXPECT_EQ(arm->setup.object_count, 1);

  int major = 0, minor = 0;
  // Asks the controller again instead of relying on the version stored at opening, so both paths
  // must agree on 3.0.
  EXPECT_EQ(sarvGetControlerVersion(arm, &major, &minor), 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 0);

  EXPECT_EQ(sarvClose(arm), 0);
  EXPECT_TRUE(controller.wait_for(37, 5s));
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(controller.violations().empty()) << controller.violations().front();
}

TEST_F(ArmOpen, OlderControllerGetsNoLibraryVersion) {
  FakeController controller(FakeController::Options{.version_major = 2, .version_minor = 60});
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->setup.controller_version[0], 2);
  EXPECT_EQ(arm->setup.controller_version[1], 60);
  EXPECT_EQ(sarvClose(arm), 0);
  ASSERT_TRUE(controller.wait_for(37, 5s));
  // Counted once the close request has arrived. Earlier, a zero could simply mean that the record
  // was still to come.
  EXPECT_EQ(controller.count_of(78), 0);
  EXPECT_TRUE(controller.violations().empty());
}

// Without a reply the version stays at the default 2.60. The opening succeeds all the same, leaves
// the timeout as the context's error code, and treats the controller as an older one: it gets no
// variable 78.
TEST_F(ArmOpen, UnansweredVersionRequestKeepsTheDefaultAndStillOpens) {
  sarvon::Timings t = test_timings();
  // Each unanswered read lasts for the whole timeout, which would be 5 s with the normal test
  // timings.
  t.read_reply_timeout = 20ms;
  TimingScope short_reads(t);
  FakeController controller;
  controller.set_ignore_read_requests(true);
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->setup.controller_version[0], 2);
  EXPECT_EQ(arm->setup.controller_version[1], 60);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kCommandTimedOut);
  EXPECT_EQ(sarvClose(arm), 0);
  EXPECT_EQ(controller.count_of(78), 0);
}

TEST_F(ArmOpen, SpeedLimitsAreTakenOnlyWhenUsable) {
  {
    FakeController controller;
    controller.set_floats(56, {1.5f, 3.0f});
    SarvContext* arm = sarvOpen(controller.connection_string().c_str());
    ASSERT_NE(arm, nullptr);
    EXPECT_FLOAT_EQ(arm->setup.translational_speed_limit, 1.5f);
    EXPECT_FLOAT_EQ(arm->setup.rotational_speed_limit, 3.0f);
    sarvClose(arm);
  }
  FakeController controller;
  controller.set_floats(56, {-1.0f, std::numeric_limits<float>::quiet_NaN()});
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  EXPECT_FLOAT_EQ(arm->setup.translational_speed_limit, 2.0f);
  EXPECT_FLOAT_EQ(arm->setup.rotational_speed_limit, 6.2831853f);
  sarvClose(arm);
}

TEST_F(ArmOpen, TwoObjectsAreTakenFromTheController) {
  FakeController controller(FakeController::Options{.objects = 2});
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->setup.object_count, 2);
  // The outgoing set needs the count as well, because the codec takes the number of repeated
  // groups from the set it encodes. With two objects the stiffness has 2 * 6 = 12 units; with a
  // count of one it would go out with 6.
  EXPECT_EQ(arm->out.object_count, 2);
  auto stiffness = controller.wait_for(2, 5s);
  ASSERT_TRUE(stiffness);
  EXPECT_EQ(stiffness->units.size(), 12u);
  EXPECT_EQ(sarvClose(arm), 0);
  EXPECT_TRUE(controller.violations().empty());
}

// Adds only the parameter interface, since ArmOpen already derives from Test. TestWithParam would
// bring in a second Test base.
class ObjectCountOutOfRange : public ArmOpen, public ::testing::WithParamInterface<int> {};

TEST_P(ObjectCountOutOfRange, FailsTheOpenWithTheConnectionError) {
  FakeController controller;
  controller.set_ints(52, {GetParam()});
  EXPECT_EQ(sarvOpen(controller.connection_string().c_str()), nullptr);
  // A failed opening leaves no context to ask, so its reason is read from the library-wide error
  // with a null handle.
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kCommunicationFailure);
}

// 0 and 3 lie just outside the accepted range of 1 to 2. The codec would bound such a count
// quietly, but the opening has to refuse it.
INSTANTIATE_TEST_SUITE_P(Table, ObjectCountOutOfRange, ::testing::Values(0, 3, -1, 1000));

TEST_F(ArmOpen, SilentControllerFailsWithTheConnectionError) {
  sarvon::Timings t = test_timings();
  // The opening waits for this whole period when nothing arrives, so the usual 10 s is cut to 200
  // ms.
  t.open_wait = 200ms;
  TimingScope quick(t);
  FakeController controller;
  controller.set_silent(true);
  EXPECT_EQ(sarvOpen(controller.connection_string().c_str()), nullptr);
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kCommunicationFailure);
  // The announcement did reach the controller, so the failure comes from the missing answer and
  // not from a frame that was never sent.
  EXPECT_TRUE(controller.wait_for(44, 5s));
}

struct BadString {
  const char* text;
  int error;
};

class ArmOpenRefuses : public ArmOpen, public ::testing::WithParamInterface<BadString> {};

TEST_P(ArmOpenRefuses, ConnectionString) {
  EXPECT_EQ(sarvOpen(GetParam().text), nullptr);
  EXPECT_EQ(sarvGetErrorCode(nullptr), GetParam().error);
}

// Code 10 is the URL syntax error: an unknown scheme, a port with a trailing letter, a port one
// above the 16-bit maximum of 65535, an empty host and a null string. The last row is well formed
// and fails only at name lookup with code 2, since the invalid top-level domain is reserved and
// never resolves.
INSTANTIATE_TEST_SUITE_P(Table, ArmOpenRefuses,
                         ::testing::Values(BadString{"tcp://127.0.0.1", 10}, BadString{"udpxdr://127.0.0.1:12a", 10},
                                           BadString{"udpxdr://127.0.0.1#65536", 10}, BadString{"udpxdr://#5000", 10},
                                           BadString{nullptr, 10}, BadString{"no.such.host.invalid", 2}));

// An arm opened once for the tests that do not end its connection.
struct SharedArm : ::testing::Test {
  // Static, because GoogleTest creates a new fixture object for each test while the connection has
  // to last for the suite. The pointers let the set-up and tear-down functions choose the order of
  // creation and destruction.
  static inline std::unique_ptr<TimingScope> timing;
  static inline std::unique_ptr<FakeController> controller;
  static inline SarvContext* arm = nullptr;
  static void SetUpTestSuite() {
    timing = std::make_unique<TimingScope>(test_timings());
    controller = std::make_unique<FakeController>();
    arm = sarvOpen(controller->connection_string().c_str());
  }
  // The arm closes while its controller still exists, and the timings are restored last. The
  // pointer is cleared because SharedArmSurvives inherits these statics and runs the same set-up
  // for its own suite.
  static void TearDownTestSuite() {
    if (arm != nullptr) sarvClose(arm);
    arm = nullptr;
    controller.reset();
    timing.reset();
  }
  // If the shared opening failed, each test stops here instead of using a null arm.
  void SetUp() override { ASSERT_NE(arm, nullptr); }
};

// Two threads read different variables over one connection. A reply handed to the wrong caller, or
// one caller's wait ended by the other's reply, would show up as a wrong value or a failed call.
TEST_F(SharedArm, ReadRequestsFromTwoThreadsGetTheirOwnVariables) {
  controller->set_floats(56, {1.25f, 2.5f});
  // Atomic because both threads count their mismatches in it. It is read only after the join, when
  // the counting is over.
  std::atomic<int> wrong{0};
  std::thread versions([&] {
    for (int i = 0; i < 20; ++i) {
      int major = 0, minor = 0;
      if (sarvGetControlerVersion(arm, &major, &minor) != 0 || major != 3 || minor != 0) ++wrong;
    }
  });
  for (int i = 0; i < 20; ++i) {
    float limits[2] = {0, 0};
    // The callback copies the limits out of the incoming set. They are compared only if the
    // request succeeded, and exactly, since 1.25 and 2.5 have exact float representations.
    if (!sarvon::read_request(arm, 56,
                              [&](const sarvon::VariableSet& in) {
                                limits[0] = in.speed_limits[0];
                                limits[1] = in.speed_limits[1];
                              }) ||
        limits[0] != 1.25f || limits[1] != 2.5f) {
      ++wrong;
    }
  }
  versions.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SharedArm, LateReplyDoesNotSatisfyTheNextRequest) {
  sarvon::Timings t = test_timings();
  t.read_reply_timeout = 50ms;
  TimingScope short_reads(t);
  controller->set_ignore_read_requests(true);
  // A reply left over from an earlier request.
  arm->waits.read_reply.give();
  int major = -1, minor = -1;
  // Were the leftover signal accepted, this call would return 0 without any reply. It has to time
  // out instead and leave the outputs untouched at -1.
  EXPECT_EQ(sarvGetControlerVersion(arm, &major, &minor), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kCommandTimedOut);
  EXPECT_EQ(major, -1);
  {
    std::lock_guard lock(arm->mutex);
    // After a timeout no variable is awaited any longer, so a reply that comes later has no
    // request to satisfy.
    EXPECT_EQ(arm->waits.awaited_variable, 0);
  }
  controller->set_ignore_read_requests(false);
  EXPECT_EQ(sarvGetControlerVersion(arm, &major, &minor), 0);
}

class SharedArmSurvives : public SharedArm, public ::testing::WithParamInterface<fake::Malformation> {};

TEST_P(SharedArmSurvives, MalformedFrame) {
  // The lambda is called at once, so the lock lasts only for this read. Holding it any longer
  // would block the other users of the shared state while the test waits for them.
  const uint32_t before = [] {
    std::lock_guard lock(arm->mutex);
    return arm->sync.datagrams_received;
  }();
  controller->inject(GetParam());
  // Ten further frames make sure that ordinary traffic has followed the malformed one before the
  // connection is examined.
  ASSERT_TRUE(controller->wait_for_frames_sent(controller->frames_sent() + 10, 5s));
  int major = 0, minor = 0;
  EXPECT_EQ(sarvGetControlerVersion(arm, &major, &minor), 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(arm->connection.connected.load(), 1);
  std::lock_guard lock(arm->mutex);
  // The counter must have moved on, which shows that receiving did not stop at the bad frame.
  EXPECT_GT(arm->sync.datagrams_received, before);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedArmSurvives,
                         ::testing::Values(fake::Malformation::BadChecksum, fake::Malformation::WrongLength,
                                           fake::Malformation::VariableZero, fake::Malformation::Variable81,
                                           fake::Malformation::TruncatedRecord, fake::Malformation::Oversized));

TEST_F(SharedArm, ErrorCodeIsReadOnceThenCleared) {
  arm->error_code = sarvon::kIncorrectValue;
  EXPECT_EQ(sarvGetErrorCode(arm), 9);
  // The first read also resets the code, so a caller who needs it twice has to keep it.
  EXPECT_EQ(sarvGetErrorCode(arm), 0);
}

TEST_F(SharedArm, DisableControlConnexionSendsTheSwitch) {
  EXPECT_EQ(sarvDisableControlConnexion(arm, 0), 0);
  auto record = controller->wait_for(50, 5s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->integer(0), 0);
  EXPECT_TRUE(controller->violations().empty());
}

TEST_F(SharedArm, PendingCommandsFollowControllerFramesWithTheStamp) {
  // The shared arm has traffic from its opening and from earlier tests in the log. Clearing it
  // also keeps an older record of variable 50 from satisfying the wait below.
  controller->clear_log();
  EXPECT_EQ(sarvDisableControlConnexion(arm, 0), 0);
  ASSERT_TRUE(controller->wait_for(50, 5s));
  for (const auto& frame : controller->log()) {
    // The log holds both directions, and only the library's frames have to carry the stamp in
    // variable 1.
    if (frame.from_library) {
      EXPECT_TRUE(frame_has(frame, 1));
    }
  }
}

TEST(Handles, NullUnknownAndFreedContextsAreRefused) {
  TimingScope timing(test_timings());
  int major, minor;
  EXPECT_EQ(sarvGetControlerVersion(nullptr, &major, &minor), -1);
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kInvalidContext);

  // A record that looks valid but was never handed out.
  auto forged = std::make_unique<SarvContext>();
  // With the magic number and the connected flag set, the contents of the record give no reason to
  // refuse it. The refusal has to rest on whether the library handed out this address.
  forged->magic = sarvon::kMagic;
  forged->connection.connected = 1;
  // Clears the library error, so that the code read next can only come from the refused call.
  sarvon::set_library_error(0);
  EXPECT_EQ(sarvStartLoop(forged.get()), -1);
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kInvalidContext);
  EXPECT_EQ(sarvGetErrorCode(forged.get()), sarvon::kInvalidContext);
  EXPECT_EQ(sarvClose(forged.get()), -1);

  FakeController controller;
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(sarvClose(arm), 0);
  // Cleared again for the freed handle. A refused handle reports the invalid context code itself,
  // as there is no record left to take a code from.
  sarvon::set_library_error(0);
  EXPECT_EQ(sarvClose(arm), -1);  // freed: refused, never read
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kInvalidContext);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kInvalidContext);
  EXPECT_EQ(sarvStopLoop(arm), -1);
}

// Opens with the long test watchdog (a loaded machine may pause the fake) and
// shortens it once the arm is open.
struct Watchdog : ::testing::Test {
  TimingScope timing{test_timings()};
  static void shorten(SarvContext* arm, float period) {
    // The period is shared with the library's running threads, so it is changed under the
    // context's mutex.
    std::lock_guard lock(arm->mutex);
    arm->settings.watchdog_period = period;
  }
};

// Waits until the context reports the connection as lost.
bool wait_lost(SarvContext* arm, std::chrono::seconds limit = 10s) {
  // Polls the flag every 5 ms against a steady clock, which adjustments of the system time cannot
  // move, and returns false once the limit has passed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (arm->connection.connected == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Loss is final: after the controller resumes and has sent 20 more frames, calls still fail.
// Closing then returns -1 but releases the context, so its error moves to the library-wide code,
// and a second close finds an unknown handle.
TEST_F(Watchdog, PauseIsDeclaredLostForGoodAndCloseStillFrees) {
  FakeController controller;
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  shorten(arm, 0.2f);
  controller.pause();
  ASSERT_TRUE(wait_lost(arm));
  int major, minor;
  EXPECT_EQ(sarvGetControlerVersion(arm, &major, &minor), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kCommunicationFailure);
  controller.resume();
  ASSERT_TRUE(controller.wait_for_frames_sent(controller.frames_sent() + 20, 5s));
  EXPECT_EQ(sarvGetControlerVersion(arm, &major, &minor), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kCommunicationFailure);
  // The context is freed all the same (the leak checker would see it).
  EXPECT_EQ(sarvClose(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kCommunicationFailure);
  EXPECT_EQ(sarvClose(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kInvalidContext);
}

TEST_F(Watchdog, DisabledWatchdogNeverDeclaresSilenceLost) {
  FakeController controller;
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  ASSERT_EQ(sarvDisableControlConnexion(arm, 1), 0);
  // Waits for the switch to reach the controller before the silence begins.
  auto record = controller.wait_for(50, 5s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->integer(0), 1);
  shorten(arm, 0.05f);
  controller.pause();
  // Past the long period SURV may still sleep, then many short ones.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(arm->connection.connected.load(), 1);
  controller.resume();
  EXPECT_EQ(sarvClose(arm), 0);
}

TEST_F(ArmOpen, SendFailureMarksTheContextLostButKeepsItForClose) {
  FakeController controller;
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  // Sends on this socket fail from now on.
  // On an unconnected datagram socket this reports ENOTCONN but still shuts
  // the sending side.
  shutdown(sarvon::protocol_socket(arm->setup.session), SHUT_WR);
  // Gives the library something to send. The outcome is judged by the flags awaited below, not by
  // the result of this call.
  sarvDisableControlConnexion(arm, 0);
  ASSERT_TRUE(wait_lost(arm));
  EXPECT_TRUE(arm->connection.lost.load());
  int major, minor;
  EXPECT_EQ(sarvGetControlerVersion(arm, &major, &minor), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kCommunicationFailure);
  EXPECT_EQ(sarvClose(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kCommunicationFailure);
}

TEST_F(ArmOpen, CloseWakesACallerWaitingForAReply) {
  sarvon::Timings t = test_timings();
  // Far longer than the 30 s allowed at the end, so a waiter that merely timed out would fail the
  // test.
  t.read_reply_timeout = 60s;
  TimingScope long_reads(t);
  FakeController controller;
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  controller.set_ignore_read_requests(true);
  // The opening has already sent read requests, so the wait below is for one more than this count.
  // That guarantees the waiter's own request is out before the arm is closed.
  const int requests = controller.count_of(20);
  // Starts at 1, which is neither success nor failure, so that a result never written would be
  // noticed.
  std::atomic<int> result{1};
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    int major, minor;
    result = sarvGetControlerVersion(arm, &major, &minor);
  });
  ASSERT_TRUE(controller.wait_for_count(20, requests + 1, 5s));
  // Requests from now on are answered; the one already sent never is.
  controller.set_ignore_read_requests(false);
  EXPECT_EQ(sarvClose(arm), 0);
  waiter.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(ArmOpen, LossWakesACallerWaitingForAReply) {
  sarvon::Timings t = test_timings();
  t.read_reply_timeout = 60s;
  // Set before the opening here, so the arm runs with the short watchdog from the start.
  t.watchdog_period = 0.2f;
  TimingScope long_reads(t);
  FakeController controller;
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  controller.set_ignore_read_requests(true);
  std::atomic<int> result{1};
  std::thread waiter([&] {
    int major, minor;
    result = sarvGetControlerVersion(arm, &major, &minor);
  });
  ASSERT_TRUE(controller.wait_for(20, 5s));
  controller.pause();
  waiter.join();
  EXPECT_EQ(result.load(), -1);
  // Tells the two ways out apart: a waiter released by the loss reports the communication failure,
  // while one that sat out its 60 s would report a timeout.
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kCommunicationFailure);
  EXPECT_EQ(sarvClose(arm), -1);
}

TEST(ErrorMessages, TableInItsOrderAndUnknownCodes) {
  // The index is the error code, so the order is part of the check. Code 13 has no message of its
  // own, and its null entry stands for the unknown-code text.
  const char* expected[] = {"No error reported",
                            "Out of memory",
                            "Communication failure",
                            "Invalid context",
                            "Config file not found",
                            "Incorrect config file",
                            "Command timed out",
                            "Function not implemented",
                            "Variable not available",
                            "Incorrect value",
                            "URL syntax error",
                            "Hardware error",
                            "Position discontinuity detected",
                            nullptr,
                            "Periodic function not defined",
                            "No performance counter available",
                            "Wrong DLL version number",
                            "Function called in wrong command mode",
                            "Control mode not supported by this device",
                            "Function called at wrong moment",
                            "Incompatible version between API and controler",
                            "Incorrect virtual mechanism"};
  for (int code = 0; code <= 21; ++code) {
    EXPECT_STREQ(sarvGetErrorMessage(code), expected[code] ? expected[code] : "Unknown error code") << code;
  }
  // The gap at 13 is checked along with the codes just outside the table, 22 and -1, and one far
  // beyond it.
  for (int code : {13, 22, -1, 1000}) EXPECT_STREQ(sarvGetErrorMessage(code), "Unknown error code");
}

TEST(ApiVersion, NeedsNoContext) {
  int major = 0, minor = 0;
  // Gives the same 3.10 that the opening announces in variable 78. Null outputs are accepted here
  // and still return 0.
  EXPECT_EQ(sarvAPIVersion(&major, &minor), 0);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 10);
  EXPECT_EQ(sarvAPIVersion(nullptr, nullptr), 0);
}

}  // namespace
