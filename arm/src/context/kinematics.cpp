// Commanding and measuring operations of the objects, with their frame
// conversions, and the command type.
#include <cmath>
#include <cstring>

#include "context/object_state.h"

namespace sarvon {
namespace {

// Tells whether the current command type is in the list. The type is copied under the lock and
// compared afterwards, so the answer holds for the moment of the reading; callers do not keep the
// lock from this test to their send.
bool command_type_in(SarvContext* context, std::initializer_list<int> accepted) {
  int current;
  {
    std::lock_guard lock(context->mutex);
    current = context->settings.command_type;
  }
  for (int type : accepted) {
    if (current == type) return true;
  }
  return false;
}

int object_count(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  return context->setup.object_count;
}

// Target pose T of an object: T, its twist adjoint, T^-1 and its adjoint.
void set_target_pose(ObjectState* o, const float pose[7]) {
  // The order matters: both adjoints and the inverse are derived from values computed just before
  // them. set_speed later uses target_inverse and target_adjoint, so its conversion rests on the
  // pose last given to set_position.
  depl_from_floats(o->target, pose);
  depl_twist_adjoint(o->target, o->target_adjoint);
  depl_inverse(o->target, o->target_inverse);
  depl_twist_adjoint(o->target_inverse, o->inverse_adjoint);
}

// Refreshes the measured pose with its inverse and the inverse's adjoint, so that the three belong
// to the same reading. get_speed calls it before converting and so does not depend on an earlier
// get_position.
void remember_measured_pose(ObjectState* o, const float pose[7]) {
  depl_from_floats(o->measured, pose);
  depl_inverse(o->measured, o->measured_inverse);
  depl_twist_adjoint(o->measured_inverse, o->measured_inverse_adjoint);
}

// The power-restore rule after a limiter run; -1 when the call must stop.
int power_restore(SarvContext* context, int32_t& power_on, int32_t& countdown, int result) {
  // Counts calls, not time: with power off and countdown at 3, three clean limiter runs take it to
  // 2, 1 and 0, and the third switches power back on.
  if (countdown > 0) --countdown;
  // The first bad result while power is on cuts the power and stops the caller before it sends its
  // target.
  if (result != 0 && power_on != 0) {
    power_on = 0;
    set_power_on(context, 0);
    set_error(context, kPositionDiscontinuity);
    return -1;
  }
  if (result != 0) {
    // With power already off, each further bad result restarts the countdown, so power returns
    // only after an unbroken run of clean ones.
    countdown = restore_countdown(context->settings.time_step);
  } else if (power_on == 0 && countdown == 0) {
    set_power_on(context, 1);
    power_on = 1;
  }
  return 0;
}

// Six floats per object, all finite, in one of the accepted command types;
// false (with the error set) otherwise.
bool accept_vectors(SarvContext* context, const float* values, std::initializer_list<int> accepted) {
  // The null test must come first, as all_finite would read through the pointer. Two objects mean
  // 12 floats to check.
  if (values == nullptr || !all_finite(values, 6 * object_count(context))) {
    set_error(context, kIncorrectValue);
    return false;
  }
  if (!command_type_in(context, accepted)) {
    set_error(context, kWrongCommandMode);
    return false;
  }
  return true;
}

void copy_measured_pose(SarvContext* context, int object, float pose[7]) {
  std::lock_guard lock(context->mutex);
  std::memcpy(pose, context->in.pose[object], 7 * sizeof(float));
}

// A wrench given in frame X: rotated by X^-1, then moved by the twist
// adjoint of X^-1 (left in inverse_adjoint).
void convert_wrench(ObjectState* o, const float wrench[6], const Depl* inverse, float converted[6]) {
  // input, rotated and output are working fields of the object, which set_speed and get_speed also
  // overwrite; no result may be left in them between calls.
  vect6_from_floats_swapped(o->input, wrench);
  vect6_rotate(o->input, inverse, o->rotated);
  // Replaces the adjoint that set_target_pose stored in the same field, so after a wrench
  // conversion it belongs to the frame passed in here.
  depl_twist_adjoint(inverse, o->inverse_adjoint);
  vect6_transform_wrench(o->rotated, o->inverse_adjoint, o->output);
  vect6_to_floats_swapped(o->output, converted);
}

void start_commanding(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  // Variable 61 is requested once, by whichever of set_position and set_force comes first; the
  // flag and the request share one lock, so two threads cannot both send it.
  if (context->settings.commanding_started == 0) {
    context->settings.commanding_started = 1;
    request_send(context, 61);
  }
}

}  // namespace

int set_position(SarvContext* context, const float* poses) {
  if (poses == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  if (!command_type_in(context, {3, 4, 5})) {
    set_error(context, kWrongCommandMode);
    return -1;
  }
  const int count = object_count(context);
  // A value that is not finite stops the call before anything is sent.
  if (!all_finite(poses, 7 * count)) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  start_commanding(context);
  // The filter is set up only while speed_filter_off is nonzero, and the first factor is sent only
  // if that set-up reports success.
  if (context->sync.speed_filter_off != 0 && setup_speed_factor_filter(context)) send_filtered_speed_factor(context);
  {
    std::lock_guard lock(context->mutex);
    // As long as the filtered factor is more than 0.0001 from its target, each call sends it
    // again; the tolerance ends this once the two nearly agree, since exact equality of
    // floating-point values may not be reached.
    if (std::fabs(context->settings.speed_factor_target - context->sync.speed_factor_filtered) > 0.0001) {
      send_filtered_speed_factor(context);
    }
  }
  // The energy limiter and the attach or detach handling apply to types 4 and 5; under type 3 the
  // pose goes straight to the outgoing variables.
  const bool limited_types = command_type_in(context, {4, 5});
  for (int i = 0; i < count; ++i) {
    const float* pose = poses + 7 * i;
    ObjectState* o = context->setup.objects[i];
    // A bad quaternion ends the call before variable 14 is requested, though objects earlier in
    // the loop already have their new target and outgoing pose.
    if (!is_unit_quaternion(pose + 3)) {
      set_error(context, kIncorrectValue);
      return -1;
    }
    set_target_pose(o, pose);
    if (limited_types) {
      std::unique_lock lock(context->mutex);
      // While an attach or detach is pending, the limiter is passed over and position_first is set
      // instead. If both are pending, the attach branch is taken.
      if (context->settings.attach_pending != 0 || context->settings.detach_pending != 0) {
        if (context->settings.detach_pending != 0 && context->settings.attach_pending == 0) {
          depl_set_identity(o->offset);
          depl_set_identity(o->catch_frame);
          context->settings.detach_pending = 0;
        } else if (context->settings.attach_pending != 0) {
          depl_copy(o->catch_frame, o->offset);
        }
        o->position_first = 1;
      } else {
        const int result = limit_position_energy(context, i, pose);
        // The limiter runs under the lock; power_restore is called without it, and the lock is
        // taken afresh to store the pose.
        lock.unlock();
        if (power_restore(context, o->position_power_on, o->position_countdown, result) != 0) return -1;
      }
    }
    std::lock_guard lock(context->mutex);
    std::memcpy(context->out.pose[i], pose, 7 * sizeof(float));
  }
  bool attach;
  {
    std::lock_guard lock(context->mutex);
    attach = limited_types && context->settings.attach_pending != 0;
    // Requested once, after all objects are stored, so one send covers the whole set. With an
    // attach pending it is held back for the sequence below.
    if (!attach) request_send(context, 14);
  }
  if (attach) {
    // No reader is passed, so no value is taken from this read or the two below; they place
    // exchanges before and after the sends. The braces release the mutex before each read.
    read_request(context, 2, nullptr);
    {
      std::lock_guard lock(context->mutex);
      if (context->out.vo_switch == 1) request_send(context, 11);
      if (context->out.avatar_switch == 1) request_send(context, 23);
      request_send(context, 14);
    }
    read_request(context, 2, nullptr);
    read_request(context, 2, nullptr);
    std::lock_guard lock(context->mutex);
    // Cleared last, after the switches, the pose and both closing reads, so the attach counts as
    // pending throughout the sequence.
    context->settings.attach_pending = 0;
  }
  return 0;
}

int set_speed(SarvContext* context, const float* twists) {
  // Type 3 is refused here: speeds are accepted in types 4 and 5 only.
  if (!accept_vectors(context, twists, {4, 5})) return -1;
  const int count = object_count(context);
  for (int i = 0; i < count; ++i) {
    ObjectState* o = context->setup.objects[i];
    // Rotate by T^-1, then the twist adjoint of T: (v + t_T x w, w).
    vect6_from_floats(o->input, twists + 6 * i);
    vect6_rotate(o->input, o->target_inverse, o->rotated);
    vect6_mat_mul(o->rotated, o->target_adjoint, o->output);
    float converted[6];
    vect6_to_floats(o->output, converted);
    // The lock covers the limiter, is dropped for power_restore and is taken again for the store.
    // If any object trips the limiter while its power is on, the call ends before variable 15 is
    // requested.
    std::unique_lock lock(context->mutex);
    const int result = limit_speed_energy(context, i, converted);
    lock.unlock();
    if (power_restore(context, o->speed_power_on, o->speed_countdown, result) != 0) return -1;
    lock.lock();
    std::memcpy(context->out.speed[i], converted, sizeof(converted));
  }
  std::lock_guard lock(context->mutex);
  request_send(context, 15);
  return 0;
}

int set_force(SarvContext* context, const float* wrenches) {
  if (!accept_vectors(context, wrenches, {3})) return -1;
  start_commanding(context);
  const int count = object_count(context);
  for (int i = 0; i < count; ++i) {
    ObjectState* o = context->setup.objects[i];
    float measured[7];
    // Uses the latest received pose, not the one last returned by get_position, so the caller need
    // not read the position first.
    copy_measured_pose(context, i, measured);
    // (f, m) at the object's origin becomes (f, m + t_M x f) at the controller's.
    depl_from_floats(o->measured, measured);
    // Only the inverse is needed here; measured_inverse_adjoint is not refreshed, and get_speed
    // computes it again before using it.
    depl_inverse(o->measured, o->measured_inverse);
    float converted[6];
    convert_wrench(o, wrenches + 6 * i, o->measured_inverse, converted);
    std::lock_guard lock(context->mutex);
    std::memcpy(context->out.force[i], converted, sizeof(converted));
  }
  std::lock_guard lock(context->mutex);
  request_send(context, 16);
  return 0;
}

int set_texture_force(SarvContext* context, const float* wrenches) {
  if (!accept_vectors(context, wrenches, {3, 4, 5})) return -1;
  const int count = object_count(context);
  for (int i = 0; i < count; ++i) {
    ObjectState* o = context->setup.objects[i];
    float measured[7];
    copy_measured_pose(context, i, measured);
    remember_measured_pose(o, measured);
    float converted[6];
    convert_wrench(o, wrenches + 6 * i, o->target_inverse, converted);
    std::lock_guard lock(context->mutex);
    std::memcpy(context->out.texture_force[i], converted, sizeof(converted));
  }
  std::lock_guard lock(context->mutex);
  request_send(context, 18);
  return 0;
}

int get_position(SarvContext* context, float* poses) {
  if (poses == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  int count;
  {
    // The count and all poses are read under one lock, so they come from the same state. The
    // conversions then work from the caller's array, which needs seven floats per object, and
    // leave the mutex free.
    std::lock_guard lock(context->mutex);
    count = context->setup.object_count;
    for (int i = 0; i < count; ++i) std::memcpy(poses + 7 * i, context->in.pose[i], 7 * sizeof(float));
  }
  for (int i = 0; i < count; ++i) remember_measured_pose(context->setup.objects[i], poses + 7 * i);
  return 0;
}

int get_speed(SarvContext* context, float* twists) {
  if (twists == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  int count;
  // Room for two objects: the copies below take both rows whatever the count, so object_count must
  // not exceed 2.
  float poses[2][7];
  float speeds[2][6];
  {
    // The frame comes from the latest pose, read with the speed.
    std::lock_guard lock(context->mutex);
    count = context->setup.object_count;
    std::memcpy(poses, context->in.pose, sizeof(poses));
    std::memcpy(speeds, context->in.speed, sizeof(speeds));
  }
  for (int i = 0; i < count; ++i) {
    ObjectState* o = context->setup.objects[i];
    remember_measured_pose(o, poses[i]);
    // A.(v, w) rotated by M, A the twist adjoint of M^-1: (v + w x t_M, w).
    vect6_from_floats(o->input, speeds[i]);
    // With a measured position of (0, 0, 2), no rotation, v = 0 and w = (0, 1, 0), the result is v
    // = (2, 0, 0) with w unchanged.
    vect6_mat_mul(o->input, o->measured_inverse_adjoint, o->transformed);
    vect6_rotate(o->transformed, o->measured, o->output);
    vect6_to_floats(o->output, twists + 6 * i);
  }
  return 0;
}

int set_catch_frame(SarvContext* context, const float* poses) {
  const int count = object_count(context);
  if (poses == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  // Every pose is checked before any is stored, so a bad pose for object 1 also leaves the frame
  // of object 0 as it was.
  for (int i = 0; i < count; ++i) {
    if (!all_finite(poses + 7 * i, 7) || !is_unit_quaternion(poses + 7 * i + 3)) {
      set_error(context, kIncorrectValue);
      return -1;
    }
  }
  std::lock_guard lock(context->mutex);
  for (int i = 0; i < count; ++i) depl_from_floats(context->setup.objects[i]->catch_frame, poses + 7 * i);
  std::memcpy(context->out.catch_frame, poses, 7 * sizeof(float));
  request_send(context, 10);
  return 0;
}

int get_catch_frame(SarvContext* context, float* poses) {
  if (poses == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  // Answers from the frames held in the objects, with no request sent; the lock keeps
  // set_catch_frame from changing them halfway through.
  std::lock_guard lock(context->mutex);
  for (int i = 0; i < context->setup.object_count; ++i) {
    depl_to_floats(context->setup.objects[i]->catch_frame, poses + 7 * i);
  }
  return 0;
}

}  // namespace sarvon
