// 3-vectors, unit quaternions (vector part, then scalar part) and rigid
// displacements of the arm library's math.
//
// Heap records from create functions (null when memory runs out), released by
// their free functions (null ignored). Operations return their output, which
// may be one of the operands; a null operand gives null and writes nothing.
//
// Interface forms: a pose is 7 values (x, y, z, quaternion x, y, z, w); a
// homogeneous matrix is 16 floats in column order, element (r, c) at 4c + r.
#pragma once

#include <cstdint>
#include <cstdio>

#include "math/matrix.h"

namespace sarvon {

struct Vect3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

struct Quaternion {
  Vect3* v = nullptr;  // vector part
  double w = 1.0;      // scalar part

  Quaternion() = default;
  Quaternion(const Quaternion&) = delete;
  Quaternion& operator=(const Quaternion&) = delete;
};

// Maps p to q.p.q* + t.
struct Depl {
  Vect3* t = nullptr;
  Quaternion* q = nullptr;

  Depl() = default;
  Depl(const Depl&) = delete;
  Depl& operator=(const Depl&) = delete;
};

struct Vect3Pair {
  Vect3* first = nullptr;
  Vect3* second = nullptr;
  int32_t flag = 0;

  Vect3Pair() = default;
  Vect3Pair(const Vect3Pair&) = delete;
  Vect3Pair& operator=(const Vect3Pair&) = delete;
};

// ---- Vect3 ----
Vect3* vect3_create();  // zero
void vect3_free(Vect3* a);
Vect3* vect3_from_floats(Vect3* a, const float values[3]);
Vect3* vect3_from_doubles(Vect3* a, const double values[3]);
float* vect3_to_floats(const Vect3* a, float values[3]);
double* vect3_to_doubles(const Vect3* a, double values[3]);
Vect3* vect3_set(Vect3* a, double x, double y, double z);
Vect3* vect3_copy(const Vect3* a, Vect3* o);
double vect3_norm(const Vect3* a);
Vect3* vect3_add(const Vect3* a, const Vect3* b, Vect3* o);
Vect3* vect3_sub(const Vect3* a, const Vect3* b, Vect3* o);
Vect3* vect3_neg(const Vect3* a, Vect3* o);
Vect3* vect3_scale(double s, const Vect3* a, Vect3* o);
double vect3_dot(const Vect3* a, const Vect3* b);
Vect3* vect3_cross(const Vect3* a, const Vect3* b, Vect3* o);
// M.a for a 3x3 matrix M.
Vect3* vect3_mat_mul(const Matrix* m, const Vect3* a, Vect3* o);
// Mt.a with a and o as 3 doubles (o may be a).
double* vect3_mat_tmul(const Matrix* m, const double a[3], double o[3]);
// 3x3 o with element (j, i) = a_i b_j, that is b.at.
Matrix* vect3_outer(const Vect3* a, const Vect3* b, Matrix* o);
// [[0, -z, y], [z, 0, -x], [-y, x, 0]], and back: (M21, M02, M10).
Matrix* vect3_skew(const Vect3* a, Matrix* o);
Vect3* vect3_unskew(const Matrix* m, Vect3* o);
// a scaled to length limit when 0 < |a| and |a| > limit.
Vect3* vect3_clamp(const Vect3* a, double limit, Vect3* o);
// "%f %f %f\n"
void vect3_print(const Vect3* a, std::FILE* out = stdout);

Vect3Pair* vect3_pair_create();
void vect3_pair_free(Vect3Pair* p);
Vect3Pair* vect3_pair_set_first(Vect3Pair* p, const Vect3* a);
Vect3Pair* vect3_pair_set_second(Vect3Pair* p, const Vect3* a);
Vect3* vect3_pair_get_first(const Vect3Pair* p, Vect3* o);
Vect3* vect3_pair_get_second(const Vect3Pair* p, Vect3* o);

// ---- Quaternion ----
Quaternion* quat_create();  // identity (0, 0, 0, 1)
void quat_free(Quaternion* q);
Quaternion* quat_from_floats(Quaternion* q, const float values[4]);  // x, y, z, w
Quaternion* quat_from_doubles(Quaternion* q, const double values[4]);
float* quat_to_floats(const Quaternion* q, float values[4]);
double* quat_to_doubles(const Quaternion* q, double values[4]);
Quaternion* quat_set(Quaternion* q, double x, double y, double z, double w);
Quaternion* quat_copy(const Quaternion* q, Quaternion* o);
// Rotation by theta about (ax, ay, az), any length; identity for a null axis.
Quaternion* quat_from_axis_angle(Quaternion* q, double ax, double ay, double az, double theta);
// Unit axis and angle; axis (0, 0, 0) and angle 0 for the identity. 0, or -1
// for a null argument.
int quat_to_axis_angle(const Quaternion* q, double axis[3], double* theta);
Quaternion* quat_conjugate(const Quaternion* q, Quaternion* o);
double quat_norm(const Quaternion* q);
Quaternion* quat_normalize(const Quaternion* q, Quaternion* o);
// The products normalise their result.
Quaternion* quat_multiply(const Quaternion* q, const Quaternion* r, Quaternion* o);       // q r
Quaternion* quat_multiply_conj(const Quaternion* q, const Quaternion* r, Quaternion* o);  // q r*
Quaternion* quat_conj_multiply(const Quaternion* q, const Quaternion* r, Quaternion* o);  // q* r
Quaternion* quat_inverse(const Quaternion* q, Quaternion* o);
// 3x3 rotation matrix, and back. quat_from_matrix takes the first of the
// four cases whose trace term is strictly the largest (a tie goes to the
// later case) and does not normalise.
Matrix* quat_to_matrix(const Quaternion* q, Matrix* m);
Quaternion* quat_from_matrix(const Matrix* m, Quaternion* q);
// From a rotation matrix with the sign nearest ref, normalised.
Quaternion* quat_from_matrix_near(const Matrix* m, const Quaternion* ref, Quaternion* q);
// q.(a, 0).q* and q*.(a, 0).q; q is not normalised.
Vect3* quat_rotate(const Quaternion* q, const Vect3* a, Vect3* o);
Vect3* quat_rotate_inverse(const Quaternion* q, const Vect3* a, Vect3* o);
// Vector part of positive(q r*).
Vect3* quat_error(const Quaternion* q, const Quaternion* r, Vect3* o);
// 2 (w_q v_r - w_r v_q + v_q x v_r), the vector part of 2 r q*.
Vect3* quat_small_rotation(const Quaternion* q, const Quaternion* r, Vect3* o);
// 1/2 (0, omega) q, not normalised.
Quaternion* quat_derivative(const Quaternion* q, const Vect3* omega, Quaternion* o);
// All four negated when w < 0.
Quaternion* quat_positive(const Quaternion* q, Quaternion* o);
// "partie scal : %f ; partie vect : " and the vector as vect3_print.
void quat_print(const Quaternion* q, std::FILE* out = stdout);

// ---- Depl ----
Depl* depl_create();  // identity
void depl_free(Depl* d);
Depl* depl_set_identity(Depl* d);
Depl* depl_copy(const Depl* a, Depl* o);
// 7-value poses; the quaternion is taken as given.
Depl* depl_from_floats(Depl* d, const float pose[7]);
Depl* depl_from_doubles(Depl* d, const double pose[7]);
float* depl_to_floats(const Depl* d, float pose[7]);
double* depl_to_doubles(const Depl* d, double pose[7]);
Depl* depl_from_axis_angle(Depl* d, double x, double y, double z, double ax, double ay, double az, double theta);
Depl* depl_set_translation(Depl* d, double x, double y, double z);
Depl* depl_set_axis_angle(Depl* d, double ax, double ay, double az, double theta);
Vect3* depl_get_translation(const Depl* d, Vect3* t);
int depl_get_axis_angle(const Depl* d, double axis[3], double* theta);
int depl_to_translation_axis_angle(const Depl* d, double translation[3], double axis[3], double* theta);

Depl* depl_inverse(const Depl* a, Depl* o);                         // q*, -(q* t q)
Depl* depl_compose(const Depl* a, const Depl* b, Depl* o);          // A o B
Depl* depl_compose_inverse(const Depl* a, const Depl* b, Depl* o);  // A o B^-1
Depl* depl_inverse_compose(const Depl* a, const Depl* b, Depl* o);  // A^-1 o B
// work[first] = list[first]; work[k] = work[k-1] o list[k] up to last; the
// result is work[last]. Null when first > last or a record is missing.
Depl* depl_chain(const Depl* const* list, uint32_t first, uint32_t last, Depl* const* work);
// q = positive(q_A q_B*), t = t_A - t_B.
Depl* depl_difference(const Depl* a, const Depl* b, Depl* o);
// dt = t_A - t_B, dr = quat_error(q_A, q_B). 0, or -1 for a null argument.
int depl_error(const Depl* a, const Depl* b, Vect3* dt, Vect3* dr);
// 0 when |dt| <= tol_t and |dr| <= tol_r; -1 when not, or when an output
// is missing.
int depl_within(const Depl* a, const Depl* b, double tol_t, double tol_r, Vect3* dt, Vect3* dr);

// 6x6 adjoints (R rotation matrix, t~ skew of t). The twist ones leave the
// lower-left block of o as it was, the wrench ones the upper-right block.
Matrix* depl_twist_adjoint(const Depl* d, Matrix* o);           // [[R, t~R], [0, R]]
Matrix* depl_twist_adjoint_inverse(const Depl* d, Matrix* o);   // [[Rt, (t~R)t], [0, Rt]]
Matrix* depl_wrench_adjoint(const Depl* d, Matrix* o);          // [[R, 0], [t~R, R]]
Matrix* depl_wrench_adjoint_inverse(const Depl* d, Matrix* o);  // [[Rt, 0], [(t~R)t, Rt]]

// 4x4 [[R, t], [0 0 0 1]], and the interface's 16 column-order floats.
Matrix* depl_to_homogeneous(const Depl* d, Matrix* h);
float* depl_to_homogeneous_floats(const Depl* d, float values[16]);
// Rotation block through quat_from_matrix, translation from 12..14.
Depl* depl_from_homogeneous_floats(Depl* d, const float values[16]);
void depl_print_homogeneous(const Depl* d, std::FILE* out = stdout);

double depl_translation_norm(const Depl* d);
// Rotation angle in [0, pi].
double depl_rotation_angle(const Depl* d);
// " trans = " translation, " rot = " quaternion.
void depl_print(const Depl* d, std::FILE* out = stdout);

}  // namespace sarvon
