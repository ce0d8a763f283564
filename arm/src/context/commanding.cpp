/*
 * Checks command values and moves power, speed factor and command type between the application and
 * the context. Setters refuse bad input before they take the context's mutex. Power and command
 * type are then marked for sending, while the speed factor is just stored as a target. Reading the
 * command type blocks on a reply from the controller. The remaining functions are arithmetic that
 * touches no context.
 */
#include "context/commanding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace sarvon {

bool all_finite(const float* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

bool is_unit_quaternion(const float* q) {
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(q[i])) return false;
  }
  const float squares = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  return std::fabs(std::sqrt(squares) - 1.0f) < kUnitQuaternionTolerance;
}

int32_t restore_countdown(float time_step) {
  // A step of 0.1 gives 100 calls; a step of 20 gives floor(0.5) = 0.
  const float calls = std::floor(10.0f / time_step);
  if (std::isnan(calls) || calls <= 0.0f) return 0;
  // The int maximum becomes 2147483648 as a float, so this test catches what the cast below could
  // not hold. A step of 0 divides to infinity and ends here too.
  if (calls >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(calls);
}

namespace {

int sign(double value) { return (value > 0) - (value < 0); }

}  // namespace

// From a fresh track, energies 1, 3, 2, 1, 2 give peaks 1, 3, 3, 3, 2: the fall keeps the peak at
// 3, and the turn upwards restarts it from the energy before.
void update_peak(EnergyTrack& track, double energy) {
  track.previous_energy = track.energy;
  track.previous_difference = track.difference;
  track.energy = energy;
  track.difference = energy - track.previous_energy;
  // An unchanged energy leaves s at 0, which brings the peak down to the current energy.
  int s = 0;
  if (track.difference != 0 && track.previous_difference != 0) {
    s = sign(track.previous_difference) * sign(track.difference);
  } else if (track.previous_difference == 0 && track.difference != 0) {
    s = sign(track.difference);
  }
  track.previous_peak = track.peak;
  track.peak = std::max(energy, s == 1 ? track.previous_peak : track.previous_energy);
}

double translational_energy_reference(double mass, double speed_limit) {
  return 0.5 * mass * speed_limit * speed_limit;
}

double rotational_energy_reference(double speed_limit) { return 0.5 * speed_limit * speed_limit; }

int set_power_on(SarvContext* context, int value) {
  if (value != 0 && value != 1) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  std::lock_guard lock(context->mutex);
  context->out.power_on = static_cast<char>(value);
  request_send(context, 25);
  return 0;
}

int set_speed_factor(SarvContext* context, float factor) {
  if (!std::isfinite(factor) || factor <= 0.0f) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  std::lock_guard lock(context->mutex);
  context->settings.speed_factor_target = factor;
  return 0;
}

int get_speed_factor(SarvContext* context, float* factor) {
  if (factor == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  std::lock_guard lock(context->mutex);
  *factor = static_cast<float>(context->settings.speed_factor_target);
  return 0;
}

int set_command_type(SarvContext* context, int api_value) {
  int wire;
  switch (api_value) {
    case 0: wire = 0; break;
    case 3: wire = 4; break;
    case 4: wire = 9; break;
    case 5: wire = 10; break;
    case 1: set_error(context, kControlModeNotSupported); return -1;
    default: set_error(context, kIncorrectValue); return -1;
  }
  {
    std::lock_guard lock(context->mutex);
    context->out.command_type = static_cast<char>(wire);
    request_send(context, 24);
  }
  // The mutex is free during this pause, so the request can go out before the settings change.
  // They keep the API value, not the wire value.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::lock_guard lock(context->mutex);
  context->settings.command_type_set = 1;
  context->settings.command_type = api_value;
  return 0;
}

int get_command_type(SarvContext* context, int* api_value) {
  if (api_value == nullptr) {
    set_error(context, kIncorrectValue);
    return -1;
  }
  // A wire value outside the three tested below, 7 for instance, is reported as 0.
  int wire = 0;
  if (!read_request(context, 24, [&](const VariableSet& in) { wire = in.command_type; })) return -1;
  *api_value = wire == 4 ? 3 : wire == 9 ? 4 : wire == 10 ? 5 : 0;
  return 0;
}

}  // namespace sarvon
