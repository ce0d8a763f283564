/*
 * Builds and frees the per-object working records, runs the speed-factor filter and decides
 * whether a commanded pose or twist carries too much kinetic energy. create_object_states
 * allocates the geometry once, so the limiters reuse those buffers as scratch and one record
 * cannot serve two calls at the same time. compute_energy_references must run before a limiter is
 * used, because both references start at 0. Each limiter takes its speed factor from the filtered
 * value on its first sample and keeps it until rearm_limiters. The context mutex guards the state
 * shared with SYNC.
 */
#include "context/object_state.h"

#include <cmath>
#include <cstring>

namespace sarvon {
namespace {

// Atomic, since the clock can be replaced from one thread while a limiter reads it on another.
std::atomic<LimiterClock> limiter_clock{get_time_us};

uint64_t now_us() { return limiter_clock.load()(); }

// Takes partly built records too: make_object leaves null in the fields it did not reach. A
// pointer field added to ObjectState must join one of these lists as well as those of make_object,
// or it leaks.
void free_object(ObjectState* o) {
  if (o == nullptr) return;
  for (Depl* d :
       {o->catch_frame, o->measured, o->measured_inverse, o->target, o->target_inverse, o->target_catch, o->scratch,
        o->offset, o->last_accepted, o->composed, o->input_pose, o->reference, o->relative_pose}) {
    depl_free(d);
  }
  for (Matrix* m : {o->target_adjoint, o->inverse_adjoint, o->measured_inverse_adjoint, o->stiffness, o->damping,
                    o->third_gain, o->inertia, o->target_adjoint_inverse}) {
    mat_free(m);
  }
  for (Vect6* v : {o->input, o->rotated, o->transformed, o->output, o->velocity, o->reference_twist, o->relative_twist,
                   o->transformed_twist, o->damping_wrench, o->wrench_sum, o->coupling_wrench}) {
    vect6_free(v);
  }
  for (Vect3* v : {o->linear, o->angular, o->drift, o->translational_limit, o->rotational_limit, o->translation_error,
                   o->rotation_error}) {
    vect3_free(v);
  }
  quat_free(o->rate);
  spring_free(o->spring);
  delete o;
}

// Allocates through pointers to the fields. Once one allocation fails, the short-circuit on ok
// skips the rest, which keep their null defaults, and free_object releases what was made. The
// result is a complete record or null.
ObjectState* make_object() {
  auto* o = new (std::nothrow) ObjectState;
  if (o == nullptr) return nullptr;
  Depl** displacements[] = {&o->catch_frame,    &o->measured,     &o->measured_inverse, &o->target,
                            &o->target_inverse, &o->target_catch, &o->scratch,          &o->offset,
                            &o->last_accepted,  &o->composed,     &o->input_pose,       &o->reference,
                            &o->relative_pose};
  bool ok = true;
  for (Depl** d : displacements) ok = ok && (*d = depl_create()) != nullptr;
  Matrix** sixes[] = {&o->target_adjoint, &o->inverse_adjoint, &o->measured_inverse_adjoint, &o->stiffness,
                      &o->damping,        &o->third_gain,      &o->target_adjoint_inverse};
  for (Matrix** m : sixes) ok = ok && (*m = mat_create(6, 6)) != nullptr;
  ok = ok && (o->inertia = mat_create(3, 3)) != nullptr;
  Vect6** vectors[] = {&o->input,          &o->rotated,         &o->transformed,    &o->output,
                       &o->velocity,       &o->reference_twist, &o->relative_twist, &o->transformed_twist,
                       &o->damping_wrench, &o->wrench_sum,      &o->coupling_wrench};
  for (Vect6** v : vectors) ok = ok && (*v = vect6_create()) != nullptr;
  Vect3** threes[] = {&o->linear,           &o->angular,           &o->drift,         &o->translational_limit,
                      &o->rotational_limit, &o->translation_error, &o->rotation_error};
  for (Vect3** v : threes) ok = ok && (*v = vect3_create()) != nullptr;
  ok = ok && (o->rate = quat_create()) != nullptr;
  ok = ok && (o->spring = spring_create()) != nullptr;
  if (!ok) {
    free_object(o);
    return nullptr;
  }
  // Only the diagonal is written, about 0.109 on each axis, so the speed limiter's rotational
  // energy is the same whichever axis the object turns about.
  for (uint32_t i = 0; i < 3; ++i) mat_set(o->inertia, i, i, kLimiterInertia);
  // Only the position limiter tolerates drift. The two speed limits keep an allowed drift of 0,
  // which limit_speed_energy does not read.
  o->position_translation.allowed_drift = kTranslationDrift;
  o->position_rotation.allowed_drift = kRotationDrift;
  return o;
}

// Resets everything but the allowed drift, which is a setting and not a state. Losing it would
// leave 0, and the position limiter would then refuse at the first drift above zero.
void clear_limit(MotionLimit& limit) {
  const double drift = limit.allowed_drift;
  limit = MotionLimit{};
  limit.allowed_drift = drift;
}

}  // namespace

void set_limiter_clock(LimiterClock clock) { limiter_clock = clock == nullptr ? get_time_us : clock; }

// All or nothing: if a later record fails, the earlier ones are released through
// destroy_object_states, which also drops the speed filter.
bool create_object_states(SarvContext* context) {
  for (ObjectState*& o : context->setup.objects) {
    o = make_object();
    if (o == nullptr) {
      destroy_object_states(context);
      return false;
    }
  }
  return true;
}

// Each pointer is nulled after its release, so the limiters' setup and SYNC's filter step see that
// nothing is there, and speed_filter_off stops sync_task from stepping. It takes no lock itself.
void destroy_object_states(SarvContext* context) {
  for (ObjectState*& o : context->setup.objects) {
    free_object(o);
    o = nullptr;
  }
  TSIG_detruire_filtre_1er_ordre(context->sync.speed_filter);
  context->sync.speed_filter = nullptr;
  mat_free(context->sync.speed_filter_input);
  mat_free(context->sync.speed_filter_output);
  context->sync.speed_filter_input = context->sync.speed_filter_output = nullptr;
  context->sync.speed_filter_off = 1;
}

// Builds the new filter completely before touching the context, so a failed allocation returns
// false with the previous filter still in use.
bool setup_speed_factor_filter(SarvContext* context) {
  Matrix* cutoff = mat_create(1, 1);
  if (cutoff == nullptr) return false;
  mat_set(cutoff, 0, 0, context->sync.speed_factor_cutoff);
  TsigFilter* filter = TSIG_creer_filtre_1er_ordre(cutoff, 1.0 / 1024.0);
  mat_free(cutoff);
  Matrix* input = mat_create(1, 1);
  Matrix* output = mat_create(1, 1);
  if (filter == nullptr || input == nullptr || output == nullptr) {
    TSIG_detruire_filtre_1er_ordre(filter);
    mat_free(input);
    mat_free(output);
    return false;
  }
  // The swap is made under the mutex because SYNC steps the filter under it, and must not meet a
  // freed filter or a mix of old and new matrices.
  std::lock_guard lock(context->mutex);
  // Filter, input, output and filtered value all start at the present target, so the factor begins
  // there instead of climbing from 0.
  context->sync.speed_factor_filtered = context->settings.speed_factor_target;
  mat_set(input, 0, 0, context->settings.speed_factor_target);
  mat_set(output, 0, 0, context->settings.speed_factor_target);
  TSIG_init_filtre_1er_ordre(filter, input);
  TSIG_detruire_filtre_1er_ordre(context->sync.speed_filter);
  mat_free(context->sync.speed_filter_input);
  mat_free(context->sync.speed_filter_output);
  context->sync.speed_filter = filter;
  context->sync.speed_filter_input = input;
  context->sync.speed_filter_output = output;
  context->sync.speed_filter_off = 0;
  return true;
}

void send_filtered_speed_factor(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  context->out.speed_factor = static_cast<float>(context->sync.speed_factor_filtered);
  request_send(context, 4);
}

void step_speed_factor_filter(SarvContext* context) {
  // SYNC holds the context mutex; the filters' own lock is taken inside.
  SyncRecord& sync = context->sync;
  if (sync.speed_filter == nullptr) return;
  mat_set(sync.speed_filter_input, 0, 0, context->settings.speed_factor_target);
  // When the filter reports a failure, the last filtered value is kept.
  if (TSIG_filtrer_1er_ordre(sync.speed_filter, sync.speed_filter_input, sync.speed_filter_output) == 0) {
    sync.speed_factor_filtered = mat_get(sync.speed_filter_output, 0, 0);
  }
}

// Call again after a change of the speed limits or the energy constant, as the limiters compare
// with these stored results. Until the first call the references are 0 and a peak above 0 counts
// as an excess.
void compute_energy_references(SarvContext* context) {
  std::lock_guard lock(context->mutex);
  for (ObjectState* o : context->setup.objects) {
    if (o == nullptr) continue;
    o->translational_reference =
        translational_energy_reference(context->setup.energy_constant, context->setup.translational_speed_limit);
    o->rotational_reference = rotational_energy_reference(context->setup.rotational_speed_limit);
    vect3_set(o->translational_limit, context->setup.translational_speed_limit, 0, 0);
    vect3_set(o->rotational_limit, context->setup.rotational_speed_limit, 0, 0);
  }
}

// Takes no lock; SYNC reaches it with the mutex held. Setting the first flags makes each limiter
// use its next sample as a new start and read the speed factor again, so a changed factor takes
// effect here and not in mid-motion.
void rearm_limiters(SarvContext* context) {
  for (ObjectState* o : context->setup.objects) {
    if (o == nullptr) continue;
    o->position_first = 1;
    o->speed_first = 1;
    for (MotionLimit* limit :
         {&o->position_translation, &o->position_rotation, &o->speed_translation, &o->speed_rotation}) {
      clear_limit(*limit);
    }
  }
}

void on_rearm_limiters(SarvContext* context) { rearm_limiters(context); }

namespace {

// Excess handling of one motion kind of the position limiter; true to refuse.
bool position_excess(SarvContext* context, MotionLimit& limit, double reference, double drift_value,
                     const char* explosion, const char* excess, const Vect3* shown, const char* recovery) {
  if (!(limit.track.peak <= reference)) {  // a NaN peak counts as an excess
    if (!std::isfinite(limit.track.peak)) {
      if (limit.excess == 0) write_diagnostic(context, "%s", explosion);
      limit.excess = 1;
      return true;
    }
    // Energy above the reference is not refused at once: the motion may go on until it has drifted
    // further than allowed from where the excess began. With 5 mm allowed and a factor of 1,
    // accepted steps of 2 mm give drifts of 2 and 4 mm, and the third, at 6 mm, is refused.
    limit.last_drift = drift_value;
    if (drift_value > limit.allowed_drift) {
      // The flag limits the messages to one for each excess, though the refusal is repeated on
      // every sample.
      if (limit.excess == 0) {
        write_diagnostic(context, "%s", excess);
        write_diagnostic(context, "=> %lf, %lf %lf\n", shown->x, shown->y, shown->z);
      }
      limit.excess = 1;
      return true;
    }
    return false;
  }
  // The energy is back under the reference: the drift origin is given up, so the next excess takes
  // a new one. The recovery message appears only if a refusal was announced.
  if (limit.reference_taken != 0) {
    if (limit.excess != 0) write_diagnostic(context, "%s", recovery);
    limit.excess = 0;
    limit.reference_taken = 0;
  }
  return false;
}

}  // namespace

// Estimates speed from the change since the last accepted pose, after composing the input with the
// offset. The translational and rotational energies are judged separately, and either can refuse
// the pose.
int limit_position_energy(SarvContext* context, int object, const float pose[7]) {
  ObjectState* o = context->setup.objects[object];
  depl_from_floats(o->input_pose, pose);
  depl_compose(o->input_pose, o->offset, o->composed);
  const uint64_t now = now_us();
  // A first sample has no predecessor to give a speed, so it only sets the starting pose, time and
  // speed factor.
  if (o->position_first != 0) {
    depl_copy(o->composed, o->last_accepted);
    o->position_speed_factor = context->sync.speed_factor_filtered;
    o->position_first = 0;
    o->last_time = o->current_time = now;
    return 0;
  }
  o->current_time = now;
  // Seconds since the last accepted sample; no new estimate without time.
  const double dt = (static_cast<double>(now) - static_cast<double>(o->last_time)) / 1e6;
  // Both times become doubles before the subtraction, so a clock that steps back gives a negative
  // dt and not a huge unsigned one. This test also keeps the divisions below away from zero.
  if (!(dt > 0)) {
    depl_copy(o->composed, o->last_accepted);
    return 0;
  }
  const double factor = o->position_speed_factor;
  vect3_sub(o->composed->t, o->last_accepted->t, o->linear);
  // Dividing by the factor takes the scaling out of the speed. A move of 4 mm in 1 ms with a
  // factor of 2 counts as 2 m/s, not 4.
  vect3_scale(1.0 / (dt * factor), o->linear, o->linear);
  const Quaternion* qn = o->composed->q;
  const Quaternion* qp = o->last_accepted->q;
  // The rate is the plain difference of the quaternion components over dt; quat_small_rotation
  // then turns it into an angular velocity using the measured orientation.
  quat_set(o->rate, (qn->v->x - qp->v->x) / dt, (qn->v->y - qp->v->y) / dt, (qn->v->z - qp->v->z) / dt,
           (qn->w - qp->w) / dt);
  quat_small_rotation(o->measured->q, o->rate, o->angular);

  // Translation.
  const double linear_norm = vect3_norm(o->linear);
  update_peak(o->position_translation.track, 0.5 * context->setup.energy_constant * linear_norm * linear_norm);
  double translation_drift = 0;
  // A peak that is not finite takes no drift origin; position_excess refuses it whatever the
  // drift.
  if (o->translational_reference < o->position_translation.track.peak &&
      std::isfinite(o->position_translation.track.peak)) {
    // The origin is the last accepted position before the excess and stays fixed while the excess
    // lasts. Moving it on with each sample would let small steps add up to any distance.
    if (o->position_translation.reference_taken == 0) {
      vect3_copy(o->last_accepted->t, o->reference->t);
      o->position_translation.reference_taken = 1;
    }
    vect3_sub(o->composed->t, o->reference->t, o->drift);
    translation_drift = vect3_norm(o->drift) / factor;
  }
  const bool refuse_translation =
      position_excess(context, o->position_translation, o->translational_reference, translation_drift,
                      "---- depassement Ec (position en translation): explosion numerique ----\n",
                      "---- depassement Ec (position en translation) ----\n", o->linear,
                      "---- fin de depassement Ec (position en translation) ----\n");

  // Rotation (identity inertia).
  update_peak(o->position_rotation.track, 0.5 * vect3_dot(o->angular, o->angular));
  double rotation_drift = 0;
  if (o->rotational_reference < o->position_rotation.track.peak && std::isfinite(o->position_rotation.track.peak)) {
    if (o->position_rotation.reference_taken == 0) {
      quat_copy(o->last_accepted->q, o->reference->q);
      o->position_rotation.reference_taken = 1;
    }
    // The speed factor does not scale rotation, so this angle error is compared with the allowed
    // pi / 8 as it is.
    quat_error(o->reference->q, o->composed->q, o->drift);
    rotation_drift = vect3_norm(o->drift);
  }
  const bool refuse_rotation = position_excess(context, o->position_rotation, o->rotational_reference, rotation_drift,
                                               "---- depassement Ec (position en rotation): explosion numerique ----\n",
                                               "---- depassement Ec (rotation) ----\n", o->angular,
                                               "---- fin de depassement Ec (position en rotation) ----\n");

  // Both verdicts are computed before this test, so the rotation's peak and messages stay current
  // even when the translation refuses. A refusal leaves the accepted pose and its time alone, and
  // the next speed is measured over the whole interval since then.
  if (refuse_translation || refuse_rotation) return -1;
  depl_copy(o->composed, o->last_accepted);
  o->last_time = now;
  return 0;
}

// Judges the commanded twist directly, without a time step. The target pose, its inverse and the
// catch frame must be up to date in the record, as they carry the twist to the catch point.
int limit_speed_energy(SarvContext* context, int object, const float twist[6]) {
  ObjectState* o = context->setup.objects[object];
  if (o->speed_first != 0) {
    o->speed_speed_factor = context->sync.speed_factor_filtered;
    o->speed_first = 0;
    return 0;
  }
  // A copy of the twist: what is sent stays as it was.
  float scaled[6];
  std::memcpy(scaled, twist, sizeof(scaled));
  // Only the first three values, the translational ones, are divided by the factor.
  for (int i = 0; i < 3; ++i) scaled[i] = static_cast<float>(scaled[i] / o->speed_speed_factor);
  vect6_from_floats(o->velocity, scaled);
  depl_compose(o->target, o->catch_frame, o->target_catch);
  // Three steps: the twist is turned by the inverse target, moved to the catch frame, then turned
  // back by the target composed with the catch frame. velocity is both the first input and the
  // last output, which works because rotated and transformed hold the values between.
  vect6_rotate(o->velocity, o->target_inverse, o->rotated);
  vect6_to_frame(o->rotated, o->catch_frame, o->transformed);
  vect6_rotate(o->transformed, o->target_catch, o->velocity);
  vect3_from_doubles(o->linear, o->velocity->top);
  vect3_from_doubles(o->angular, o->velocity->bottom);

  bool refuse = false;
  const double v2 = vect3_dot(o->linear, o->linear);
  MotionLimit& translation = o->speed_translation;
  // A speed of 1 m/s with the default mass of 0.814 enters the track as 0.407.
  update_peak(translation.track, 0.5 * o->mass * v2);
  // Unlike the position limiter this one has no drift allowance: a peak above the reference
  // refuses at once. reference_taken only keeps the message from being repeated until the peak
  // falls back.
  if (o->translational_reference < translation.track.peak) {
    if (translation.reference_taken == 0) {
      write_diagnostic(context, "---- depassement Ec (vitesse de translation) ----\n");
      write_diagnostic(context, "=> %.3f, %.3f %.3f | %.3f/%.3f\n", o->linear->x, o->linear->y, o->linear->z,
                       translation.track.peak, o->translational_reference);
    }
    translation.excess = translation.reference_taken = 1;
    refuse = true;
  } else if (translation.excess != 0) {
    write_diagnostic(context, "---- fin de depassement Ec (vitesse de translation) ----\n");
    translation.excess = translation.reference_taken = 0;
  }

  double inertia_omega[3];
  const double omega[3] = {o->angular->x, o->angular->y, o->angular->z};
  mat_mul_vector(o->inertia, omega, inertia_omega);
  MotionLimit& rotation = o->speed_rotation;
  // Half of omega times inertia times omega; 2 rad/s about one axis gives about 0.218.
  update_peak(rotation.track,
              0.5 * (omega[0] * inertia_omega[0] + omega[1] * inertia_omega[1] + omega[2] * inertia_omega[2]));
  if (o->rotational_reference < rotation.track.peak) {
    if (rotation.reference_taken == 0) {
      write_diagnostic(context, "---- depassement Ec (vitesse de rotation) ----\n");
      write_diagnostic(context, "=> %lf, %lf %lf\n", omega[0], omega[1], omega[2]);
    }
    rotation.excess = rotation.reference_taken = 1;
    refuse = true;
  } else if (rotation.excess != 0) {
    write_diagnostic(context, "---- fin de depassement Ec (vitesse de rotation) ----\n");
    rotation.excess = rotation.reference_taken = 0;
  }
  return refuse ? -1 : 0;
}

}  // namespace sarvon
