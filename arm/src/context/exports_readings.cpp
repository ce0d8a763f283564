// Exported readings of the incoming variables.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "context/context.h"
#include "context/export_helpers.h"
#include "context/operations.h"

namespace sarvon {

// The mask removes bits 0 to 13, which sarvIsInBounds reports separately, and bit 17 is given over
// to overrun whatever the status held there. Status 0x000A0003 with overrun 0 gives 0x00080000; a
// non-zero overrun gives 0x000A0000.
int32_t alarm_word(int32_t status, int32_t overrun) {
  auto word = static_cast<uint32_t>(status) & ~0x3FFFu & ~(1u << 17);
  if (overrun != 0) word |= 1u << 17;
  return static_cast<int32_t>(word);
}

}  // namespace sarvon

using namespace sarvon::exports;

namespace {

// Copies values out of the incoming set under the mutex.
template <typename F>
int read_incoming(SarvContext* context, F&& copy) {
  // The lock covers the whole copy, so several outputs filled by one copier match each other. The
  // getters test their pointers before coming here, since the copiers write through them
  // unchecked.
  std::lock_guard lock(context->mutex);
  copy(context->in, context->setup.object_count);
  return 0;
}

}  // namespace

extern "C" {

// The object count decides how many rows are written and the caller passes no buffer size, so the
// buffer must hold that many rows of in.physical_pose. With a count of 0 nothing is written and
// the result is still 0.
SARV_API int sarvGetPhysicalPosition(SarvContext* context, float* poses) {
  return with_context(context, [&] {
    if (poses == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int n) {
      std::memcpy(poses, in.physical_pose, static_cast<size_t>(n) * sizeof(in.physical_pose[0]));
    });
  });
}

SARV_API int sarvGetAvatarPosition(SarvContext* context, float* poses) {
  return with_context(context, [&] {
    if (poses == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int n) {
      std::memcpy(poses, in.avatar_pose, static_cast<size_t>(n) * sizeof(in.avatar_pose[0]));
    });
  });
}

// The row size comes from in.physical_speed itself, so a change of its width also changes what the
// caller's buffer must hold.
SARV_API int sarvGetPhysicalSpeed(SarvContext* context, float* twists) {
  return with_context(context, [&] {
    if (twists == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int n) {
      std::memcpy(twists, in.physical_speed, static_cast<size_t>(n) * sizeof(in.physical_speed[0]));
    });
  });
}

SARV_API int sarvGetCenterSphere(SarvContext* context, float* pose) {
  return with_context(context, [&] {
    if (pose == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      std::memcpy(pose, in.center_sphere, sizeof(in.center_sphere));
    });
  });
}

// Writes the full size of in.axis_of_rotation whatever the object count, so axis must be at least
// that large.
SARV_API int sarvGetAxisOfRotation(SarvContext* context, float* axis) {
  return with_context(context, [&] {
    if (axis == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      std::memcpy(axis, in.axis_of_rotation, sizeof(in.axis_of_rotation));
    });
  });
}

SARV_API int sarvGetADC(SarvContext* context, int index, float* value) {
  return with_context(context, [&] {
    // A refused index leaves *value untouched. The accepted ones start at 1, so index 3 reads
    // adc[2].
    if (value == nullptr || index < 1 || index > 3) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) { *value = in.adc[index - 1]; });
  });
}

SARV_API int sarvGetTrackball(SarvContext* context, int* x, int* y) {
  return with_context(context, [&] {
    if (x == nullptr || y == nullptr) return fail(context, kIncorrectValue);
    // The array mixes movement and buttons: 1 and 2 are taken here, while sarvGetTrackballButton
    // takes 0, 3, 4 and 5.
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      *x = in.trackball[1];
      *y = in.trackball[2];
    });
  });
}

SARV_API int sarvGetTrackballButton(SarvContext* context, int* b1, int* b2, int* b3, int* b4) {
  return with_context(context, [&] {
    // A single null pointer refuses the whole call, so no output is filled while another is
    // missing.
    if (b1 == nullptr || b2 == nullptr || b3 == nullptr || b4 == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      *b1 = in.trackball[0];
      *b2 = in.trackball[3];
      *b3 = in.trackball[4];
      *b4 = in.trackball[5];
    });
  });
}

SARV_API int sarvGetMouseState(SarvContext* context, int* mode, int* left, int* right) {
  return with_context(context, [&] {
    if (mode == nullptr || left == nullptr || right == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      *mode = in.mouse_mode;
      *left = in.mouse_left;
      *right = in.mouse_right;
    });
  });
}

// Brings bit 16 down to 0 or 1: status 0x00010000 gives 1, while 0x00080000, which is bit 19,
// gives 0 here and 1 in sarvIsInShiftPosition.
SARV_API int sarvGetPowerOn(SarvContext* context, int* on) {
  return with_context(context, [&] {
    if (on == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(
        context, [&](const sarvon::VariableSet& in, int) { *on = (static_cast<uint32_t>(in.status) >> 16) & 1; });
  });
}

SARV_API int sarvIsInShiftPosition(SarvContext* context, int* shifted) {
  return with_context(context, [&] {
    if (shifted == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(
        context, [&](const sarvon::VariableSet& in, int) { *shifted = (static_cast<uint32_t>(in.status) >> 19) & 1; });
  });
}

// The result is a mask of 14 bits, not a flag: status 0x00012001 gives 0x2001, that is bits 0 and
// 13, and the higher status bits are dropped.
SARV_API int sarvIsInBounds(SarvContext* context, int* bounds) {
  return with_context(context, [&] {
    if (bounds == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) { *bounds = in.status & 0x3FFF; });
  });
}

// The overrun flag lives in context->loop, outside the incoming set; reading it inside the copier
// puts it under the same lock as the status it is merged with.
SARV_API int sarvGetAlarm(SarvContext* context, int* alarm) {
  return with_context(context, [&] {
    if (alarm == nullptr) return fail(context, kIncorrectValue);
    return read_incoming(context, [&](const sarvon::VariableSet& in, int) {
      *alarm = sarvon::alarm_word(in.status, context->loop.overrun);
    });
  });
}

}  // extern "C"
