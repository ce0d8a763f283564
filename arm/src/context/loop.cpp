// Starting and stopping the LOOP thread.
#include "context/context.h"

namespace sarvon {
namespace {

bool on_loop_thread(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  return context->loop.thread_id == std::this_thread::get_id();
}

// Serialises start and stop from application threads (never taken by LOOP).
std::mutex& loop_control_mutex() {
  static std::mutex mutex;
  return mutex;
}

void join_loop(SarvContext* context) {
  if (context->loop.thread.joinable()) context->loop.thread.join();
  std::lock_guard lock(context->mutex);
  context->loop.thread_id = std::thread::id();
}

}  // namespace

int set_periodic_function(SarvContext* context, SarvPeriodicFunction function, float* period, void* argument) {
  if (period == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  int32_t ticks;
  float period_us;
  float used;
  if (!round_loop_period(*period, ticks, period_us, used)) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  std::lock_guard lock(context->mutex);
  context->loop.function = function;
  context->loop.ticks = ticks;
  context->loop.period_us = period_us;
  context->loop.argument = argument;
  *period = used;
  return 0;
}

int start_loop(SarvContext* context) {
  if (on_loop_thread(context)) {
    // Restart asked by the periodic function after it stopped the loop:
    // the same thread goes on.
    std::lock_guard lock(context->mutex);
    if (context->loop.function == nullptr) {
      set_error(context, kPeriodicFunctionNotDefined);
      return -1;
    }
    context->loop.running = 1;
    return 0;
  }
  std::lock_guard control(loop_control_mutex());
  {
    std::lock_guard lock(context->mutex);
    if (context->loop.function == nullptr) {
      set_error(context, kPeriodicFunctionNotDefined);
      return -1;
    }
    if (context->loop.running != 0 && context->loop.thread.joinable()) return 0;
  }
  // A LOOP that was stopped (or stopped itself) ends before a new one starts.
  context->waits.tick.give();
  join_loop(context);
  context->waits.tick.try_take();
  std::lock_guard lock(context->mutex);
  context->loop.running = 1;
  if (!task_spawn(
          context->loop.thread, [context] { loop_task(context); }, true)) {
    context->loop.running = 0;
    set_error(context, kOutOfMemory);
    return -1;
  }
  context->loop.thread_id = context->loop.thread.get_id();
  return 0;
}

int stop_loop(SarvContext* context) {
  if (on_loop_thread(context)) {
    context->loop.running = 0;
    return 0;
  }
  std::lock_guard control(loop_control_mutex());
  context->loop.running = 0;
  context->waits.tick.give();
  join_loop(context);
  context->waits.tick.try_take();
  return 0;
}

}  // namespace sarvon
