// What the exported settings, commands, readings, diagnostics, buttons,
// virtual-mechanism and trajectory operations share: failing with an error,
// sending one variable, checking values and waiting without a time limit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "context/commanding.h"
#include "context/context.h"
#include "context/export_guard.h"

namespace sarvon::exports {

// Names these exports use, brought in with the helpers.
using sarvon::kIncorrectValue;
using sarvon::kWrongCommandMode;
using sarvon::with_context;

// Sets the context's error and gives -1.
inline int fail(SarvContext* context, int32_t code) {
  set_error(context, code);
  return -1;
}

// Writes values into an outgoing variable under the mutex and sends it.
template <typename F>
int send(SarvContext* context, int variable, F&& write) {
  std::lock_guard lock(context->mutex);
  write(context->out);
  request_send(context, variable);
  return 0;
}

inline int command_type(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  return context->settings.command_type;
}

inline bool finite_positive(float value) { return std::isfinite(value) && value > 0.0f; }

// Present, with count finite values.
inline bool finite_floats(const float* values, int count) { return values != nullptr && all_finite(values, count); }

template <size_t N>
void copy_floats(float (&to)[N], const float* from) {
  std::memcpy(to, from, sizeof(to));
}

// The virtual-mechanism operations need command type 5.
template <typename F>
int with_mechanism(SarvContext* context, F&& body) {
  return with_context(context, [&] {
    if (command_type(context) != 5) return fail(context, kWrongCommandMode);
    return body();
  });
}

// Waits on a semaphore without a time limit; close and a lost connection
// end the wait with error 2.
inline int wait_unbounded(SarvContext* context, SemaphoreRecord& semaphore) {
  if (semaphore.take() != 0) return fail(context, kCommunicationFailure);
  return 0;
}

}  // namespace sarvon::exports
