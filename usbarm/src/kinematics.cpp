/*
 * Turns joint angles into a tool position, taken as the midpoint between the two arm ends. Both
 * functions build an Arms from q[0] to q[5] and share its sines, cosines and reaches. The second
 * also derives an orientation from the line joining the ends, applying q[6] last.
 */
#include "kinematics.h"

#include <cmath>

namespace {

constexpr double p = 0.7853981625;  // pi / 4 as the device firmware uses it
constexpr double L = 160.0;
constexpr double e = 12.5;

struct Arms {
  double a, b, c, d, r1, r2, c2, s2, c5, s5;
  explicit Arms(const double* q)
      : a(q[3] + p),
        b(q[4] + p),
        c(q[0] + p),
        d(q[1] + p),
        r1(L * std::sin(c) - e + L * std::cos(d)),
        r2(L * std::sin(a) - e + L * std::cos(b)),
        c2(std::cos(q[2])),
        s2(std::sin(q[2])),
        c5(std::cos(q[5])),
        s5(std::sin(q[5])) {}
};

}  // namespace

int forwardKinematics_m3x(const double* q, double* task) {
  constexpr double w = 45.0;
  task[6] = 0.0;
  task[7] = 0.0;
  // With all angles zero, r1 and r2 are both about 213.8 and the w terms cancel, giving a position
  // near (213.8, 0, 0).
  const Arms m(q);
  task[0] = m.r2 * m.c5 * 0.5 + m.s5 * w * 0.5 + m.r1 * m.c2 * 0.5 - m.s2 * w * 0.5;
  task[1] = std::sin(m.b) * L * 0.5 - std::cos(m.a) * L * 0.5 - std::cos(m.c) * L * 0.5 + std::sin(m.d) * L * 0.5;
  task[2] = m.c5 * w * 0.5 - m.s5 * m.r2 * 0.5 - m.s2 * m.r1 * 0.5 - m.c2 * w * 0.5;
  return 1;
}

int forwardKinematics_m3x_lantern(const double* q, double* task) {
  constexpr double h = 59.0;
  const Arms m(q);
  const double c2 = m.c2, s2 = m.s2, c5 = m.c5, s5 = m.s5, r1 = m.r1, r2 = m.r2;
  // Same midpoint as the first model, with -h in place of w.
  task[0] = -h * s5 * 0.5 + r2 * c5 * 0.5 + r1 * c2 * 0.5 + h * s2 * 0.5;
  task[1] = L * std::sin(m.b) * 0.5 - L * std::cos(m.a) * 0.5 - L * std::cos(m.c) * 0.5 + L * std::sin(m.d) * 0.5;
  task[2] = -h * c5 * 0.5 - s5 * r2 * 0.5 - s2 * r1 * 0.5 + h * c2 * 0.5;

  // The vector between the two arm end points.
  const double X = h * s2 + r1 * c2 - r2 * c5 + h * s5;
  const double Y = L * std::sin(m.d) - L * std::cos(m.c) + L * std::cos(m.a) - L * std::sin(m.b);
  // The 135.0 offset enters only this difference, not the position in task[2].
  const double Z = h * c2 - (s2 * r1 + 135.0) + s5 * r2 + h * c5;
  const double n = 1.0 / std::sqrt(Y * Y + X * X + Z * Z);

  const double cb = std::cos(m.b), sb = std::sin(m.b), u = n * c5, v = n * s5;
  const double t = v * Z - u * X;
  // A, B and C are the unit vector's components in turned axes, so their squares sum to 1.
  const double A = t * cb - n * sb * Y;
  const double B = -t * sb - n * cb * Y;
  // g and k1 act as cosine and sine of one angle (g*g + k1*k1 = 1), as g2 and C*j do below.
  const double g = 1.0 / std::sqrt(A * A * (1.0 / (B * B)) + 1.0);
  const double k1 = (1.0 / B) * A * g;
  const double C = -v * X - u * Z;
  const double g2 = 1.0 / std::sqrt(C * C * (1.0 / (B * B)) / (A * A * (1.0 / (B * B)) + 1.0) + 1.0);
  const double mm = (1.0 / B) * g, j = g2 * mm;

  const double R1 = k1 * (sb * c5) + g * (cb * c5);
  const double R2 = k1 * (cb * c5) - (sb * c5) * g;
  const double R3 = g2 * s5 - C * R2 * j;
  const double R4 = g * sb - A * cb * mm;
  const double R5 = A * sb * mm + g * cb;
  const double R6 = (g2 * g) * (R5 * C * (1.0 / B));
  const double R7 = -(s5 * cb) * g - (sb * s5) * k1;
  const double R8 = (sb * s5) * g - (s5 * cb) * k1;
  const double R9 = g2 * c5 - R8 * C * j;

  // q[6] mixes only the outer two values of each row of three, so task[4], task[7] and task[10]
  // don't depend on it.
  const double cr = std::cos(q[6]), sr = std::sin(q[6]);
  task[3] = cr * R1 - sr * R3;
  task[4] = C * s5 * j + g2 * R2;
  task[5] = R3 * cr + sr * R1;
  task[6] = R6 * sr + R4 * cr;
  task[7] = R5 * g2;
  task[8] = R4 * sr - R6 * cr;
  task[9] = R7 * cr - R9 * sr;
  task[10] = C * c5 * j + R8 * g2;
  task[11] = R7 * sr + R9 * cr;
  return 1;
}
