// 6-D twists and wrenches, the spatial spring and the stiffness pair of the
// arm library's math.
//
// A twist keeps the translational velocity on top (rows 0..2) and the angular
// velocity below (rows 3..5). A wrench keeps the moment on top and the force
// below; the _swapped conversions exchange the halves so that the interface
// order (force, then moment) stays outside.
#pragma once

#include <cstdint>
#include <cstdio>

#include "math/geometry.h"
#include "math/matrix.h"
#include "math/signal.h"

namespace sarvon {

struct Vect6 {
  Matrix* matrix = nullptr;  // 6 x 1
  double* top = nullptr;     // rows 0..2 of matrix
  double* bottom = nullptr;  // rows 3..5 of matrix

  Vect6() = default;
  Vect6(const Vect6&) = delete;
  Vect6& operator=(const Vect6&) = delete;
};

Vect6* vect6_create();  // zero
void vect6_free(Vect6* a);
Vect6* vect6_from_floats(Vect6* a, const float values[6]);          // top, bottom
Vect6* vect6_from_floats_swapped(Vect6* a, const float values[6]);  // bottom, top
float* vect6_to_floats(const Vect6* a, float values[6]);
float* vect6_to_floats_swapped(const Vect6* a, float values[6]);
Vect6* vect6_from_doubles(Vect6* a, const double values[6]);
Vect6* vect6_from_doubles_swapped(Vect6* a, const double values[6]);
double* vect6_to_doubles(const Vect6* a, double values[6]);
double* vect6_to_doubles_swapped(const Vect6* a, double values[6]);
Vect6* vect6_set_top(Vect6* a, const double values[3]);
Vect6* vect6_set_bottom(Vect6* a, const double values[3]);
Vect6* vect6_copy(const Vect6* a, Vect6* o);

// Both halves rotated by d's quaternion.
Vect6* vect6_rotate(const Vect6* a, const Depl* d, Vect6* o);
// o.bottom = a.bottom; o.top = a.bottom x p + a.top.
Vect6* vect6_shift(const Vect6* a, const Vect3* p, Vect6* o);
// Shift by d's translation, then both halves rotated by d's inverse rotation.
Vect6* vect6_to_frame(const Vect6* a, const Depl* d, Vect6* o);
Vect6* vect6_add(const Vect6* a, const Vect6* b, Vect6* o);
Vect6* vect6_sub(const Vect6* a, const Vect6* b, Vect6* o);
Vect6* vect6_scale(double s, const Vect6* a, Vect6* o);
// o = M.a for a 6x6 M.
Vect6* vect6_mat_mul(const Vect6* a, const Matrix* m, Vect6* o);
// o = swap(Mt.swap(a)).
Vect6* vect6_transform_wrench(const Vect6* a, const Matrix* m, Vect6* o);
// o (6x1) = M.swap(a).
Matrix* vect6_mul_swapped(const Vect6* a, const Matrix* m, Matrix* o);
// a.bottom . b.top + a.top . b.bottom; NaN for a null argument.
double vect6_reciprocal_product(const Vect6* a, const Vect6* b);
Vect6* vect6_swap(const Vect6* a, Vect6* o);
Vect6* vect6_neg(const Vect6* a, Vect6* o);
Vect6* vect6_abs(const Vect6* a, Vect6* o);
// Each a_i lowered to hi_i when above, raised to lo_i when below (in place).
Vect6* vect6_clamp_each(Vect6* a, const Vect6* hi, const Vect6* lo);
// Scales the top by r_t and the bottom by r_r, each the largest of 1 and
// a_i/hi_i, a_i/lo_i over its half; an element beyond a zero limit becomes 0.
// 1 when either ratio exceeded 1, else 0; -1 for a null argument.
int vect6_normalize_ratio(Vect6* a, const Vect6* hi, const Vect6* lo);
// Screw motion of the twist xi = (v, w) over theta as a displacement: when
// |w| < 1e-7 the identity rotation and theta v, else as mat_twist_exp.
Depl* vect6_exp(const Vect6* xi, double theta, Depl* d);
// " v_trans : " top, " v_rot : " bottom; " Forces : " bottom, " Moments : " top.
void vect6_print(const Vect6* a, std::FILE* out = stdout);
void vect6_print_wrench(const Vect6* a, std::FILE* out = stdout);
// Error twist between A and B (t_A - t_B, quat_error(q_A, q_B)) divided by
// the filter's period, passed through the 6-channel filter, rotated by the
// inverse of A's rotation and mapped through A's twist adjoint.
Vect6* vect6_filtered_error(const Depl* a, const Depl* b, TsigFilter* filter, Vect6* o);

// Spring wrench of a displacement e = (t, q) under the 6x6 stiffness k, not
// negated: o.top and o.bottom as the co-stiffness formulas give them. The
// spring's own wrench is (moment, force) = -(top, bottom).
Vect6* spring_wrench(const Matrix* k, const Depl* e, Vect6* o);
// The same for a displacement given as a 4x4 homogeneous matrix h; the
// top goes to out->first, the bottom to out->second.
Vect3Pair* mat_spring_wrench_homog(const Matrix* k, const Matrix* h, Vect3Pair* out);

// Spring between frames: W = -spring_wrench(K, (D2 o D3) o D0), moved by D0.
struct SpatialSpring {
  Depl* d0 = nullptr;
  Depl* d1 = nullptr;
  Depl* d2 = nullptr;  // D1^-1
  Depl* d3 = nullptr;
  Matrix* k = nullptr;  // 6x6 stiffness
  Vect6* w = nullptr;
  Vect6* w_out = nullptr;
  int32_t computed = 0;  // 0 = stale
  Depl* e1 = nullptr;
  Depl* e2 = nullptr;
  Matrix* adjoint = nullptr;  // 6x6 scratch

