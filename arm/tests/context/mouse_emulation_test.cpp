// Mouse emulation from variable 60 through a recording desktop backend.
#include <cmath>
#include <limits>
#include <mutex>

#include "arm_fixture.h"
#include "context/mouse_emulation.h"
#include "desktop/desktop_input.h"

using namespace armtest;

namespace {

// Both numbers depend on the kind: the target x and y for Move, 1 for left or 3 for any other
// button plus 1 for down for Press, and the request plus the resulting counter for Show. The
// defaulted equality lets tests compare whole sequences.
struct Event {
  enum Kind { Move, Press, Show } kind;
  int a = 0;
  int b = 0;
  bool operator==(const Event&) const = default;
};

struct Recorder {
  std::mutex mutex;
  std::vector<Event> events;
  // The simulated cursor starts at 500, 500, so expected targets are this start plus the computed
  // steps.
  int x = 500;
  int y = 500;
  int counter = 0;
  // Hands over the events so far and leaves the list empty, so a following take covers only what
  // happened in between.
  std::vector<Event> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

// The desktop module owns this backend through a unique_ptr, so the recorder is shared: the test
// keeps its own reference and can still read events after the backend has been replaced.
class RecordingInput final : public desktop::DesktopInput {
 public:
  explicit RecordingInput(std::shared_ptr<Recorder> recorder) : r_(std::move(recorder)) {}
  desktop::ScreenSize screen_size() override { return {1280, 1024}; }
  bool cursor_position(int& x, int& y) override {
    std::lock_guard lock(r_->mutex);
    x = r_->x;
    y = r_->y;
    return true;
  }
  void move_cursor(int x, int y) override {
    std::lock_guard lock(r_->mutex);
    // Storing the target makes the next cursor_position return it, which is how successive steps
    // add up.
    r_->x = x;
    r_->y = y;
    r_->events.push_back({Event::Move, x, y});
  }
  void press(desktop::MouseButton button, bool down) override {
    std::lock_guard lock(r_->mutex);
    r_->events.push_back({Event::Press, button == desktop::MouseButton::Left ? 1 : 3, down ? 1 : 0});
  }
  int show_cursor(bool show) override {
    std::lock_guard lock(r_->mutex);
    // Counts up on show and down on hide and returns the new value, so the caller can repeat the
    // call until the counter has the sign it wants.
    r_->counter += show ? 1 : -1;
    r_->events.push_back({Event::Show, show ? 1 : 0, r_->counter});
    return r_->counter;
  }

