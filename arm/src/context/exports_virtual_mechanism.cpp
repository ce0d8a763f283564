// Exported virtual-mechanism operations; all need command type 5.
#include <cstring>
#include <mutex>

#include "context/context.h"
#include "context/export_helpers.h"
#include "context/operations.h"

namespace sarvon {

// Fills a fixed-size field so that it ends in a zero byte whatever the length of the name. The
// field is cleared first, so no tail of a longer earlier name remains, and at most length - 1
// characters are copied: with length 5, "spline" becomes "spli" plus the zero. Both name and field
// must be valid pointers; spline() tests name before calling.
void copy_spline_name(const char* name, char* field, int length) {
  std::memset(field, 0, static_cast<size_t>(length));
  for (int i = 0; i < length - 1 && name[i] != '\0'; ++i) field[i] = name[i];
}

}  // namespace sarvon

using namespace sarvon::exports;

namespace {

// Common path of save, load and delete, which differ only in the variable number. All three use
// the single out.spline_name field, so the name is written and its request made under one lock;
// otherwise another call could put its own name in between.
int spline(SarvContext* context, const char* name, int variable) {
  return with_mechanism(context, [&] {
    if (name == nullptr) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // Splines are accepted for mechanism type 1 only, judged by the type last given to
    // sarvVmSetType.
    if (context->settings.vm_type != 1) return fail(context, sarvon::kIncorrectVirtualMechanism);
    sarvon::copy_spline_name(name, context->out.spline_name, sarvon::kSplineNameLength);
    sarvon::request_send(context, variable);
    return 0;
  });
}

}  // namespace

extern "C" {

SARV_API int sarvVmActivate(SarvContext* context) {
  return with_mechanism(context, [&] {
    std::lock_guard lock(context->mutex);
    // This local flag is what sarvVmWaitUpperBound tests before it agrees to wait, so it must
    // follow each activation and deactivation.
    context->settings.vm_active = 1;
    return send(context, 27, [](sarvon::VariableSet& out) { out.vm_active = 1; });
  });
}

SARV_API int sarvVmDeactivate(SarvContext* context) {
  return with_mechanism(context, [&] {
    std::lock_guard lock(context->mutex);
    context->settings.vm_active = 0;
    return send(context, 27, [](sarvon::VariableSet& out) { out.vm_active = 0; });
  });
}

SARV_API int sarvVmSetType(SarvContext* context, int type) {
  return with_mechanism(context, [&] {
    std::lock_guard lock(context->mutex);
    // Remembered here because spline() and sarvVmWaitUpperBound check the type locally before
    // requesting anything.
    context->settings.vm_type = type;
    return send(context, 28, [&](sarvon::VariableSet& out) { out.vm_type = static_cast<char>(type); });
  });
}

SARV_API int sarvVmSetParameter(SarvContext* context) {
  return with_mechanism(context, [] { return 0; });
}

SARV_API int sarvVmSetBaseFrame(SarvContext* context, const float* pose) {
  return with_mechanism(context, [&] {
    if (!finite_floats(pose, 7)) return fail(context, kIncorrectValue);
    std::lock_guard lock(context->mutex);
    // The frame is refused until command_type_set is nonzero; this is tested under the same lock
    // as the send, so the state cannot change between the two.
    if (context->settings.command_type_set == 0) return fail(context, sarvon::kWrongMoment);
    return send(context, 32, [&](sarvon::VariableSet& out) { copy_floats(out.vm_base_frame, pose); });
  });
}

SARV_API int sarvVmGetBaseFrame(SarvContext* context, float* pose) {
  return with_mechanism(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    // The answer lands in a local array first, so a failed read leaves the caller's pose as it
    // was.
    float frame[7];
    if (!sarvon::read_request(
            context, 32, [&](const sarvon::VariableSet& in) { std::memcpy(frame, in.vm_base_frame, sizeof(frame)); })) {
      return -1;
    }
    std::memcpy(pose, frame, sizeof(frame));
    return 0;
  });
}

SARV_API int sarvVmSetMinArtiBounds(SarvContext* context, const float* bounds) {
  return with_mechanism(context, [&] {
    // Ten floats must be finite. Lower and upper bounds travel as separate variables, 33 and 34,
    // and are not compared with each other here.
    if (!finite_floats(bounds, 10)) return fail(context, kIncorrectValue);
    return send(context, 33, [&](sarvon::VariableSet& out) { copy_floats(out.vm_min_bounds, bounds); });
  });
}

SARV_API int sarvVmSetMaxArtiBounds(SarvContext* context, const float* bounds) {
  return with_mechanism(context, [&] {
    if (!finite_floats(bounds, 10)) return fail(context, kIncorrectValue);
    return send(context, 34, [&](sarvon::VariableSet& out) { copy_floats(out.vm_max_bounds, bounds); });
  });
}

SARV_API int sarvVmSetDefaultToCartesianPosition(SarvContext* context) {
  // This and the transparent mode are the two values, 0 and 1, of the same variable 42, so the
  // later call replaces the earlier.
  return with_mechanism(context,
                        [&] { return send(context, 42, [](sarvon::VariableSet& out) { out.vm_default_mode = 0; }); });
}

SARV_API int sarvVmSetDefaultToTransparentMode(SarvContext* context) {
  return with_mechanism(context,
                        [&] { return send(context, 42, [](sarvon::VariableSet& out) { out.vm_default_mode = 1; }); });
}

SARV_API int sarvVmSetBaseFrameToCurrentFrame(SarvContext* context) {
  // The request number alone carries the order, so the filling function has no value to write.
  return with_mechanism(context, [&] { return send(context, 43, [](sarvon::VariableSet&) {}); });
}

SARV_API int sarvVmSetRobotMode(SarvContext* context, int mode) {
  return with_mechanism(context,
                        [&] { return send(context, 45, [&](sarvon::VariableSet& out) { out.vm_robot_mode = mode; }); });
}

SARV_API int sarvVmSaveCurrentSpline(SarvContext* context, const char* name) { return spline(context, name, 46); }
SARV_API int sarvVmLoadSpline(SarvContext* context, const char* name) { return spline(context, name, 47); }
SARV_API int sarvVmDeleteSpline(SarvContext* context, const char* name) { return spline(context, name, 48); }

SARV_API int sarvVmWaitUpperBound(SarvContext* context) {
  return with_mechanism(context, [&] {
    {
      std::lock_guard lock(context->mutex);
      const int32_t type = context->settings.vm_type;
      // Types 0 and 1 can be waited for. These tests come before the request, because a refused
      // call must not leave a request behind.
      if (type != 0 && type != 1) return fail(context, sarvon::kIncorrectVirtualMechanism);
      if (context->settings.vm_active == 0) return fail(context, sarvon::kWrongMoment);
      // An arrival from before the request is no answer to it.
      context->waits.upper_bound.try_take();
      // Requested after the old signal is dropped; in the other order, a quick answer could be
      // thrown away and the wait below would miss it.
      sarvon::request_send(context, 49);
    }
    // The block above has released the mutex by now. Holding it through a wait with no time limit
    // would shut out the other calls that need it.
    return wait_unbounded(context, context->waits.upper_bound);
  });
}

}  // extern "C"
