// Commanding helpers that need no geometry: the unit-quaternion test, the
// power switch, the speed factor and the power-restore countdown.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace sarvon {

// |norm - 1| below this counts as a unit quaternion: accepts a norm of
// 1.000001, refuses 1.001.
constexpr float kUnitQuaternionTolerance = 1e-5f;

// Quaternion as x, y, z, w; the sum of squares is rounded to single
// precision before the root. False for non-finite values.
bool is_unit_quaternion(const float* quaternion);

// Calls a refused limiter waits before the power comes back: floor(10 / time
// step) in single precision, clamped to the int range (0 for a bad step).
int32_t restore_countdown(float time_step);

int set_power_on(SarvContext* context, int value);
int set_speed_factor(SarvContext* context, float factor);
int get_speed_factor(SarvContext* context, float* factor);

}  // namespace sarvon
