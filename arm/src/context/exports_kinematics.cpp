// Exported commanding and measuring operations of the objects.
#include <exception>

#include "context/context.h"
#include "context/object_state.h"

namespace {

template <typename F>
int guarded(SarvContext* context, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    sarvon::set_error(context, sarvon::kOutOfMemory);
    return -1;
  } catch (...) {
    sarvon::set_error(context, sarvon::kCommunicationFailure);
    return -1;
  }
}

template <typename F>
int with_context(SarvContext* context, F&& body) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, body);
}

}  // namespace

extern "C" {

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

}  // extern "C"
