// Exported button readings and the wait for a press.
#include <cstdint>
#include <mutex>

#include "context/context.h"
#include "context/export_helpers.h"

using namespace sarvon::exports;

namespace {

int get_button(SarvContext* context, int button, int* state) {
  if (state == nullptr || button < 1 || button > 16) return fail(context, kIncorrectValue);
  std::lock_guard lock(context->mutex);
  *state = (static_cast<uint16_t>(context->in.buttons) >> (button - 1)) & 1;
  return 0;
}

}  // namespace

extern "C" {

SARV_API int sarvGetButton(SarvContext* context, int button, int* state) {
  return with_context(context, [&] { return get_button(context, button, state); });
}

// The Dead-man switch is button 15, the emergency stop button 16.
SARV_API int sarvGetDeadMan(SarvContext* context, int* state) {
  return with_context(context, [&] { return get_button(context, 15, state); });
}

SARV_API int sarvGetEmergencyStop(SarvContext* context, int* state) {
  return with_context(context, [&] { return get_button(context, 16, state); });
}

SARV_API int sarvWaitPressButton(SarvContext* context, int button) {
  return with_context(context, [&] {
    if (button < 1 || button > 16) return fail(context, kIncorrectValue);
    {
      // Only a press after this call counts: start from the button's state now.
      std::lock_guard lock(context->mutex);
      context->waits.button.try_take();
      context->waits.button_awaited = button;
      context->waits.button_previous = (static_cast<uint16_t>(context->in.buttons) >> (button - 1)) & 1;
      context->waits.button_waiting = 1;
    }
    const int result = wait_unbounded(context, context->waits.button);
    std::lock_guard lock(context->mutex);
    context->waits.button_waiting = 0;
    return result;
  });
}

}  // extern "C"
