// The loop thread: period rounding, the period tick, overruns, stop and restart.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "arm_fixture.h"

using namespace armtest;
using fake::FakeController;

namespace {

// A requested period in seconds with the whole number of ticks it must become and the period,
// again in seconds, that those ticks amount to.
struct Rounding {
  float period;
  int ticks;
  float used;
};

class LoopPeriod : public ::testing::TestWithParam<Rounding> {};

TEST_P(LoopPeriod, RoundsToWholeTicks) {
  int32_t ticks = -1;
  float period_us = 0, used = 0;
  ASSERT_TRUE(sarvon::round_loop_period(GetParam().period, ticks, period_us, used));
  EXPECT_EQ(ticks, GetParam().ticks);
  EXPECT_FLOAT_EQ(used, GetParam().used);
  // One tick is 1000000 / 1024 = 976.5625 microseconds, so the product is the period in
  // microseconds.
  EXPECT_FLOAT_EQ(period_us, static_cast<float>(GetParam().ticks) * 976.5625f);
}

INSTANTIATE_TEST_SUITE_P(Table, LoopPeriod,
                         ::testing::Values(Rounding{0.001f, 1, 0.0009765625f}, Rounding{0.01f, 10, 0.009765625f},
                                           Rounding{0.0015f, 2, 0.001953125f}, Rounding{0.00048828125f, 0, 0.0f},
                                           Rounding{0.0007324219f, 1, 0.0009765625f}, Rounding{0.0f, 0, 0.0f},
                                           Rounding{0.1f, 102, 0.099609375f}, Rounding{1.0f, 1024, 1.0f}));

TEST(LoopPeriodRefuses, NegativeNotFiniteAndHugePeriods) {
  int32_t ticks;
  float period_us, used;
  // The last value is finite but comes to about 1e13 ticks, far beyond what the 32-bit count can
  // hold, so it must be refused before the conversion to an integer.
  for (float bad : {-0.001f, std::nanf(""), INFINITY, 1e10f}) {
    EXPECT_FALSE(sarvon::round_loop_period(bad, ticks, period_us, used)) << bad;
  }
}

// Datagram arrival times for the period tick, against a controller period of
// 976.5625 us: per datagram its offset from the schedule in microseconds (a
// negative one is early), or kLost for a datagram that never arrives.
constexpr int kLost = std::numeric_limits<int>::min();
const std::vector<int> kOnTime(24, 0);
// The offsets stay below half a controller period, 488 microseconds, but neighbouring arrivals
// still vary widely: a datagram on time after one 400 early comes 1377 later, and one 400 early
// after one on time comes 577 later.
const std::vector<int> kEarly = {-400, 0, -400, -400, 0,    -250, -400, 0,    -100, -400, 0,    -400,
                                 -300, 0, -400, -400, -400, 0,    -50,  -400, 0,    -399, -400, 0};
const std::vector<int> kLate = {450, 0,   0, 450, 450, 200, 0,   450, 0, 450, 0,   0,
                                300, 450, 0, 450, 100, 0,   450, 450, 0, 0,   450, 0};
// The third and the tenth are lost. The tenth is the very one on which a period of ten ticks falls
// due.
const std::vector<int> kTwoLost = {0, 0, kLost, 0, 0, 0, 0, 0, 0, kLost, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct TickCase {
  const char* name;
  const std::vector<int>* arrivals;
  int ticks;             // the loop period
  const char* expected;  // per datagram: 1 a tick, . none, - lost
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class PeriodTick : public ::testing::TestWithParam<TickCase> {};

int no_call(SarvContext*, void*) { return 0; }

// Drives period_tick directly with invented arrival times on a context that was never opened.
// There is no loop thread and no real clock, so the outcome depends on the table alone.
TEST_P(PeriodTick, FollowsTheControllersDatagrams) {
  const TickCase& c = GetParam();
  constexpr double kControllerPeriodUs = 976.5625;
  constexpr int64_t kStart = 5000000;
  SarvContext context;
  // A multiple of 1/1024 s is exact in a float, so the rounding gives back the same number of
  // ticks.
  float period = static_cast<float>(c.ticks) * 0.0009765625f;
  ASSERT_EQ(sarvon::set_periodic_function(&context, no_call, &period, nullptr), 0);
  std::lock_guard lock(context.mutex);
  // While the loop is stopped no datagram ticks; the last one before the
  // start is where the first period begins.
  for (int64_t before : {kStart - 1953, kStart - 977, kStart}) EXPECT_FALSE(sarvon::period_tick(&context, before));
  // try_take yields 0 when it took a tick and -1 when none was waiting. Here it shows that the
  // datagrams before the start left none behind to wake the loop early.
  EXPECT_EQ(context.waits.tick.try_take(), -1);
  context.loop.running = 1;
  std::string given;
  for (size_t k = 1; k <= c.arrivals->size(); ++k) {
    const int offset = (*c.arrivals)[k - 1];
    if (offset == kLost) {
      given += '-';
      continue;
    }
    // Each time is computed from the start instead of by adding periods, so rounding to whole
    // microseconds does not build up: the first falls at +977, the second at +1953.
    const int64_t now = kStart + std::llround(static_cast<double>(k) * kControllerPeriodUs) + offset;
    const bool ticked = sarvon::period_tick(&context, now);
    // The return value and the posted tick must agree. Taking the tick at each datagram also
    // empties the signal, so one left over cannot be credited to a later datagram.
    EXPECT_EQ(context.waits.tick.try_take() == 0, ticked) << k;
    given += ticked ? '1' : '.';
  }
  EXPECT_EQ(given, c.expected);
}

// Reading a row: with two ticks the even datagrams tick. In LostTen the tick due at datagram 10 is
// made up at 11, and the next comes at 21 and not 20, because the count restarts from the late
// one.
INSTANTIATE_TEST_SUITE_P(Table, PeriodTick,
                         ::testing::Values(TickCase{"OnTimeEvery", &kOnTime, 0, "111111111111111111111111"},
                                           TickCase{"OnTimeOne", &kOnTime, 1, "111111111111111111111111"},
                                           TickCase{"OnTimeTwo", &kOnTime, 2, ".1.1.1.1.1.1.1.1.1.1.1.1"},
                                           TickCase{"OnTimeTen", &kOnTime, 10, ".........1.........1...."},
                                           TickCase{"EarlyEvery", &kEarly, 0, "111111111111111111111111"},
                                           TickCase{"EarlyOne", &kEarly, 1, "111111111111111111111111"},
                                           TickCase{"EarlyTwo", &kEarly, 2, ".1.1.1.1.1.1.1.1.1.1.1.1"},
                                           TickCase{"EarlyTen", &kEarly, 10, ".........1.........1...."},
                                           TickCase{"LateEvery", &kLate, 0, "111111111111111111111111"},
                                           TickCase{"LateOne", &kLate, 1, "111111111111111111111111"},
                                           TickCase{"LateTwo", &kLate, 2, ".1.1.1.1.1.1.1.1.1.1.1.1"},
                                           TickCase{"LateTen", &kLate, 10, ".........1.........1...."},
                                           // After a lost datagram the next one ticks, and the period counts from it.
                                           TickCase{"LostEvery", &kTwoLost, 0, "11-111111-11111111111111"},
                                           TickCase{"LostOne", &kTwoLost, 1, "11-111111-11111111111111"},
                                           TickCase{"LostTwo", &kTwoLost, 2, ".1-1.1.1.-1.1.1.1.1.1.1."},
                                           TickCase{"LostTen", &kTwoLost, 10, "..-......-1.........1..."}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Overrun {
  int64_t duration_us;
  int flag;
  const char* message;
};

class OverrunReport : public ::testing::TestWithParam<Overrun> {};

TEST_P(OverrunReport, AtOneStepPlusOneMillisecond) {
  SarvContext context;
  Capture capture;
  sarvon::set_output_file(&context, capture.file);
  // Starts from the opposite of the expected flag, so the call has to write it in both directions:
  // clear it after a call in time as well as set it after a late one.
  context.loop.overrun = 1 - GetParam().flag;
  sarvon::finish_periodic_call(&context, GetParam().duration_us);
  EXPECT_EQ(context.loop.overrun.load(), GetParam().flag);
  EXPECT_EQ(capture.text(), GetParam().message);
  // The capture was declared after the context and is destroyed before it, so the context has to
  // let go of its file first.
  sarvon::set_output_file(&context, nullptr);
}

// The allowance is the 100 ms step plus 1 ms: 101000 microseconds is just an overrun, and 100900,
// late by 0.9 ms, is not. The message gives the excess over the step in whole milliseconds, 250
// for 350400.
INSTANTIATE_TEST_SUITE_P(Table, OverrunReport,
                         ::testing::Values(Overrun{101000, 1, "Overrun de 1 ms\n"}, Overrun{100900, 0, ""},
                                           Overrun{100000, 0, ""}, Overrun{350400, 1, "Overrun de 250 ms\n"}));

// Counts calls of the periodic function and how many run at once.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  // Read by the loop thread without a lock, so it must be set before the loop is started.
  std::function<void(SarvContext*)> action;

  // Static, to fit a plain function pointer; the object comes back through the argument given to
  // sarvSetPeriodicFunction. A call leaves inside before it is counted, so once wait_count
  // returns, the counted calls have finished their action.
  static int periodic(SarvContext* context, void* argument) {
    auto* self = static_cast<Calls*>(argument);
    const int now = ++self->inside;
    if (now > self->most_inside) self->most_inside = now;
    if (self->action) self->action(context);
    --self->inside;
    {
      std::lock_guard lock(self->mutex);
      ++self->count;
    }
    self->changed.notify_all();
    return 0;
  }
  // Waits on the total since construction, not on new calls, so a test that restarts the loop asks
  // for its earlier count plus some. Returns false when the limit passes first.
  bool wait_count(int n, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count >= n; });
  }
  int value() {
    std::lock_guard lock(mutex);
    return count;
  }
};

// Members are destroyed in reverse order, so the timings cover the whole life of the controller.
// TearDown closes the arm, and with it the loop, before calls is destroyed.
struct LoopOnArm : ::testing::Test {
  TimingScope timing{test_timings()};
  FakeController controller;
  SarvContext* arm = nullptr;
  Calls calls;
  void SetUp() override {
    arm = sarvOpen(controller.connection_string().c_str());
    ASSERT_NE(arm, nullptr);
  }
  void TearDown() override {
    // Tests that close the arm themselves set it to null so that it is not closed twice.
    if (arm != nullptr) {
      EXPECT_EQ(sarvClose(arm), 0);
    }
  }
};

TEST_F(LoopOnArm, StartWithoutFunctionIsRefused) {
  EXPECT_EQ(sarvStartLoop(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kPeriodicFunctionNotDefined);
}

TEST_F(LoopOnArm, SetPeriodicFunctionWritesBackThePeriodUsed) {
  float period = 0.0015f;
  // 0.0015 s is 1.536 ticks and becomes 2, so the caller's variable must read 2/1024 = 0.001953125
  // afterwards.
  EXPECT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &period, &calls), 0);
  EXPECT_FLOAT_EQ(period, 0.001953125f);
  EXPECT_EQ(arm->loop.ticks, 2);
  EXPECT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, nullptr, &calls), -1);
  EXPECT_EQ(sarvGetErrorCode(arm), sarvon::kIncorrectValue);
  float negative = -1;
  EXPECT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &negative, &calls), -1);
}

