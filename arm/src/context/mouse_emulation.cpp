// Mouse emulation: in mouse mode the controller's arm moves the system cursor
// and presses its buttons. Runs on SYNC under the context mutex.
#include <cmath>
#include <limits>

#include "context/context.h"
#include "context/mouse_emulation.h"
#include "desktop/desktop_input.h"

namespace sarvon {
namespace {

void show_cursor() { desktop::desktop_input().show_cursor(true); }

// Hides until the display counter is below 0; a backend that never gets
// there is not asked forever.
void hide_cursor() {
  for (int i = 0; i < 64; ++i) {
    if (desktop::desktop_input().show_cursor(false) < 0) return;
  }
}

void mouse_mode_on(SarvContext* context) {
  show_cursor();
  context->sync.mouse.last_x = 0;
  context->sync.mouse.last_y = 0;
  context->sync.mouse.calls = 0;
}

void mouse_mode_off(SarvContext* context) {
  hide_cursor();
  context->sync.mouse.last_x = 0;
  context->sync.mouse.last_y = 0;
}

void emulate_mouse_buttons(SarvContext* context, int32_t left, int32_t right) {
  MouseEmulation& mouse = context->sync.mouse;
  desktop::DesktopInput& input = desktop::desktop_input();
  if (left == 1 && mouse.previous_left == 0) input.press(desktop::MouseButton::Left, true);
  if (left == 0 && mouse.previous_left == 1) input.press(desktop::MouseButton::Left, false);
  mouse.previous_left = left;
  if (right == 1 && mouse.previous_right == 0) input.press(desktop::MouseButton::Right, true);
  if (right == 0 && mouse.previous_right == 1) input.press(desktop::MouseButton::Right, false);
  mouse.previous_right = right;
}

}  // namespace

int32_t cursor_step(float position, float last, int32_t pixels, float span) {
  const double step = (static_cast<double>(position) - last) * pixels / span;
  if (!std::isfinite(step)) return 0;
  // The controller's values are not trusted to fit an int.
  constexpr double kLimit = 1 << 24;
  return static_cast<int32_t>(std::trunc(std::fmax(-kLimit, std::fmin(kLimit, step))));
}

void emulate_mouse_move(SarvContext* context, float x, float y) {
  MouseEmulation& mouse = context->sync.mouse;
  if (mouse.calls % 10 == 0 && std::isfinite(x) && std::isfinite(y)) {
    int cursor_x = mouse.cursor_x;
    int cursor_y = mouse.cursor_y;
    desktop::DesktopInput& input = desktop::desktop_input();
    if (input.cursor_position(cursor_x, cursor_y)) {
      mouse.cursor_x = cursor_x;
      mouse.cursor_y = cursor_y;
    }
    const int32_t dx = cursor_step(x, mouse.last_x, context->setup.screen_width, 0.5f);
    const int32_t dy = cursor_step(y, mouse.last_y, context->setup.screen_height, 0.4f);
    mouse.cursor_x = static_cast<int32_t>(static_cast<int64_t>(mouse.cursor_x) + dx);
    mouse.cursor_y = static_cast<int32_t>(static_cast<int64_t>(mouse.cursor_y) - dy);
    input.move_cursor(mouse.cursor_x, mouse.cursor_y);
    mouse.last_x = x;
    mouse.last_y = y;
  }
  mouse.calls = mouse.calls == std::numeric_limits<int32_t>::max() ? 0 : mouse.calls + 1;
}

void on_mouse_state(SarvContext* context) {
  const VariableSet& in = context->in;
  const int32_t mode = in.mouse_mode;
  const int32_t previous = context->sync.mouse.previous_mode;
  if (mode == 1 && previous == 0) mouse_mode_on(context);
  if (mode == 0 && previous == 1) {
    mouse_mode_off(context);
  } else if (mode != 0) {
    // Out of mouse mode the desktop is the user's own.
    emulate_mouse_move(context, in.mouse_x, in.mouse_y);
    emulate_mouse_buttons(context, in.mouse_left, in.mouse_right);
  }
  context->sync.mouse.previous_mode = mode;
}

}  // namespace sarvon
