// Exported settings kept in the context: indexing mode, time step, watchdog
// period, debug flags, output file, frames and force factor.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "context/context.h"
#include "context/export_helpers.h"

using namespace sarvon::exports;

namespace {

// Checks one pose (three position floats, then a quaternion) and stores it twice under one lock:
// in kept, which the getter reads, and in variable, the outgoing copy that goes with the requested
// number. Writing both under the same lock keeps them from differing. For example, 0.1, 0, 0.2, 0,
// 0, 0, 1 passes, while seven zeros are refused because their quaternion has norm 0. A refused
// pose changes neither copy and requests nothing.
int set_pose_setting(SarvContext* context, const float* pose, float (&kept)[7], float (&variable)[7], int number) {
  if (!finite_floats(pose, 7) || !sarvon::is_unit_quaternion(pose + 3)) return fail(context, kIncorrectValue);
  std::lock_guard lock(context->mutex);
  copy_floats(kept, pose);
  copy_floats(variable, pose);
  sarvon::request_send(context, number);
  return 0;
}

}  // namespace

extern "C" {

SARV_API int sarvSetIndexingMode(SarvContext* context, int mode) {
  return with_context(context, [&] {
    // Modes 0 to 5 pass, so the later cast to char cannot lose anything.
    if (mode < 0 || mode > 5) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // sarvGetIndexingMode reads this local copy, so it reports the last mode asked for and needs
    // no exchange.
    context->settings.indexing_mode = mode;
    return send(context, 19, [&](sarvon::VariableSet& out) { out.indexing_mode = static_cast<char>(mode); });
  });
}

SARV_API int sarvGetIndexingMode(SarvContext* context, int* mode) {
  return with_context(context, [&] {
    if (mode == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *mode = context->settings.indexing_mode;
    return 0;
  });
}

// Nothing is sent here: the step stays in the context, where power_restore in kinematics.cpp uses
// it to work out its countdown. Zero, negative and non-finite steps are refused, leaving the old
// one in force.
SARV_API int sarvSetTimeStep(SarvContext* context, float seconds) {
  return with_context(context, [&] {
    if (!finite_positive(seconds)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    context->settings.time_step = seconds;
    return 0;
  });
}

SARV_API int sarvGetTimeStep(SarvContext* context, float* seconds) {
  return with_context(context, [&] {
    if (seconds == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *seconds = context->settings.time_step;
    return 0;
  });
}

SARV_API int sarvSetTimeoutValue(SarvContext* context, float seconds) {
  return with_context(context, [&] {
    // The upper limit is inclusive: 1000000 passes. Zero is refused, so it cannot stand for "no
    // timeout".
    if (!finite_positive(seconds) || seconds > 1.0e6f) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    context->settings.watchdog_period = seconds;
    return 0;
  });
}

SARV_API int sarvGetTimeoutValue(SarvContext* context, float* seconds) {
  return with_context(context, [&] {
    if (seconds == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *seconds = context->settings.watchdog_period;
    return 0;
  });
}

SARV_API int sarvSetDebugFlags(SarvContext* context, int flags) {
  return with_context(context, [&] {
    std::lock_guard lock(context->mutex);
    context->settings.debug_flags = flags;
    return 0;
  });
}

SARV_API int sarvSetOutputFile(SarvContext* context, const char* path) {
  return with_context(context, [&] {
    std::lock_guard lock(context->mutex);
    // Mode "w" empties a file that already exists, even if nothing is written to it later.
    FILE* file = path == nullptr ? nullptr : std::fopen(path, "w");
    // The file given before is ours to close.
    FILE*& output = context->settings.output;
    // stdout belongs to the process and is left open; closing it here would cut off the program's
    // other output.
    if (output != stdout && output != nullptr) std::fclose(output);
    // The pointer is replaced before the lock is released, so no other holder of the mutex sees
    // the closed file.
    output = file == nullptr ? stdout : file;
    // A null path and a failed open end alike: output is already back on stdout, and the caller
    // gets the error code.
    if (file == nullptr) return fail(context, sarvon::kConfigFileNotFound);
    return 0;
  });
}

SARV_API int sarvGetTimeLastUpdate(SarvContext* context, int* microseconds) {
  return with_context(context, [&] {
    if (microseconds == nullptr) return fail(context, kIncorrectValue);
    // Both times are cut to 32 bits and subtracted unsigned, so a wrap of the counter between them
    // does no harm: stamp 4294967290 and now 10 give 16 microseconds. A signed subtraction would
    // not have this guarantee. The int result can hold gaps of up to 2147483647 microseconds,
    // about 35 minutes.
    const auto now = static_cast<uint32_t>(sarvon::get_time_us());
    std::lock_guard lock(context->mutex);
    *microseconds = static_cast<int>(now - static_cast<uint32_t>(context->in.time_stamp));
    return 0;
  });
}

SARV_API int sarvSetObservationFrame(SarvContext* context, const float* pose) {
  return with_context(context, [&] {
    return set_pose_setting(context, pose, context->settings.observation_frame, context->out.observation_frame, 7);
  });
}

SARV_API int sarvGetObservationFrame(SarvContext* context, float* pose) {
  return with_context(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // Copies 28 bytes, so the caller's array needs room for seven floats.
    std::memcpy(pose, context->settings.observation_frame, sizeof(context->settings.observation_frame));
    return 0;
  });
}

SARV_API int sarvSetBaseFrame(SarvContext* context, const float* pose) {
  return with_context(context, [&] {
    return set_pose_setting(context, pose, context->settings.base_frame, context->out.base_frame, 9);
  });
}

SARV_API int sarvGetBaseFrame(SarvContext* context, float* pose) {
  return with_context(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    std::memcpy(pose, context->settings.base_frame, sizeof(context->settings.base_frame));
    return 0;
  });
}

SARV_API int sarvSetObservationFrameSpeed(SarvContext* context, const float* twist) {
  return with_context(context, [&] {
    if (!finite_floats(twist, 6)) return fail(context, kIncorrectValue);
    // Unlike the two frames, the twist goes only to the outgoing variables; settings keeps no copy
    // of it.
    return send(context, 8, [&](sarvon::VariableSet& out) { copy_floats(out.observation_frame_speed, twist); });
  });
}

SARV_API int sarvSetForceFactor(SarvContext* context, float factor) {
  return with_context(context, [&] {
    if (!finite_positive(factor)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // Kept as well as sent, since sarvGetForceFactor answers from settings.
    context->settings.force_factor = factor;
    return send(context, 5, [&](sarvon::VariableSet& out) { out.force_factor = factor; });
  });
}

SARV_API int sarvGetForceFactor(SarvContext* context, float* factor) {
  return with_context(context, [&] {
    if (factor == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    *factor = static_cast<float>(context->settings.force_factor);
    return 0;
  });
}

}  // extern "C"
