// Exported commanding and measuring operations of the objects.
#include <exception>

#include "context/context.h"
#include "context/export_guard.h"
#include "context/object_state.h"

namespace {

using sarvon::with_context;

}  // namespace

extern "C" {

// The array pointer is handed on as given, without a test here, and the int from
// sarvon::set_position becomes the export's own result. The speed, force and catch-frame exports
// below follow the same pattern.
SARV_API int sarvSetPosition(SarvContext* context, const float* poses) {
  return with_context(context, [&] { return sarvon::set_position(context, poses); });
}

SARV_API int sarvSetSpeed(SarvContext* context, const float* twists) {
  return with_context(context, [&] { return sarvon::set_speed(context, twists); });
}

SARV_API int sarvSetForce(SarvContext* context, const float* wrenches) {
  return with_context(context, [&] { return sarvon::set_force(context, wrenches); });
}

SARV_API int sarvSetTextureForce(SarvContext* context, const float* wrenches) {
  return with_context(context, [&] { return sarvon::set_texture_force(context, wrenches); });
}

SARV_API int sarvGetPosition(SarvContext* context, float* poses) {
  return with_context(context, [&] { return sarvon::get_position(context, poses); });
}

SARV_API int sarvGetSpeed(SarvContext* context, float* twists) {
  return with_context(context, [&] { return sarvon::get_speed(context, twists); });
}

SARV_API int sarvSetCatchFrame(SarvContext* context, const float* poses) {
  return with_context(context, [&] { return sarvon::set_catch_frame(context, poses); });
}

SARV_API int sarvGetCatchFrame(SarvContext* context, float* poses) {
  return with_context(context, [&] { return sarvon::get_catch_frame(context, poses); });
}

// Loads the seven floats of pose into a temporary Depl and has that write the matrix. The caller's
// matrix needs room for the homogeneous form, which the inverse export reads as 16 floats.
SARV_API int sarvConvertDeplToHomogeneMatrix(SarvContext* context, const float* pose, float* matrix) {
  return with_context(context, [&] {
    // The null tests stand first so that all_finite is not handed a null pose. A NaN or infinity
    // in pose is refused before matrix is touched.
    if (pose == nullptr || matrix == nullptr || !sarvon::all_finite(pose, 7)) {
      sarvon::set_error(context, sarvon::kIncorrectValue);
      return -1;
    }
    sarvon::Depl* d = sarvon::depl_create();
    // Thrown inside the lambda, so the failure travels up through with_context instead of being
    // returned as a code here.
    if (d == nullptr) throw std::bad_alloc();
    sarvon::depl_from_floats(d, pose);
    sarvon::depl_to_homogeneous_floats(d, matrix);
    // The Depl belongs to this call; a return added between its creation and this line would have
    // to free it too.
    sarvon::depl_free(d);
    return 0;
  });
}

// Inverse direction, with the output still placed before the input: pose is written, matrix is
// read as 16 finite floats.
SARV_API int sarvConvertHomogeneMatrixToDepl(SarvContext* context, float* pose, const float* matrix) {
  return with_context(context, [&] {
    if (pose == nullptr || matrix == nullptr || !sarvon::all_finite(matrix, 16)) {
      sarvon::set_error(context, sarvon::kIncorrectValue);
      return -1;
    }
    sarvon::Depl* d = sarvon::depl_create();
    if (d == nullptr) throw std::bad_alloc();
    sarvon::depl_from_homogeneous_floats(d, matrix);
    sarvon::depl_to_floats(d, pose);
    sarvon::depl_free(d);
    return 0;
  });
}

// The last argument picks the target: false here, true for the avatar variant, with the same
// attach routine behind both.
SARV_API int sarvAttachVO(SarvContext* context, float mass, const float* inertia) {
  return with_context(context, [&] { return sarvon::attach_virtual_object(context, mass, inertia, false); });
}

SARV_API int sarvAttachVOAvatar(SarvContext* context, float mass, const float* inertia) {
  return with_context(context, [&] { return sarvon::attach_virtual_object(context, mass, inertia, true); });
}

SARV_API int sarvAttachQSVO(SarvContext* context, const float* stiffness, const float* damping) {
  return with_context(context, [&] { return sarvon::attach_quasi_static_object(context, stiffness, damping); });
}

// The detach routine is called as a plain statement, so this reports 0 once it returns, whereas
// the attach exports pass on their routine's result.
SARV_API int sarvDetachVO(SarvContext* context) {
  return with_context(context, [&] {
    sarvon::detach_virtual_object(context, false);
    return 0;
  });
}

SARV_API int sarvDetachVOAvatar(SarvContext* context) {
  return with_context(context, [&] {
    sarvon::detach_virtual_object(context, true);
    return 0;
  });
}

SARV_API int sarvGetForce(SarvContext* context, float* wrenches) {
  return with_context(context, [&] { return sarvon::get_force(context, wrenches); });
}

}  // extern "C"
