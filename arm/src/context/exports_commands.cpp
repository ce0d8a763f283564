// Exported commands that send one controller variable.
#include <cmath>
#include <cstring>
#include <mutex>

#include "context/context.h"
#include "context/export_helpers.h"

using namespace sarvon::exports;

extern "C" {

// Checks the arguments of an application command, writes them into the outgoing variable set and
// marks the variable for sending. SYNC sends it later, so a result of 0 means the command is
// pending, not that the controller has acted on it. The write and the mark happen under one hold
// of the context mutex, so SYNC cannot send a half-written value. Commands that first read shared
// state lock the mutex themselves and send locks it again, which works only because it is
// recursive.
SARV_API int sarvSetAbsolutePosition(SarvContext* context, const float* pose) {
  return with_context(context, [&] {
    if (!finite_floats(pose, 7)) return fail(context, kIncorrectValue);
    return send(context, 75, [&](sarvon::VariableSet& out) { copy_floats(out.absolute_position, pose); });
  });
}

SARV_API int sarvAddForce(SarvContext* context, const float* wrench) {
  return with_context(context, [&] {
    if (!finite_floats(wrench, 6)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // The minor number counts as hundredths: {2, 60} becomes 2.6 and is refused, {3, 0} is refused
    // too, and {3, 1} becomes 3.01 and passes.
    const double version = context->setup.controller_version[0] + context->setup.controller_version[1] / 100.0;
    // Returns the positive code 7 itself and leaves the context's error as it was, unlike fail,
    // which stores the code and gives -1.
    if (version <= 3.0) return static_cast<int>(sarvon::kFunctionNotImplemented);
    return send(context, 80, [&](sarvon::VariableSet& out) { copy_floats(out.added_force, wrench); });
  });
}

SARV_API int sarvSetTexture(SarvContext* context, const float* points, const float* values, short word) {
  return with_context(context, [&] {
    if (points == nullptr || values == nullptr) return fail(context, kIncorrectValue);
    const int type = command_type(context);
    if (type == 0 || type == 1) return fail(context, kWrongCommandMode);
    std::lock_guard lock(context->mutex);
    const int count = context->setup.object_count;
    // A point or value that is not finite writes nothing: a point gives error
    // 9; a value, outside 0..1 like any other, is returned as the result with
    // the error code as it was.
    for (int i = 0; i < count; ++i) {
      // Each object takes seven floats in points, of which only the first three are checked and
      // sent: the second object's point is points[7] to points[9].
      if (!sarvon::all_finite(points + 7 * i, 3)) return fail(context, kIncorrectValue);
    }
    if (!sarvon::all_finite(values, count)) return static_cast<int>(kIncorrectValue);
    for (int i = 0; i < count; ++i) {
      if (!(values[i] >= 0.0f && values[i] <= 1.0f)) return static_cast<int>(kIncorrectValue);
      std::memcpy(context->out.texture_point[i], points + 7 * i, 3 * sizeof(float));
      context->out.texture_value[i] = values[i];
    }
    context->out.texture_word = word;
    // One request covers the points, values and word of all objects, so it comes after the last of
    // them is written.
    sarvon::request_send(context, 17);
    return 0;
  });
}

SARV_API int sarvSetFrictionForce(SarvContext* context, float x, float y, float z) {
  return with_context(context, [&] {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return fail(context, kIncorrectValue);
    return send(context, 62, [&](sarvon::VariableSet& out) {
      out.friction_force[0] = x;
      out.friction_force[1] = y;
      out.friction_force[2] = z;
    });
  });
}

SARV_API int sarvActiveSpeedControl(SarvContext* context, float a, float b) {
  return with_context(context, [&] {
    // Zero is accepted for both values. The negated comparison also refuses NaN, and isfinite then
    // refuses infinity.
    if (!(a >= 0.0f && b >= 0.0f) || !std::isfinite(a) || !std::isfinite(b)) return fail(context, kIncorrectValue);
    return send(context, 58, [&](sarvon::VariableSet& out) {
      out.speed_control = 1;
      // The arguments go out in swapped order: a = 0.5 and b = 2 are sent as {2, 0.5}.
      out.speed_control_values[0] = b;
      out.speed_control_values[1] = a;
    });
  });
}

// Only the flag changes, and under its own variable, 59 instead of 58; the two values stay in the
// outgoing set.
SARV_API int sarvDeactiveSpeedControl(SarvContext* context) {
  return with_context(context,
                      [&] { return send(context, 59, [](sarvon::VariableSet& out) { out.speed_control = 0; }); });
}

SARV_API int sarvSaturateTorque(SarvContext* context, float a, float b) {
  return with_context(context, [&] {
    // Zero is refused here, unlike in sarvActiveSpeedControl.
    if (!finite_positive(a) || !finite_positive(b)) return fail(context, kIncorrectValue);
    return send(context, 53, [&](sarvon::VariableSet& out) {
      out.torque_saturation[0] = a;
      out.torque_saturation[1] = b;
    });
  });
}

SARV_API int sarvBeepOnLimit(SarvContext* context, int value) {
  return with_context(context,
                      [&] { return send(context, 76, [&](sarvon::VariableSet& out) { out.beep_on_limit = value; }); });
}

SARV_API int sarvEnableForceFeedback(SarvContext* context, int value) {
  return with_context(context,
                      [&] { return send(context, 77, [&](sarvon::VariableSet& out) { out.force_feedback = value; }); });
}

SARV_API int sarvForceShiftButton(SarvContext* context, int value) {
  return with_context(context, [&] {
    std::lock_guard lock(context->mutex);
    // Only the major number counts, so version 3.0 passes here although sarvAddForce refuses it.
    // The refusal returns 7 without storing an error.
    if (context->setup.controller_version[0] < 3) return static_cast<int>(sarvon::kFunctionNotImplemented);
    return send(context, 79, [&](sarvon::VariableSet& out) { out.forced_shift_button = value; });
  });
}

// The request for variable 63 is itself the command, so the writer given to send has nothing to
// write.
SARV_API int sarvGenerateDebugFile(SarvContext* context) {
  return with_context(context, [&] { return send(context, 63, [](sarvon::VariableSet&) {}); });
}

}  // extern "C"
