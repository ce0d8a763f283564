// Commanding helpers that need no geometry: the finite-value and
// unit-quaternion tests, the power switch, the speed factor and the
// power-restore countdown.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace sarvon {

// |norm - 1| below this counts as a unit quaternion: accepts a norm of
// 1.000001, refuses 1.001.
constexpr float kUnitQuaternionTolerance = 1e-5f;

// True when every value is finite.
bool all_finite(const float* values, int count);

// Quaternion as x, y, z, w; the sum of squares is rounded to single
// precision before the root. False for non-finite values.
bool is_unit_quaternion(const float* quaternion);

// Calls a refused limiter waits before the power comes back: floor(10 / time
// step) in single precision, clamped to the int range (0 for a bad step).
int32_t restore_countdown(float time_step);

// Energy bookkeeping of one motion kind of a kinetic-energy limiter.
struct EnergyTrack {
  double energy = 0;
  double previous_energy = 0;
  double difference = 0;
  double previous_difference = 0;
  double peak = 0;
  double previous_peak = 0;
};

// Takes a new energy: the peak follows a rising energy and holds while the
// energy keeps changing in the same direction, otherwise it restarts from the
// energy before.
void update_peak(EnergyTrack& track, double energy);

// Reference energies for the limiters from the speed limits: translational
// 0.5 * mass * v_max^2, rotational 0.5 * w_max^2 (identity inertia).
double translational_energy_reference(double mass, double speed_limit);
double rotational_energy_reference(double speed_limit);

int set_power_on(SarvContext* context, int value);
int set_speed_factor(SarvContext* context, float factor);
int get_speed_factor(SarvContext* context, float* factor);

// API command types 0, 3, 4, 5 travel as 0, 4, 9, 10; 1 is refused (error 18),
// anything else too (error 9).
int set_command_type(SarvContext* context, int api_value);
int get_command_type(SarvContext* context, int* api_value);

}  // namespace sarvon
