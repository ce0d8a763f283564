// Per-object records of poses, speeds and forces, and the kinetic-energy
// limiters that guard commanded motion.
#pragma once

#include <cstdint>

#include "context/commanding.h"
#include "math/geometry.h"
#include "math/matrix.h"
#include "math/signal.h"
#include "math/spatial.h"

namespace sarvon {

constexpr double kLimiterMass = 0.814;
constexpr double kLimiterInertia = 0.814 * 2 * 0.3352 / 5;  // diagonal of the speed limiter's inertia
constexpr double kTranslationDrift = 0.005;
constexpr double kRotationDrift = 0.39269908169872414;  // pi / 8

// One motion kind (translation or rotation) of a limiter.
struct MotionLimit {
  EnergyTrack track;
  int32_t excess = 0;
  int32_t reference_taken = 0;  // position limiter; the speed limiter's message flag
  double allowed_drift = 0;
  double last_drift = 0;
};

struct ObjectState {
  // Displacements.
  Depl* catch_frame = nullptr;       // C
  Depl* measured = nullptr;          // M
  Depl* measured_inverse = nullptr;  // M^-1
  Depl* target = nullptr;            // T
  Depl* target_inverse = nullptr;    // T^-1
  Depl* target_catch = nullptr;      // T o C
  Depl* scratch = nullptr;
  // 6x6 matrices.
  Matrix* target_adjoint = nullptr;
  Matrix* inverse_adjoint = nullptr;  // of T^-1, or of M^-1 after a force conversion
  Matrix* measured_inverse_adjoint = nullptr;
  Matrix* stiffness = nullptr;
  Matrix* damping = nullptr;
  Matrix* third_gain = nullptr;
  // 6-vectors of the conversions.
  Vect6* input = nullptr;
  Vect6* rotated = nullptr;
  Vect6* transformed = nullptr;
  Vect6* output = nullptr;
  Vect6* velocity = nullptr;

  // Position limiter.
  int32_t position_first = 1;
  double position_speed_factor = 1.0;
  Depl* offset = nullptr;         // O
  Depl* last_accepted = nullptr;  // P
  Depl* composed = nullptr;       // N
  Depl* input_pose = nullptr;
  Depl* reference = nullptr;  // R
  uint64_t last_time = 0;
  uint64_t current_time = 0;
  Quaternion* rate = nullptr;
  Vect3* linear = nullptr;
  Vect3* angular = nullptr;
  Vect3* drift = nullptr;
  MotionLimit position_translation;
  MotionLimit position_rotation;

  // Speed limiter.
  int32_t speed_first = 1;
  double speed_speed_factor = 1.0;
  double mass = kLimiterMass;
  Matrix* inertia = nullptr;
  MotionLimit speed_translation;
  MotionLimit speed_rotation;

  // Energy references and the speed limits as vectors.
  double translational_reference = 0;
  double rotational_reference = 0;
  Vect3* translational_limit = nullptr;
  Vect3* rotational_limit = nullptr;

  // Power restore, one per limiter.
  int32_t position_power_on = 1;
  int32_t position_countdown = 0;
  int32_t speed_power_on = 1;
  int32_t speed_countdown = 0;

  // Virtual-object coupling.
  int32_t gains_pending = 0;
  SpatialSpring* spring = nullptr;
  Depl* relative_pose = nullptr;  // M^-1 o T
  Matrix* target_adjoint_inverse = nullptr;
  Vect6* reference_twist = nullptr;  // stays zero
  Vect6* relative_twist = nullptr;
  Vect6* transformed_twist = nullptr;
  Vect6* damping_wrench = nullptr;
  Vect6* wrench_sum = nullptr;
  Vect6* coupling_wrench = nullptr;
  Vect3* translation_error = nullptr;
  Vect3* rotation_error = nullptr;
};

// Builds both records (identity displacements, zero matrices, limiter
// constants); false when memory runs out (what was made is freed).
bool create_object_states(SarvContext* context);
void destroy_object_states(SarvContext* context);

// Speed factor: the filter at 0.5 Hz stepped at 1024 Hz, primed with the
// target; and the send of the filtered value (caller holds the mutex).
bool setup_speed_factor_filter(SarvContext* context);
void send_filtered_speed_factor(SarvContext* context);

void compute_energy_references(SarvContext* context);
// Arms both limiters again: first-sample flags set, energies, peaks and flags cleared.
void rearm_limiters(SarvContext* context);

// Limiters of object i (caller holds the mutex): 0 accepted, -1 refused.
int limit_position_energy(SarvContext* context, int object, const float pose[7]);
int limit_speed_energy(SarvContext* context, int object, const float twist[6]);

// The limiter clock (microseconds); tests replace it.
using LimiterClock = uint64_t (*)();
void set_limiter_clock(LimiterClock clock);

int set_position(SarvContext* context, const float* poses);
int set_speed(SarvContext* context, const float* twists);
int set_force(SarvContext* context, const float* wrenches);
int set_texture_force(SarvContext* context, const float* wrenches);
int get_position(SarvContext* context, float* poses);
int get_speed(SarvContext* context, float* twists);
int set_catch_frame(SarvContext* context, const float* poses);
int get_catch_frame(SarvContext* context, float* poses);

// Virtual-object coupling. Gains keep the rotational block first; the float
// arrays of the wire (and of get/set) put the translational three first.
void compute_vo_gains(SarvContext* context, float mass, const float inertia[9], int object);
void get_vo_gains(SarvContext* context, float stiffness[6], float damping[6], int object);
void set_vo_gains(SarvContext* context, const float stiffness[6], const float damping[6], int object);
int upload_vo_gains(SarvContext* context);
// 0 when the measured pose is within 2 mm and 0.02 rad of the target.
int vo_within_tolerance(SarvContext* context, int object);
// Wrench on the virtual object (moment on top) in the object's coupling_wrench.
void compute_coupling_wrench(SarvContext* context, int object, const float twist[6]);
int attach_virtual_object(SarvContext* context, float mass, const float* inertia, bool avatar);
int attach_quasi_static_object(SarvContext* context, const float* stiffness, const float* damping);
int get_force(SarvContext* context, float* wrenches);

}  // namespace sarvon