TEST_F(LoopOnArm, RunsStopsAndRestartsWithOneThread) {
  float period = 0.002f;
  ASSERT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &period, &calls), 0);
  ASSERT_EQ(sarvStartLoop(arm), 0);
  ASSERT_TRUE(calls.wait_count(5));
  EXPECT_EQ(sarvStopLoop(arm), 0);
  const int stopped_at = calls.value();
  // A stop from outside waits for the thread and joins it, so nothing is left to join when it
  // returns.
  EXPECT_FALSE(arm->loop.thread.joinable());
  for (int round = 0; round < 3; ++round) {
    const int before = calls.value();
    ASSERT_EQ(sarvStartLoop(arm), 0);
    ASSERT_EQ(sarvStartLoop(arm), 0);  // already running: no second thread
    // Five calls beyond the count of this round's start prove that the loop really runs again
    // after each stop.
    ASSERT_TRUE(calls.wait_count(before + 5));
    ASSERT_EQ(sarvStopLoop(arm), 0);
    ASSERT_EQ(sarvStopLoop(arm), 0);
  }
  EXPECT_GT(calls.value(), stopped_at);
  // A second thread would sooner or later be inside the function at the same time as the first and
  // raise this to 2.
  EXPECT_EQ(calls.most_inside.load(), 1);
}

