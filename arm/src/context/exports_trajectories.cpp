// Exported trajectory recording and sampling.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "context/context.h"
#include "context/export_helpers.h"
#include "context/operations.h"

namespace sarvon {

// Turns a time step into a sample count, written only on success. The finite, sign and range tests
// must all come before the cast, because converting a NaN or a double beyond the int32_t range is
// undefined behaviour. The product is taken in double so that a large dt can be compared with the
// limit exactly.
bool sampling_count(float dt, int32_t& count) {
  const double samples = std::round(static_cast<double>(dt) * 999.0);
  if (!std::isfinite(dt) || dt <= 0.0f || samples > std::numeric_limits<int32_t>::max()) return false;
  count = static_cast<int32_t>(samples);
  return true;
}

}  // namespace sarvon

using namespace sarvon::exports;

extern "C" {

// Start and stop share variable 35 and differ only in the value, 1 or 0.
SARV_API int sarvTrajRecordStart(SarvContext* context) {
  return with_context(context,
                      [&] { return send(context, 35, [](sarvon::VariableSet& out) { out.trajectory_record = 1; }); });
}

SARV_API int sarvTrajRecordStop(SarvContext* context) {
  return with_context(context,
                      [&] { return send(context, 35, [](sarvon::VariableSet& out) { out.trajectory_record = 0; }); });
}

SARV_API int sarvTrajSetSamplingTimeStep(SarvContext* context, float dt, int* samples) {
  return with_context(context, [&] {
    int32_t count = 0;
    if (samples == nullptr || !sarvon::sampling_count(dt, count)) return fail(context, kIncorrectValue);
    send(context, 36, [&](sarvon::VariableSet& out) { out.trajectory_time_step = dt; });
    *samples = count;
    return 0;
  });
}

SARV_API int sarvVmStartTrajSampling(SarvContext* context, int samples) {
  return with_mechanism(context, [&] {
    if (samples < 1 || samples > sarvon::kTrajectorySamples) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // Drops a signal left from an earlier run, which would otherwise end the first wait of
    // sarvVmGetTrajSamples too soon.
    context->waits.sample.try_take();
    context->in.trajectory_samples_wanted = samples;
    // Cleared before the request goes out; an old count could make the new run look complete at
    // once.
    context->in.trajectory_samples_received = 0;
    return send(context, 30, [&](sarvon::VariableSet& out) { out.trajectory_samples_wanted = samples; });
  });
}

SARV_API int sarvVmGetTrajSamples(SarvContext* context, float* samples) {
  return with_mechanism(context, [&] {
    if (samples == nullptr) return fail(context, kIncorrectValue);
    const sarvon::Timings t = sarvon::timings();
    // Takes the lock only for the reading, so it is free during the waits and the received count
    // can move on. The clamp keeps wanted within the sample array.
    auto progress = [context](int32_t& wanted) {
      std::lock_guard lock(context->mutex);
      wanted = std::clamp(context->in.trajectory_samples_wanted, 0, sarvon::kTrajectorySamples);
      return context->in.trajectory_samples_received;
    };
    int32_t wanted = 0;
    if (progress(wanted) < wanted) {
      // The first wait has its own timeout, and running out of it fails the call with the caller's
      // buffer untouched.
      if (context->waits.sample.take_timeout(t.trajectory_first_wait) != 0) return -1;
      // Starts at 1 because the first wait is already used: with 3 samples wanted, at most 2 more
      // waits follow. A later timeout only ends the waiting.
      for (int i = 1; i < wanted && progress(wanted) < wanted; ++i) {
        if (context->waits.sample.take_timeout(t.trajectory_next_wait) != 0) break;
      }
    }
    std::lock_guard lock(context->mutex);
    wanted = std::clamp(context->in.trajectory_samples_wanted, 0, sarvon::kTrajectorySamples);
    // Each sample is seven floats, so 100 wanted samples need room for 700 floats, or 2800 bytes.
    std::memcpy(samples, context->in.trajectory_samples, static_cast<size_t>(wanted) * 7 * sizeof(float));
    return 0;
  });
}

}  // extern "C"