  SpatialSpring() = default;
  SpatialSpring(const SpatialSpring&) = delete;
  SpatialSpring& operator=(const SpatialSpring&) = delete;
};

SpatialSpring* spring_create();
void spring_free(SpatialSpring* s);
// Each setter clears the computed flag; -1 for a null or misshapen argument.
int spring_set_stiffness(SpatialSpring* s, const Matrix* k);
int spring_set_d0(SpatialSpring* s, const Depl* d);
int spring_set_d1(SpatialSpring* s, const Depl* d);  // D1 = d, D2 = d^-1
int spring_set_all(SpatialSpring* s, const Matrix* k, const Depl* d0, const Depl* d1);
int spring_set_d3(SpatialSpring* s, const Depl* d);
// Recomputes when stale; returns W_out (moment on top, force below), owned
// by the spring.
const Vect6* spring_get_wrench(SpatialSpring* s);

struct StiffnessPair {
  Depl* d0 = nullptr;
  Depl* d1 = nullptr;
  Depl* d2 = nullptr;
  Matrix* k1 = nullptr;
  Matrix* k2 = nullptr;
  Matrix* k1_moved = nullptr;  // Jt K1 J, J = wrench adjoint inverse of D0
  Matrix* k2_moved = nullptr;  // the same with D1
  Matrix* kc = nullptr;
  int32_t computed = 0;
  Matrix* scratch1 = nullptr;  // 6x6
  Matrix* scratch2 = nullptr;  // 6x6

  StiffnessPair() = default;
  StiffnessPair(const StiffnessPair&) = delete;
  StiffnessPair& operator=(const StiffnessPair&) = delete;
};

StiffnessPair* stiffness_pair_create();
void stiffness_pair_free(StiffnessPair* p);
int stiffness_pair_set_k1(StiffnessPair* p, const Matrix* k1);
int stiffness_pair_set_k2(StiffnessPair* p, const Matrix* k2);
int stiffness_pair_set_d0(StiffnessPair* p, const Depl* d0);
int stiffness_pair_set_d1(StiffnessPair* p, const Depl* d1);
int stiffness_pair_set_all(StiffnessPair* p, const Matrix* k1, const Matrix* k2, const Depl* d0, const Depl* d1);
int stiffness_pair_set_d2(StiffnessPair* p, const Depl* d2);
// Kc = 1/2 (K1' + Tt K2' T), T = wrench adjoint of D2; owned by the pair.
const Matrix* stiffness_pair_get_kc(StiffnessPair* p);

}  // namespace sarvon