TEST_F(LoopOnArm, StopFromInsideThenRestartFromOutside) {
  std::atomic<bool> stop_now{true};
  calls.action = [&](SarvContext* context) {
    // Runs on the loop thread, which cannot join itself, so this stop cannot end the way one from
    // outside does. The exchange lets the first call alone stop the loop; later ones carry on.
    if (stop_now.exchange(false)) sarvStopLoop(context);
  };
  float period = 0.001f;
  ASSERT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &period, &calls), 0);
  ASSERT_EQ(sarvStartLoop(arm), 0);
  ASSERT_TRUE(calls.wait_count(1));
  // The start may come while the thread told to stop is still finishing its call, and it must
  // still lead to one running loop.
  ASSERT_EQ(sarvStartLoop(arm), 0);
  ASSERT_TRUE(calls.wait_count(10));
  EXPECT_EQ(calls.most_inside.load(), 1);
  // The action refers to a local of this test, so the loop is stopped before that local goes away.
  EXPECT_EQ(sarvStopLoop(arm), 0);
}

TEST_F(LoopOnArm, StopAndStartFromInsideKeepTheSameThread) {
  std::atomic<int> restarts{0};
  calls.action = [&](SarvContext* context) {
    if (restarts < 3) {
      // Stop and start follow each other within one call, so the thread is asked to go on before
      // it has had a chance to leave. After three rounds the action does nothing more, and the
      // remaining calls show that the loop survived.
      sarvStopLoop(context);
      sarvStartLoop(context);
      ++restarts;
    }
  };
  float period = 0.001f;
  ASSERT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &period, &calls), 0);
  ASSERT_EQ(sarvStartLoop(arm), 0);
  ASSERT_TRUE(calls.wait_count(10));
  EXPECT_EQ(restarts.load(), 3);
  EXPECT_EQ(calls.most_inside.load(), 1);
}

