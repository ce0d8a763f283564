// Virtual-object coupling: gains from mass and inertia, attach and detach,
// the hand-over of the gains to the controller and the coupling wrench.
#include <cmath>
#include <cstring>

#include "context/object_state.h"

namespace sarvon {
namespace {

// Copies command_type out under the mutex, so callers test one consistent value and hold no lock
// while they go on to functions that lock for themselves.
int command_type_of(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  return context->settings.command_type;
}

// Wire index i (translational first) to the diagonal index (rotational first).
uint32_t diagonal_of(int i) { return static_cast<uint32_t>(i < 3 ? i + 3 : i - 3); }

// Reads only the diagonals, in storage order, so the three rotational gains print before the three
// translational ones. That is the reverse of the wire order used by get_vo_gains.
void print_gains(SarvContext* context, int object) {
  const ObjectState* o = context->setup.objects[object];
  double k[6];
  double b[6];
  for (uint32_t i = 0; i < 6; ++i) {
    k[i] = mat_get(o->stiffness, i, i);
    b[i] = mat_get(o->damping, i, i);
  }
  write_diagnostic(context, "K = [%g, %g, %g, %g, %g, %g]\n", k[0], k[1], k[2], k[3], k[4], k[5]);
  write_diagnostic(context, "B = [%g, %g, %g, %g, %g, %g]\n", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Only bit 0 of debug_flags counts: a value of 3 turns the gain traces on, a value of 2 does not.
// The mutex is taken here, so set_vo_gains and compute_vo_gains, which call this, run without
// holding it.
bool debug_gains(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  return (context->settings.debug_flags & 1) != 0;
}

// Variable 2 selects the stiffness and any other value the damping; callers pass 2 or 3. The copy
// and the send request share one lock, so the output block cannot change between them for code
// that respects the mutex.
void send_vo_gains(SarvContext* context, const float* values, int variable) {
  std::lock_guard lock(context->mutex);
  auto& field = variable == 2 ? context->out.vo_stiffness : context->out.vo_damping;
  // The copy length is object_count rows of the field, so values must hold that many rows packed
  // without gaps.
  std::memcpy(field, values, static_cast<size_t>(context->setup.object_count) * sizeof(field[0]));
  request_send(context, variable);
}

// Counterpart of send_vo_gains: the callback copies the rows for the chosen variable out of the
// received set. The result of read_request is passed on, and upload_vo_gains treats false as a
// failed read-back.
bool read_vo_gains(SarvContext* context, float* values, int variable) {
  return read_request(context, variable, [&](const VariableSet& in) {
    const auto& field = variable == 2 ? in.vo_stiffness : in.vo_damping;
    std::memcpy(values, field, static_cast<size_t>(context->setup.object_count) * sizeof(field[0]));
  });
}

}  // namespace

// Derives diagonal gains from mass, inertia and time step: stiffness is 0.12 m / dt² and damping
// 0.9 m / dt. With a mass of 2 and dt = 0.01 the translational entries become 2400 and 180. The
// time step is a divisor and must not be zero.
void compute_vo_gains(SarvContext* context, float mass, const float inertia[9], int object) {
  ObjectState* o = context->setup.objects[object];
  double dt;
  {
    // The lock covers only the read of the time step; it must be released before debug_gains below
    // locks the same mutex.
    std::lock_guard lock(context->mutex);
    dt = context->settings.time_step;
  }
  // Only the principal terms of the 3x3 inertia feed the gains. The off-diagonal terms appear in
  // the trace and nowhere else.
  const double diagonal[3] = {inertia[0], inertia[4], inertia[8]};
  for (uint32_t i = 0; i < 6; ++i) {
    // Diagonal entries 0 to 2 are rotational and take an inertia term; entries 3 to 5 are
    // translational and share the mass.
    const double m = i < 3 ? diagonal[i] : static_cast<double>(mass);
    mat_set(o->stiffness, i, i, 0.12 * m / (dt * dt));
    mat_set(o->damping, i, i, 0.9 * m / dt);
    mat_set(o->third_gain, i, i, 0.0);
  }
  if (!debug_gains(context)) return;
  write_diagnostic(context, "--------- object n %d ---------\n", object);
  write_diagnostic(context, "mass = %g\n", static_cast<double>(mass));
  write_diagnostic(context, "inertia = [[%g, %g, %g],[%g, %g, %g],[%g, %g, %g]]\n", double{inertia[0]},
                   double{inertia[1]}, double{inertia[2]}, double{inertia[3]}, double{inertia[4]}, double{inertia[5]},
                   double{inertia[6]}, double{inertia[7]}, double{inertia[8]});
  write_diagnostic(context, "Gains theoriques calcules:\n");
  print_gains(context, object);
}

// Converts from storage order to wire order and narrows to float: output 0 comes from diagonal
// entry 3, output 3 from entry 0. It takes no lock, which lets finish_attach call it while holding
// the mutex.
void get_vo_gains(SarvContext* context, float stiffness[6], float damping[6], int object) {
  const ObjectState* o = context->setup.objects[object];
  for (int i = 0; i < 6; ++i) {
    stiffness[i] = static_cast<float>(mat_get(o->stiffness, diagonal_of(i), diagonal_of(i)));
    damping[i] = static_cast<float>(mat_get(o->damping, diagonal_of(i), diagonal_of(i)));
  }
}

// Inverse of get_vo_gains. Only the diagonals of stiffness and damping are written; off-diagonal
// terms and third_gain keep their values.
void set_vo_gains(SarvContext* context, const float stiffness[6], const float damping[6], int object) {
  ObjectState* o = context->setup.objects[object];
  for (int i = 0; i < 6; ++i) {
    mat_set(o->stiffness, diagonal_of(i), diagonal_of(i), stiffness[i]);
    mat_set(o->damping, diagonal_of(i), diagonal_of(i), damping[i]);
  }
  if (!debug_gains(context)) return;
  write_diagnostic(context, "Gains effectivement utilises:\n");
  print_gains(context, object);
}

// Zero gains for every object, as a detach leaves them.
void zero_vo_gains(SarvContext* context) {
  const float zeros[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < context->setup.object_count; ++i) set_vo_gains(context, zeros, zeros, i);
}

// Sends every object's gains, reads them back and adopts the values read, so the local matrices
// end up matching what was returned. A failed read returns -1 before any object is changed, though
// the scratch buffers may already be overwritten.
int upload_vo_gains(SarvContext* context) {
  const int count = context->setup.object_count;
  float* stiffness = context->setup.scratch_stiffness.data();
  float* damping = context->setup.scratch_damping.data();
  for (int i = 0; i < count; ++i) get_vo_gains(context, stiffness + 6 * i, damping + 6 * i, i);
  send_vo_gains(context, stiffness, 2);
  send_vo_gains(context, damping, 3);
  // Both variables are read twice and the second round overwrites the first, so only the later
  // values are kept. One failure in either round ends the upload.
  for (int round = 0; round < 2; ++round) {
    if (!read_vo_gains(context, stiffness, 2) || !read_vo_gains(context, damping, 3)) return -1;
  }
  for (int i = 0; i < count; ++i) set_vo_gains(context, stiffness + 6 * i, damping + 6 * i, i);
  return 0;
}

// Returns 0 when the target and measured poses agree and -1 otherwise, so it must not be used as a
// boolean. The rotation limit 0.02 applies to the sine of half the angle, about 0.04 rad. Both
// error vectors are stored in the object on the way.
int vo_within_tolerance(SarvContext* context, int object) {
  ObjectState* o = context->setup.objects[object];
  return depl_within(o->target, o->measured, 0.002, 0.02, o->translation_error, o->rotation_error);
}

// Adds a spring wrench from the pose of the target seen from the measured frame to a damping
// wrench from the relative twist, then rotates the sum by the target pose. Each intermediate
// result stays in the object and feeds the next step, so the order matters.
void compute_coupling_wrench(SarvContext* context, int object, const float twist[6]) {
  ObjectState* o = context->setup.objects[object];
  depl_inverse_compose(o->measured, o->target, o->relative_pose);
  vect6_from_floats(o->input, twist);
  vect6_sub(o->input, o->reference_twist, o->relative_twist);
  // Stiffness and relative pose must both be handed to the spring before its wrench is read.
  spring_set_stiffness(o->spring, o->stiffness);
  spring_set_d3(o->spring, o->relative_pose);
  const Vect6* spring = spring_get_wrench(o->spring);
  depl_twist_adjoint_inverse(o->target, o->target_adjoint_inverse);
  vect6_mat_mul(o->relative_twist, o->target_adjoint_inverse, o->transformed_twist);
  // The angular part meets the rotational gains: moment on top, force below.
  vect6_mul_swapped(o->transformed_twist, o->damping, o->damping_wrench->matrix);
  vect6_add(spring, o->damping_wrench, o->wrench_sum);
  vect6_rotate(o->wrench_sum, o->target, o->coupling_wrench);
}

namespace {

// The next free slot is the current attached_count, so slots fill in order from 0. It must lie
// below both object_count and kObjectSlots; otherwise the attach returns -1 without setting an
// error code.
bool attachable(SarvContext* context, int& slot) {
  std::lock_guard lock(context->mutex);
  slot = context->settings.attached_count;
  return slot >= 0 && slot < context->setup.object_count && slot < kObjectSlots;
}

// What every attach does under the mutex once the gains of the slot are set.
void finish_attach(SarvContext* context, int slot, bool avatar, bool send_gains) {
  std::lock_guard lock(context->mutex);
  context->setup.objects[slot]->gains_pending = 1;
  if (send_gains) {
    // Fills the output rows directly because the mutex is already held; send_vo_gains would lock
    // it again.
    get_vo_gains(context, context->out.vo_stiffness[slot], context->out.vo_damping[slot], slot);
    request_send(context, 2);
    request_send(context, 3);
  }
  if (avatar) {
    context->out.avatar_switch = 1;
  } else {
    context->out.vo_switch = 1;
  }
  context->settings.attach_pending = 1;
  // Incremented in the same locked section as the flags, so the new count becomes visible together
  // with the pending attach.
  ++context->settings.attached_count;
}

}  // namespace

int attach_virtual_object(SarvContext* context, float mass, const float* inertia, bool avatar) {
  const int type = command_type_of(context);
  if (type != 3 && type != 4 && type != 5) {
    set_error(context, kWrongCommandMode);
    return -1;
  }
  // Writing the test as !(mass > 0) also rejects NaN, which a plain mass <= 0 would let through.
  // Infinity needs the separate isfinite test.
  if (inertia == nullptr || !(mass > 0.0f) || !std::isfinite(mass) || !all_finite(inertia, 9)) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  int slot;
  if (!attachable(context, slot)) return -1;
  compute_vo_gains(context, mass, inertia, slot);
  // Runs after the gains are computed, since it may copy them to the output. Only command type 5
  // sends them at once; types 3 and 4 just mark them pending.
  finish_attach(context, slot, avatar, type == 5);
  return 0;
}

int attach_quasi_static_object(SarvContext* context, const float* stiffness, const float* damping) {
  const int type = command_type_of(context);
  if (type != 3 && type != 4 && type != 5) {
    set_error(context, kWrongCommandMode);
    return -1;
  }
  if (stiffness == nullptr || damping == nullptr || !all_finite(stiffness, 6) || !all_finite(damping, 6)) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  int slot;
  if (!attachable(context, slot)) return -1;
  ObjectState* o = context->setup.objects[slot];
  for (uint32_t i = 0; i < 6; ++i) {
    mat_set(o->stiffness, i, i, stiffness[i]);
    mat_set(o->damping, i, i, damping[i]);
  }
  finish_attach(context, slot, false, type == 5);
  return 0;
}

// Writes six floats per object, so wrenches needs room for 6 * object_count values. Command type 3
// may attach objects but is refused here.
int get_force(SarvContext* context, float* wrenches) {
  if (wrenches == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  const int type = command_type_of(context);
  if (type != 4 && type != 5) {
    set_error(context, kWrongCommandMode);
    return -1;
  }
  if (get_position(context, context->setup.scratch_pose.data()) != 0) return -1;
  if (get_speed(context, context->setup.scratch_twist.data()) != 0) return -1;
  int count;
  int pending = 0;
  {
    std::lock_guard lock(context->mutex);
    count = context->setup.object_count;
  }
  // Counts objects that still have pending gains and also lie within tolerance. The upload waits
  // for all of them: with two objects and one out of tolerance the count is 1 of 2 and nothing is
  // sent.
  for (int i = 0; i < count; ++i) {
    if (context->setup.objects[i]->gains_pending != 0 && vo_within_tolerance(context, i) == 0) ++pending;
  }
  if (pending == count) {
    // A read-back that times out keeps the gains pending; the wrench below
    // still comes from the library's gains.
    if (upload_vo_gains(context) == 0) {
      for (int i = 0; i < count; ++i) context->setup.objects[i]->gains_pending = 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    compute_coupling_wrench(context, i, context->setup.scratch_twist.data() + 6 * i);
    vect6_to_floats_swapped(context->setup.objects[i]->coupling_wrench, wrenches + 6 * i);
  }
  return 0;
}

}  // namespace sarvon
