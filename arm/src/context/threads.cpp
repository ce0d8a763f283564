// The SYNC, SURV and LOOP threads of an opened arm.
#include <cmath>
#include <cstring>

#include "context/context.h"
#include "protocol/protocol.h"

namespace sarvon {
namespace {

constexpr int kMaxFramesPerSend = 4;

// Sends every flagged outgoing variable, stamped, in as many frames as they
// need; the caller holds the mutex. False when a frame cannot be sent.
bool send_pending(SarvContext* context) {
  uint8_t payload[kMaxPayload];
  for (int frame = 0; frame < kMaxFramesPerSend; ++frame) {
    // Keeps the low 32 bits of the clock, so the stamp wraps about every 71.6 minutes.
    context->out.time_stamp = static_cast<int32_t>(static_cast<uint32_t>(get_time_us()));
    // Flagged again for each frame, so that every frame carries its own stamp.
    context->out.changed[1] = 1;
    const int length = encode_fitting(context->out, payload, kMaxPayload);
    if (length < 0 || write_protocol(context->setup.session, payload, length) != length) return false;
    ++context->sync.frames_sent;
    if (!any_flagged(context->out)) break;
  }
  clear_flags(context->out);
  context->closing.sent_signal.notify_all();
  return true;
}

void send_failed(SarvContext* context) {
  set_error(context, kCommunicationFailure);
  declare_lost(context);
  // Wakes those waiting for a send that will no longer happen.
  context->closing.sent_signal.notify_all();
}

}  // namespace

void on_buttons(SarvContext* context) {
  const int awaited = context->waits.button_awaited;
  // Button n is bit n - 1: for button 3, a word of 4 gives state 1. Numbers outside 1 to 16 read
  // as released.
  const int state = (awaited >= 1 && awaited <= 16) ? ((context->in.buttons >> (awaited - 1)) & 1) : 0;
  // Only a change from released to pressed ends the wait; a button already down at the previous
  // call does not.
  if (context->waits.button_waiting != 0 && context->waits.button_previous == 0 && state == 1) {
    context->waits.button_waiting = 0;
    context->waits.button.give();
  }
  context->waits.button_previous = state;
}

bool period_tick(SarvContext* context, int64_t now_us) {
  context->sync.current_time = now_us;
  if (context->loop.running == 0) {
    // While the loop is stopped the reference follows the clock, so the first period is not
    // counted from some old tick.
    context->sync.last_tick = now_us;
    return false;
  }
  const double elapsed = static_cast<double>(now_us - context->sync.last_tick);
  // Ticks can fall only when a datagram arrives, so one slightly early is accepted within the
  // margin instead of waiting for the next datagram.
  if (elapsed < static_cast<double>(context->loop.period_us) - kTickMarginUs) return false;
  context->sync.last_tick = now_us;
  context->waits.tick.give();
  return true;
}

// The one thread that reads the session: each pass handles at most one datagram, then sends what
// was requested. It ends on stopping or on a failed send.
void sync_task(SarvContext* context) {
  {
    std::lock_guard lock(context->mutex);
    request_send(context, 44);
    if (!send_pending(context)) {
      send_failed(context);
      return;
    }
  }
  uint8_t payload[kMaxPayload];
  while (!context->closing.stopping) {
    const int length = read_protocol(context->setup.session, payload, kMaxPayload);
    // Keeps a failing read from spinning at full speed.
    if (length < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (length > 0) {
      {
        // Decoding and acting on a datagram are one step for every other thread.
        std::lock_guard lock(context->mutex);
        code_variable_set(0, context->in, payload, length);
        ++context->sync.datagrams_received;
        context->sync.packet_seen = 1;
        ++context->sync.packet_counter;
        period_tick(context, static_cast<int64_t>(get_time_us()));
        VariableSet& in = context->in;
        if (in.changed[60]) on_mouse_state(context);
        if (in.changed[57]) on_rearm_limiters(context);
        if (in.changed[49]) context->waits.upper_bound.give();
        if (in.changed[29]) context->waits.sample.give();
        if (in.changed[22]) on_buttons(context);
        const int awaited = context->waits.awaited_variable;
        if (awaited >= 1 && awaited <= kVariableCount && in.changed[awaited]) {
          // Cleared before the give, so a later datagram with the same variable does not signal a
          // second reply.
          context->waits.awaited_variable = 0;
          context->waits.read_reply.give();
        }
        // Without this, the next datagram would trigger the handlers of variables it does not
        // carry.
        clear_flags(in);
        if (context->sync.speed_filter_off == 0) step_speed_factor_filter(context);
      }
    }
    std::lock_guard lock(context->mutex);
    if (context->out.send_request != 0) {
      // Must come before send_pending, which clears the flags. It also arms the wait before the
      // request leaves.
      if (context->out.changed[20]) context->waits.awaited_variable = context->out.read_request;
      if (!send_pending(context)) {
        send_failed(context);
        return;
      }
    }
  }
}

void surv_task(SarvContext* context) {
  uint32_t last;
  {
    std::lock_guard lock(context->mutex);
    // One behind on purpose: the first pass sees a change and marks the arm connected, which
    // leaves a full watchdog period for a packet to arrive.
    last = context->sync.packet_counter - 1;
  }
  while (context->connection.surv_running && !context->closing.stopping) {
    float period;
    {
      std::lock_guard lock(context->mutex);
      if (context->sync.packet_counter != last) {
        if (!context->connection.lost) context->connection.connected = 1;
        last = context->sync.packet_counter;
      } else if (context->settings.watchdog_off == 0) {
        // A whole period without a packet ends the supervision and declares the connection lost;
        // with the watchdog off, the loop just keeps looking.
        context->connection.surv_running = false;
        declare_lost(context);
      }
      period = context->settings.watchdog_period;
    }
    pause_unless_stopping(context, std::chrono::milliseconds(static_cast<int64_t>(period * 1000.0f)));
  }
}

bool round_loop_period(float period_s, int32_t& ticks, float& period_us, float& used_s) {
  if (!std::isfinite(period_s) || period_s < 0) return false;
  const float a = (period_s * 1000.0f) / 0.9765625f;
  // Keeps the conversion to int32_t in range.
  if (!(a < 2147483520.0f)) return false;
  int32_t n = static_cast<int32_t>(std::floor(a));
  if (a - static_cast<float>(n) > 0.5f) ++n;
  ticks = n;
  period_us = static_cast<float>(n) * 976.5625f;
  used_s = static_cast<float>(static_cast<double>(n) * 976.5625 / 1000000.0);
  return true;
}

void finish_periodic_call(SarvContext* context, int64_t duration_us) {
  float time_step;
  {
    std::lock_guard lock(context->mutex);
    context->loop.last_call_duration = duration_us;
    time_step = context->settings.time_step;
  }
  const float step_us = time_step * 1000000.0f;
  // Up to 1 ms beyond the time step is tolerated. With a step of 10 ms, a call of 12.5 ms is an
  // overrun, reported as 2 ms.
  if (static_cast<float>(duration_us) >= step_us + 1000.0f) {
    context->loop.overrun = 1;
    write_diagnostic(context, "Overrun de %d ms\n",
                     static_cast<int>((static_cast<float>(duration_us) - step_us) / 1000.0f));
  } else {
    context->loop.overrun = 0;
  }
}

void loop_task(SarvContext* context) {
  while (context->loop.running != 0 && !context->closing.stopping) {
    if (context->waits.tick.take() != 0) break;
    // The loop may have been stopped during the wait, so both flags are checked again before the
    // call.
    if (context->loop.running == 0 || context->closing.stopping) break;
    SarvPeriodicFunction function;
    void* argument;
    {
      std::lock_guard lock(context->mutex);
      // Copied under the mutex but called without it, so SYNC can go on while the function runs.
      function = context->loop.function;
      argument = context->loop.argument;
    }
    const auto start = static_cast<int64_t>(get_time_us());
    context->loop.in_function = 1;
    if (function != nullptr) function(context, argument);
    context->loop.in_function = 0;
    // Tested right after the call, as nothing may touch the context once it is deleted; the return
    // also skips the duration report.
    if (context->loop.free_when_done) {
      // The function closed the arm: the context is ours to free.
      delete context;
      return;
    }
    finish_periodic_call(context, static_cast<int64_t>(get_time_us()) - start);
  }
}

}  // namespace sarvon