 private:
  std::shared_ptr<Recorder> r_;
};

struct Step {
  float position, last;
  int32_t pixels;
  float span;
  int32_t expected;
};

class CursorStep : public ::testing::TestWithParam<Step> {};

TEST_P(CursorStep, ScreenPixelsPerArmMove) {
  const Step& s = GetParam();
  EXPECT_EQ(sarvon::cursor_step(s.position, s.last, s.pixels, s.span), s.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CursorStep,
                         ::testing::Values(Step{0.05f, 0, 1280, 0.5f, 128}, Step{0, 0.05f, 1280, 0.5f, -128},
                                           Step{0.04f, 0, 1024, 0.4f, 102}, Step{0.0001f, 0, 1280, 0.5f, 0},
                                           Step{std::numeric_limits<float>::quiet_NaN(), 0, 1280, 0.5f, 0},
                                           Step{INFINITY, 0, 1280, 0.5f, 0}, Step{1e30f, 0, 1280, 0.5f, 1 << 24},
                                           Step{-1e30f, 0, 1280, 0.5f, -(1 << 24)}));

// SYNC's handler on a context of its own, no controller.
struct MouseEmulation : ::testing::Test {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<SarvContext> context = std::make_unique<SarvContext>();
  void SetUp() override {
    desktop::set_desktop_input(std::make_unique<RecordingInput>(recorder));
    context->setup.screen_width = 1280;
    context->setup.screen_height = 1024;
  }
  void TearDown() override { desktop::set_desktop_input(nullptr); }
  // Fills the input fields and runs the handler under the context mutex. The recorder takes its
  // own mutex inside that call, so the order is context first, recorder second.
  void report(int32_t mode, float x, float y, int32_t left = 0, int32_t right = 0) {
    std::lock_guard lock(context->mutex);
    context->in.mouse_mode = mode;
    context->in.mouse_x = x;
    context->in.mouse_y = y;
    context->in.mouse_left = left;
    context->in.mouse_right = right;
    sarvon::on_mouse_state(context.get());
  }
};

TEST_F(MouseEmulation, EveryTenthReportMovesTheCursorByTheArmMove) {
  report(1, 0.05f, 0.04f);
  // The first report acts at once: x goes to 500 + 128 = 628, and y to 500 - 102 = 398 because arm
  // y and screen y run in opposite directions.
  EXPECT_EQ(recorder->take(), (std::vector<Event>{{Event::Show, 1, 1}, {Event::Move, 628, 398}}));
  for (int k = 0; k < 9; ++k) report(1, 0.1f, 0.04f);
  EXPECT_TRUE(recorder->take().empty());
  // Nine reports passed silently, and the tenth covers the whole distance since the last move: 0.1
  // - 0.05 gives another 128 pixels, 628 + 128 = 756.
  report(1, 0.1f, 0.04f);
  EXPECT_EQ(recorder->take(), (std::vector<Event>{{Event::Move, 756, 398}}));
}

TEST_F(MouseEmulation, ButtonsSendEventsOnChangeOnly) {
  report(1, 0, 0, 1, 0);
  report(1, 0, 0, 1, 1);
  report(1, 0, 0, 1, 1);
  report(1, 0, 0, 0, 1);
  report(1, 0, 0, 0, 0);
  // The reports also produce Show and Move events, so these are filtered out before comparing.
  std::vector<Event> presses;
  for (const Event& e : recorder->take()) {
    if (e.kind == Event::Press) presses.push_back(e);
  }
  EXPECT_EQ(presses, (std::vector<Event>{
                         {Event::Press, 1, 1}, {Event::Press, 3, 1}, {Event::Press, 1, 0}, {Event::Press, 3, 0}}));
}

TEST_F(MouseEmulation, LeavingMouseModeHidesTheCursorAndStopsEmulating) {
  report(1, 0, 0);
  recorder->take();
  report(0, 0.2f, 0.2f, 1, 1);
  // The counter stood at 1 after entering, so two hides are needed to bring it below zero. The
  // buttons held in this same report send no press.
  EXPECT_EQ(recorder->take(), (std::vector<Event>{{Event::Show, 0, 0}, {Event::Show, 0, -1}}));
  for (int k = 0; k < 20; ++k) report(0, 0.01f * k, 0, k % 2, 0);
  EXPECT_TRUE(recorder->take().empty());
  // Back in mouse mode the arm position counts from zero again.
  report(1, 0.05f, 0);
  // One show lifts the counter from -1 to 0, which is enough. The x step is again 128, although
  // the report at 0.2 came in between.
  EXPECT_EQ(recorder->take(), (std::vector<Event>{{Event::Show, 1, 0}, {Event::Move, 628, 500}}));
}

TEST(MouseEmulationOnAnArm, ControllerReportsMoveTheCursor) {
  TimingScope timing{test_timings()};
  auto recorder = std::make_shared<Recorder>();
  // The backend must be in place before sarvOpen, since the screen size checked below comes from
  // it.
  desktop::set_desktop_input(std::make_unique<RecordingInput>(recorder));
  fake::FakeController controller;
  controller.set_value(
      60, {fake::int_bits(1), fake::float_bits(0.05f), fake::float_bits(0), fake::int_bits(0), fake::int_bits(0)});
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  ASSERT_NE(arm, nullptr);
  {
    std::lock_guard lock(arm->mutex);
    EXPECT_EQ(arm->setup.screen_width, 1280);
    EXPECT_EQ(arm->setup.screen_height, 1024);
  }
  controller.set_periodic({14, 22, 52, 54, 60});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool moved = false;
  while (!moved && std::chrono::steady_clock::now() < deadline) {
    std::lock_guard lock(recorder->mutex);
    // Searches without removing, so a move recorded between two polls is still found on the next
    // one.
    for (const Event& e : recorder->events) moved = moved || (e == Event{Event::Move, 628, 500});
    if (!moved) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(moved);
  // Discards the Show from entering mouse mode, so one found after sarvClose shows that closing
  // makes the cursor visible again.
  recorder->take();
  EXPECT_EQ(sarvClose(arm), 0);
  bool shown = false;
  for (const Event& e : recorder->take()) shown = shown || (e.kind == Event::Show && e.a == 1);
  EXPECT_TRUE(shown);
  desktop::set_desktop_input(nullptr);
}

}  // namespace