TEST_F(LoopOnArm, SlowFunctionReportsItsOverrun) {
  Capture capture;
  sarvon::set_output_file(arm, capture.file);
  calls.action = [](SarvContext*) { std::this_thread::sleep_for(150ms); };
  float period = 0.001f;
  ASSERT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &period, &calls), 0);
  ASSERT_EQ(sarvStartLoop(arm), 0);
  ASSERT_TRUE(calls.wait_count(2));
  EXPECT_EQ(sarvStopLoop(arm), 0);
  EXPECT_EQ(arm->loop.overrun.load(), 1);
  const std::string text = capture.text();
  // rfind from position 0 tests for a prefix. The milliseconds are left open, because a sleep may
  // last longer than asked.
  EXPECT_EQ(text.rfind("Overrun de ", 0), 0u) << text;
  // The arm is closed later, in TearDown, when this capture no longer exists.
  sarvon::set_output_file(arm, nullptr);
}

TEST_F(LoopOnArm, CloseFromInsideThePeriodicFunction) {
  // LOOP finishes the call and frees the context after close returned, so
  // what the function touches outlives the test.
  static Calls& lasting = *new Calls;  // never destroyed
  static std::atomic<int> result{1};
  static std::atomic<bool> closed{false};
  lasting.action = [](SarvContext* context) {
    // The exchange makes sure that close is called once, even if the function were entered again.
    // The result starts at 1, so a 0 shows that close returned to the function that called it.
    if (!closed.exchange(true)) result = sarvClose(context);
  };
  float period = 0.001f;
  ASSERT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &period, &lasting), 0);
  ASSERT_EQ(sarvStartLoop(arm), 0);
  ASSERT_TRUE(lasting.wait_count(1));
  ASSERT_TRUE(controller.wait_for(37, 5s));
  EXPECT_EQ(result.load(), 0);
  // The handle is gone; LOOP frees the record once the function returned.
  EXPECT_EQ(sarvStopLoop(arm), -1);
  EXPECT_EQ(sarvGetErrorCode(nullptr), sarvon::kInvalidContext);
  // Keeps TearDown from closing a handle that is already gone.
  arm = nullptr;
}

TEST_F(LoopOnArm, CloseJoinsARunningLoop) {
  float period = 0.001f;
  ASSERT_EQ(sarvSetPeriodicFunction(arm, Calls::periodic, &period, &calls), 0);
  ASSERT_EQ(sarvStartLoop(arm), 0);
  ASSERT_TRUE(calls.wait_count(3));
  EXPECT_EQ(sarvClose(arm), 0);
  const int after = calls.value();
  // Close waits for the loop thread, so no call may be under way once it has returned.
  EXPECT_EQ(calls.inside.load(), 0);
  arm = nullptr;
  EXPECT_EQ(calls.value(), after);
}

}  // namespace
