// Forward kinematics of the two arm models: joint angles in radians to the tool
// position (and, for the second model, the orientation as nine values).
#pragma once

// Writes task[0..2] and sets task[6], task[7] to 0; task[3..5] are left alone. Returns 1.
int forwardKinematics_m3x(const double* q, double* task);
// Writes task[0..11]: the position, then the orientation. Returns 1.
int forwardKinematics_m3x_lantern(const double* q, double* task);

using KinematicsFunction = int (*)(const double* q, double* task);
