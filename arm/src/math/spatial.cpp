/*
 * Does arithmetic on six-component vectors held as two triples, and builds spring wrenches and
 * combined stiffness matrices. Small helpers copy a Vect6 or Depl into value types, the kernels
 * work on those values, and the result is written back into a record the caller supplies.
 * SpatialSpring and StiffnessPair keep copies of their inputs; their setters clear a computed
 * flag, and the getter redoes the work only when that flag is clear. No lock is taken, and the
 * getters write to the object too, so two threads must not use the same spring or pair at once.
 */
#include "math/spatial.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "math/kernels.h"

namespace sarvon {
namespace {

using kernels::M3;
using kernels::Q4;
using kernels::V3;

// The helpers below follow these pointers without a test, so a public function has to call ok on
// its operands first.
bool ok(const Vect6* a) { return a != nullptr && a->matrix != nullptr && a->top != nullptr && a->bottom != nullptr; }
bool ok(const Depl* d) { return d != nullptr && d->t != nullptr && d->q != nullptr && d->q->v != nullptr; }
bool has_shape(const Matrix* m, uint32_t rows, uint32_t columns) {
  return m != nullptr && m->data != nullptr && m->rows == rows && m->columns == columns;
}

V3 top(const Vect6* a) { return {a->top[0], a->top[1], a->top[2]}; }
V3 bottom(const Vect6* a) { return {a->bottom[0], a->bottom[1], a->bottom[2]}; }
// The triples arrive by value, so they are read in full before the first write. This is what lets
// callers pass the same Vect6 as operand and result.
Vect6* put(Vect6* o, V3 t, V3 b) {
  o->top[0] = t.x;
  o->top[1] = t.y;
  o->top[2] = t.z;
  o->bottom[0] = b.x;
  o->bottom[1] = b.y;
  o->bottom[2] = b.z;
  return o;
}
// The scalar part w goes last.
Q4 rotation(const Depl* d) { return {d->q->v->x, d->q->v->y, d->q->v->z, d->q->w}; }
V3 translation(const Depl* d) { return {d->t->x, d->t->y, d->t->z}; }

// Copies the 3x3 block whose first element is (r0, c0) of a row-major 6x6 matrix. For block(k, 0,
// 3), element (1, 2) comes from data[1 * 6 + 3 + 2] = data[11].
M3 block(const Matrix* k, int r0, int c0) {
  M3 b;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b(i, j) = k->data[(r0 + i) * 6 + c0 + j];
  return b;
}

// (top, bottom) of the spring wrench of (t, R) under the 6x6 k.
void wrench_of(const Matrix* k, V3 t, const M3& r, V3& top_out, V3& bottom_out) {
  // The blocks go in as upper-left, lower-right, upper-right. The lower-left block of k is not
  // read, so its contents have no effect on the wrench.
  kernels::spring_wrench(block(k, 0, 0), block(k, 3, 3), block(k, 0, 3), t, r, top_out, bottom_out);
}

// o = M.x for a 6x6 M and 6 doubles x.
void mul6(const Matrix* m, const double x[6], double o[6], bool transposed) {
  // x and o must be different arrays, since o[i] is written while later rows still need all of x.
  // When transposed is set, the sum runs down column i instead of along row i.
  for (int i = 0; i < 6; ++i) {
    double sum = 0.0;
    for (int j = 0; j < 6; ++j) sum += (transposed ? m->data[j * 6 + i] : m->data[i * 6 + j]) * x[j];
    o[i] = sum;
  }
}

void print_line(std::FILE* out, const char* label, const double* v) {
  std::fprintf(out, "%s%f %f %f\n", label, v[0], v[1], v[2]);
}

}  // namespace

// ---- Vect6 ----

Vect6* vect6_create() {
  auto* a = new (std::nothrow) Vect6();
  if (a == nullptr) return nullptr;
  a->matrix = mat6_create();
  if (a->matrix == nullptr) {
    delete a;
    return nullptr;
  }
  // top and bottom are views into the matrix's own array, not separate allocations. Code that
  // loops over matrix->data[0..5] depends on this layout, and vect6_free releases only the matrix
  // and the record.
  a->top = a->matrix->data;
  a->bottom = a->matrix->data + 3;
  return a;
}

void vect6_free(Vect6* a) {
  if (a == nullptr) return;
  mat_free(a->matrix);
  delete a;
}

Vect6* vect6_from_floats(Vect6* a, const float f[6]) {
  if (!ok(a) || f == nullptr) return nullptr;
  return put(a, {f[0], f[1], f[2]}, {f[3], f[4], f[5]});
}

// The swapped variants exchange the triples: the first three numbers belong to bottom and the last
// three to top. Reading and writing must use the same variant, or the two halves change places.
Vect6* vect6_from_floats_swapped(Vect6* a, const float f[6]) {
  if (!ok(a) || f == nullptr) return nullptr;
  return put(a, {f[3], f[4], f[5]}, {f[0], f[1], f[2]});
}

float* vect6_to_floats(const Vect6* a, float f[6]) {
  if (!ok(a) || f == nullptr) return nullptr;
  for (int i = 0; i < 3; ++i) {
    f[i] = static_cast<float>(a->top[i]);
    f[i + 3] = static_cast<float>(a->bottom[i]);
  }
  return f;
}

float* vect6_to_floats_swapped(const Vect6* a, float f[6]) {
  if (!ok(a) || f == nullptr) return nullptr;
  for (int i = 0; i < 3; ++i) {
    f[i] = static_cast<float>(a->bottom[i]);
    f[i + 3] = static_cast<float>(a->top[i]);
  }
  return f;
}

Vect6* vect6_from_doubles(Vect6* a, const double d[6]) {
  if (!ok(a) || d == nullptr) return nullptr;
  return put(a, {d[0], d[1], d[2]}, {d[3], d[4], d[5]});
}

Vect6* vect6_from_doubles_swapped(Vect6* a, const double d[6]) {
  if (!ok(a) || d == nullptr) return nullptr;
  return put(a, {d[3], d[4], d[5]}, {d[0], d[1], d[2]});
}

double* vect6_to_doubles(const Vect6* a, double d[6]) {
  if (!ok(a) || d == nullptr) return nullptr;
  for (int i = 0; i < 3; ++i) {
    d[i] = a->top[i];
    d[i + 3] = a->bottom[i];
  }
  return d;
}

double* vect6_to_doubles_swapped(const Vect6* a, double d[6]) {
  if (!ok(a) || d == nullptr) return nullptr;
  for (int i = 0; i < 3; ++i) {
    d[i] = a->bottom[i];
    d[i + 3] = a->top[i];
  }
  return d;
}

// The present bottom is passed back through put, so only the top triple changes.
Vect6* vect6_set_top(Vect6* a, const double values[3]) {
  if (!ok(a) || values == nullptr) return nullptr;
  return put(a, {values[0], values[1], values[2]}, bottom(a));
}

Vect6* vect6_set_bottom(Vect6* a, const double values[3]) {
  if (!ok(a) || values == nullptr) return nullptr;
  return put(a, top(a), {values[0], values[1], values[2]});
}

Vect6* vect6_copy(const Vect6* a, Vect6* o) { return ok(a) && ok(o) ? put(o, top(a), bottom(a)) : nullptr; }

// Only the rotation of d is used; its translation has no effect here.
Vect6* vect6_rotate(const Vect6* a, const Depl* d, Vect6* o) {
  if (!ok(a) || !ok(d) || !ok(o)) return nullptr;
  const Q4 q = rotation(d);
  return put(o, kernels::rotate(q, top(a)), kernels::rotate(q, bottom(a)));
}

// Adds bottom x p to top and leaves bottom as it is. With bottom = (0, 0, 1) and p = (1, 0, 0),
// top gains (0, 1, 0).
Vect6* vect6_shift(const Vect6* a, const Vect3* p, Vect6* o) {
  if (!ok(a) || p == nullptr || !ok(o)) return nullptr;
  const V3 b = bottom(a);
  return put(o, kernels::add(kernels::cross(b, V3{p->x, p->y, p->z}), top(a)), b);
}

Vect6* vect6_to_frame(const Vect6* a, const Depl* d, Vect6* o) {
  if (!ok(a) || !ok(d) || !ok(o)) return nullptr;
  // The shift by the translation of d comes first, while both triples are still in the original
  // axes; only then does the inverse rotation turn them into the axes of d.
  const V3 b = bottom(a);
  const V3 t = kernels::add(kernels::cross(b, translation(d)), top(a));
  const Q4 q = kernels::conjugate(rotation(d));
  return put(o, kernels::rotate(q, t), kernels::rotate(q, b));
}

Vect6* vect6_add(const Vect6* a, const Vect6* b, Vect6* o) {
  if (!ok(a) || !ok(b) || !ok(o)) return nullptr;
  return put(o, kernels::add(top(a), top(b)), kernels::add(bottom(a), bottom(b)));
}

Vect6* vect6_sub(const Vect6* a, const Vect6* b, Vect6* o) {
  if (!ok(a) || !ok(b) || !ok(o)) return nullptr;
  return put(o, kernels::sub(top(a), top(b)), kernels::sub(bottom(a), bottom(b)));
}

Vect6* vect6_scale(double s, const Vect6* a, Vect6* o) {
  if (!ok(a) || !ok(o)) return nullptr;
  return put(o, kernels::scale(s, top(a)), kernels::scale(s, bottom(a)));
}

Vect6* vect6_mat_mul(const Vect6* a, const Matrix* m, Vect6* o) {
  if (!ok(a) || !has_shape(m, 6, 6) || !ok(o)) return nullptr;
  // The product goes through local arrays because mul6 cannot work in place; o may then be a
  // itself.
  double x[6];
  double r[6];
  vect6_to_doubles(a, x);
  mul6(m, x, r, false);
  return vect6_from_doubles(o, r);
}

// Multiplies by the transpose of m with the bottom triple first, then swaps back on storing, so
// the result has the same layout as a.
Vect6* vect6_transform_wrench(const Vect6* a, const Matrix* m, Vect6* o) {
  if (!ok(a) || !has_shape(m, 6, 6) || !ok(o)) return nullptr;
  double x[6];
  double r[6];
  vect6_to_doubles_swapped(a, x);
  mul6(m, x, r, true);
  return vect6_from_doubles_swapped(o, r);
}

// Unlike vect6_transform_wrench, this uses m untransposed and does not swap the result back: o
// keeps the order of the rows of m.
Matrix* vect6_mul_swapped(const Vect6* a, const Matrix* m, Matrix* o) {
  if (!ok(a) || !has_shape(m, 6, 6) || !has_shape(o, 6, 1)) return nullptr;
  double x[6];
  double r[6];
  vect6_to_doubles_swapped(a, x);
  mul6(m, x, r, false);
  std::copy(r, r + 6, o->data);
  return o;
}

// Pairs each top with the other's bottom. For a wrench (moments on top, forces below) and a twist
// (translation on top, rotation below) this is force times velocity plus moment times angular
// velocity. A missing operand gives NaN, since any number could be a real result.
double vect6_reciprocal_product(const Vect6* a, const Vect6* b) {
  if (!ok(a) || !ok(b)) return std::nan("");
  return kernels::dot(bottom(a), top(b)) + kernels::dot(top(a), bottom(b));
}

Vect6* vect6_swap(const Vect6* a, Vect6* o) { return ok(a) && ok(o) ? put(o, bottom(a), top(a)) : nullptr; }

Vect6* vect6_neg(const Vect6* a, Vect6* o) { return vect6_scale(-1.0, a, o); }

Vect6* vect6_abs(const Vect6* a, Vect6* o) {
  if (!ok(a) || !ok(o)) return nullptr;
  for (int i = 0; i < 6; ++i) o->matrix->data[i] = std::fabs(a->matrix->data[i]);
  return o;
}

// The upper limit is applied first, so the lower one wins if they cross: hi = 1 and lo = 2 turn 0
// into 2.
Vect6* vect6_clamp_each(Vect6* a, const Vect6* hi, const Vect6* lo) {
  if (!ok(a) || !ok(hi) || !ok(lo)) return nullptr;
  for (int i = 0; i < 6; ++i) {
    double& x = a->matrix->data[i];
    if (x > hi->matrix->data[i]) x = hi->matrix->data[i];
    if (x < lo->matrix->data[i]) x = lo->matrix->data[i];
  }
  return a;
}

// Scales each triple as a whole so that its direction is kept. With limits of 2 and -2, a top of
// (4, 1, 0) has ratio 2 and becomes (2, 0.5, 0). The ratios start at 1, so a triple within its
// limits is never enlarged. Returns 1 if a triple was scaled, 0 if not, even when a component was
// zeroed, and -1 for a missing operand.
int vect6_normalize_ratio(Vect6* a, const Vect6* hi, const Vect6* lo) {
  if (!ok(a) || !ok(hi) || !ok(lo)) return -1;
  double* x = a->matrix->data;
  double ratio[2] = {1.0, 1.0};
  for (int i = 0; i < 6; ++i) {
    double& r = ratio[i / 3];
    const double h = hi->matrix->data[i];
    const double l = lo->matrix->data[i];
    // A division by the zero limit would give an infinite ratio and wipe out the other two
    // components, so only this one is dropped.
    if ((h == 0.0 && x[i] > 0.0) || (l == 0.0 && x[i] < 0.0)) {
      x[i] = 0.0;  // beyond a zero limit
      continue;
    }
    // A limit of the opposite sign gives a negative quotient, which cannot exceed the starting
    // ratio of 1; only the limit on the side of x[i] counts.
    if (h != 0.0) r = std::max(r, x[i] / h);
    if (l != 0.0) r = std::max(r, x[i] / l);
  }
  for (int i = 0; i < 6; ++i) x[i] /= ratio[i / 3];
  return ratio[0] > 1.0 || ratio[1] > 1.0 ? 1 : 0;
}

Depl* vect6_exp(const Vect6* xi, double theta, Depl* d) {
  if (!ok(xi) || !ok(d)) return nullptr;
  const V3 v = top(xi);
  const V3 w = bottom(xi);
  // With almost no rotation the motion is a pure translation of theta * v: theta = 2 and v = (0,
  // 0, 0.5) give t = (0, 0, 1) with the identity quaternion. The test looks at the length of w
  // alone, not at theta.
  if (std::sqrt(kernels::dot(w, w)) < 1e-7) {
    quat_set(d->q, 0.0, 0.0, 0.0, 1.0);
    vect3_set(d->t, theta * v.x, theta * v.y, theta * v.z);
    return d;
  }
  // The Matrix objects wrap these stack arrays, so they must not outlive this call.
  double xi_data[6] = {v.x, v.y, v.z, w.x, w.y, w.z};
  double h_data[16];
  double work_data[9];
  Matrix xi_view(6, 1, xi_data);
  Matrix h(4, 4, h_data);
  Matrix work(3, 3, work_data);
  mat_twist_exp(&xi_view, theta, &h, &work);
  // The rotation is copied out because its rows lie four apart in h but three apart in a 3x3
  // matrix.
  double r_data[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r_data[i * 3 + j] = h_data[i * 4 + j];
  Matrix r(3, 3, r_data);
  quat_from_matrix(&r, d->q);
  // Elements 3, 7 and 11 are the last column of the row-major 4x4 matrix, its translation.
  vect3_set(d->t, h_data[3], h_data[7], h_data[11]);
  return d;
}

void vect6_print(const Vect6* a, std::FILE* out) {
  if (!ok(a) || out == nullptr) return;
  print_line(out, " v_trans : ", a->top);
  print_line(out, " v_rot : ", a->bottom);
}

// Prints bottom before top, the reverse of vect6_print, because a wrench keeps its forces in
// bottom.
void vect6_print_wrench(const Vect6* a, std::FILE* out) {
  if (!ok(a) || out == nullptr) return;
  print_line(out, " Forces : ", a->bottom);
  print_line(out, " Moments : ", a->top);
}

// Turns the pose difference between a and b into a filtered rate. Channels 0 to 2 of the filter
// carry translation and 3 to 5 rotation, hence n = 6. Each call advances the filter by one sample,
// so it should be called once per sampling period and the filter should serve no other signal.
Vect6* vect6_filtered_error(const Depl* a, const Depl* b, TsigFilter* filter, Vect6* o) {
  if (!ok(a) || !ok(b) || filter == nullptr || filter->n != 6 || !ok(o)) return nullptr;
  Vect3 rotation_error;
  quat_error(a->q, b->q, &rotation_error);
  // Dividing by the period makes a difference into a rate: 0.002 over 0.001 s becomes 2 per
  // second. The filter was checked above, so the period is not the 0 returned for null.
  const double rate = 1.0 / TSIG_periode_filtre(filter);
  const V3 dt = kernels::scale(rate, kernels::sub(translation(a), translation(b)));
  const V3 dr = kernels::scale(rate, V3{rotation_error.x, rotation_error.y, rotation_error.z});
  double error[6] = {dt.x, dt.y, dt.z, dr.x, dr.y, dr.z};
  double filtered[6];
  Matrix in(6, 1, error);
  Matrix out(6, 1, filtered);
  if (TSIG_filtrer_1er_ordre(filter, &in, &out) != 0) return nullptr;
  // Both filtered triples go into the axes of a, and the adjoint then brings them back. For a unit
  // quaternion the rotations cancel: bottom is the filtered rotation rate, and top is the filtered
  // translation rate plus translation(a) x bottom.
  const Q4 q_inverse = kernels::conjugate(rotation(a));
  const V3 t = kernels::rotate(q_inverse, V3{filtered[0], filtered[1], filtered[2]});
  const V3 r = kernels::rotate(q_inverse, V3{filtered[3], filtered[4], filtered[5]});
  // Twist adjoint of A: [[R, t~R], [0, R]].
  const M3 rot = kernels::rotation_matrix(rotation(a));
  const M3 tr = kernels::mul(kernels::skew(translation(a)), rot);
  return put(o, kernels::add(kernels::mul(rot, t), kernels::mul(tr, r)), kernels::mul(rot, r));
}

// ---- spring wrench ----

Vect6* spring_wrench(const Matrix* k, const Depl* e, Vect6* o) {
  if (!has_shape(k, 6, 6) || !ok(e) || !ok(o)) return nullptr;
  V3 t;
  V3 b;
  wrench_of(k, translation(e), kernels::rotation_matrix(rotation(e)), t, b);
  return put(o, t, b);
}

// Same wrench as spring_wrench, but with the pose read from a row-major 4x4 matrix, whose last row
// is not used. The top triple goes to first and the bottom one to second.
Vect3Pair* mat_spring_wrench_homog(const Matrix* k, const Matrix* h, Vect3Pair* out) {
  if (!has_shape(k, 6, 6) || !has_shape(h, 4, 4) || out == nullptr || out->first == nullptr || out->second == nullptr)
    return nullptr;
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = h->data[i * 4 + j];
  V3 t;
  V3 b;
  wrench_of(k, V3{h->data[3], h->data[7], h->data[11]}, r, t, b);
  vect3_set(out->first, t.x, t.y, t.z);
  vect3_set(out->second, b.x, b.y, b.z);
  return out;
}

// ---- SpatialSpring ----

SpatialSpring* spring_create() {
  auto* s = new (std::nothrow) SpatialSpring();
  if (s == nullptr) return nullptr;
  s->d0 = depl_create();
  s->d1 = depl_create();
  s->d2 = depl_create();
  s->d3 = depl_create();
  s->k = mat_create(6, 6);
  s->w = vect6_create();
  s->w_out = vect6_create();
  s->e1 = depl_create();
  s->e2 = depl_create();
  s->adjoint = mat_create(6, 6);
  // One test after all the allocations is enough, as spring_free is given whatever was made.
  if (s->d0 == nullptr || s->d1 == nullptr || s->d2 == nullptr || s->d3 == nullptr || s->k == nullptr ||
      s->w == nullptr || s->w_out == nullptr || s->e1 == nullptr || s->e2 == nullptr || s->adjoint == nullptr) {
    spring_free(s);
    return nullptr;
  }
  return s;
}

void spring_free(SpatialSpring* s) {
  if (s == nullptr) return;
  depl_free(s->d0);
  depl_free(s->d1);
  depl_free(s->d2);
  depl_free(s->d3);
  mat_free(s->k);
  vect6_free(s->w);
  vect6_free(s->w_out);
  depl_free(s->e1);
  depl_free(s->e2);
  mat_free(s->adjoint);
  delete s;
}

// Clearing computed makes the next spring_get_wrench work with the new value; a setter that left
// it set would let the old wrench be returned.
int spring_set_stiffness(SpatialSpring* s, const Matrix* k) {
  if (s == nullptr || !has_shape(k, 6, 6) || mat_copy(k, s->k) == nullptr) return -1;
  s->computed = 0;
  return 0;
}

int spring_set_d0(SpatialSpring* s, const Depl* d) {
  if (s == nullptr || depl_copy(d, s->d0) == nullptr) return -1;
  s->computed = 0;
  return 0;
}

// d2 is kept as the inverse of d1, so the two must change together.
int spring_set_d1(SpatialSpring* s, const Depl* d) {
  if (s == nullptr || !ok(d)) return -1;
  depl_inverse(d, s->d2);
  depl_copy(d, s->d1);
  s->computed = 0;
  return 0;
}

// All arguments are checked before the first setter runs, so a refused call leaves the spring
// untouched. d3 is not included and has its own setter.
int spring_set_all(SpatialSpring* s, const Matrix* k, const Depl* d0, const Depl* d1) {
  if (s == nullptr || !has_shape(k, 6, 6) || !ok(d0) || !ok(d1)) return -1;
  spring_set_stiffness(s, k);
  spring_set_d0(s, d0);
  spring_set_d1(s, d1);
  return 0;
}

int spring_set_d3(SpatialSpring* s, const Depl* d) {
  if (s == nullptr || depl_copy(d, s->d3) == nullptr) return -1;
  s->computed = 0;
  return 0;
}

// Composes d2 (the inverse of d1) with d3, then the result with d0, and takes the spring wrench of
// that displacement. The returned vector belongs to the spring: the caller must not free it, and a
// later call may overwrite it.
const Vect6* spring_get_wrench(SpatialSpring* s) {
  if (s == nullptr) return nullptr;
  if (s->computed == 0) {
    depl_compose(s->d2, s->d3, s->e1);
    depl_compose(s->e1, s->d0, s->e2);
    spring_wrench(s->k, s->e2, s->w);
    vect6_neg(s->w, s->w);
    // The lower-left block stays zero: the adjoint leaves it as created.
    depl_twist_adjoint_inverse(s->d0, s->adjoint);
    // Carries the negated wrench through the transpose of the inverse twist adjoint of d0. w
    // itself keeps the wrench as it was before this change of frame.
    vect6_transform_wrench(s->w, s->adjoint, s->w_out);
    s->computed = 1;
  }
  return s->w_out;
}

// ---- StiffnessPair ----

namespace {

// moved = Jt k J with J the wrench adjoint inverse of d.
void move_stiffness(StiffnessPair* p, const Matrix* k, const Depl* d, Matrix* moved) {
  // Overwrites both scratch matrices, so moved must be neither of them, and no scratch value
  // survives from one call to the next.
  depl_wrench_adjoint_inverse(d, p->scratch1);
  mat_mul(k, p->scratch1, p->scratch2);
  mat_mul_at(p->scratch1, p->scratch2, moved);
}

}  // namespace

StiffnessPair* stiffness_pair_create() {
  auto* p = new (std::nothrow) StiffnessPair();
  if (p == nullptr) return nullptr;
  p->d0 = depl_create();
  p->d1 = depl_create();
  p->d2 = depl_create();
  p->k1 = mat_create(6, 6);
  p->k2 = mat_create(6, 6);
  p->k1_moved = mat_create(6, 6);
  p->k2_moved = mat_create(6, 6);
  p->kc = mat_create(6, 6);
  p->scratch1 = mat_create(6, 6);
  p->scratch2 = mat_create(6, 6);
  if (p->d0 == nullptr || p->d1 == nullptr || p->d2 == nullptr || p->k1 == nullptr || p->k2 == nullptr ||
      p->k1_moved == nullptr || p->k2_moved == nullptr || p->kc == nullptr || p->scratch1 == nullptr ||
      p->scratch2 == nullptr) {
    stiffness_pair_free(p);
    return nullptr;
  }
  return p;
}

void stiffness_pair_free(StiffnessPair* p) {
  if (p == nullptr) return;
  depl_free(p->d0);
  depl_free(p->d1);
  depl_free(p->d2);
  mat_free(p->k1);
  mat_free(p->k2);
  mat_free(p->k1_moved);
  mat_free(p->k2_moved);
  mat_free(p->kc);
  mat_free(p->scratch1);
  mat_free(p->scratch2);
  delete p;
}

// k1 is moved by d0 and k2 by d1, as soon as either member of a pair changes. k1_moved and
// k2_moved thus match the stored inputs, and stiffness_pair_get_kc only has to deal with d2.
int stiffness_pair_set_k1(StiffnessPair* p, const Matrix* k1) {
  if (p == nullptr || !has_shape(k1, 6, 6)) return -1;
  mat_copy(k1, p->k1);
  move_stiffness(p, p->k1, p->d0, p->k1_moved);
  p->computed = 0;
  return 0;
}

int stiffness_pair_set_k2(StiffnessPair* p, const Matrix* k2) {
  if (p == nullptr || !has_shape(k2, 6, 6)) return -1;
  mat_copy(k2, p->k2);
  move_stiffness(p, p->k2, p->d1, p->k2_moved);
  p->computed = 0;
  return 0;
}

int stiffness_pair_set_d0(StiffnessPair* p, const Depl* d0) {
  if (p == nullptr || depl_copy(d0, p->d0) == nullptr) return -1;
  move_stiffness(p, p->k1, p->d0, p->k1_moved);
  p->computed = 0;
  return 0;
}

int stiffness_pair_set_d1(StiffnessPair* p, const Depl* d1) {
  if (p == nullptr || depl_copy(d1, p->d1) == nullptr) return -1;
  move_stiffness(p, p->k2, p->d1, p->k2_moved);
  p->computed = 0;
  return 0;
}

int stiffness_pair_set_all(StiffnessPair* p, const Matrix* k1, const Matrix* k2, const Depl* d0, const Depl* d1) {
  if (p == nullptr || !has_shape(k1, 6, 6) || !has_shape(k2, 6, 6) || !ok(d0) || !ok(d1)) return -1;
  // The displacements are stored first so that the two stiffness setters move k1 and k2 with the
  // new values; the other way round they would use the old ones.
  depl_copy(d0, p->d0);
  depl_copy(d1, p->d1);
  stiffness_pair_set_k1(p, k1);
  stiffness_pair_set_k2(p, k2);
  return 0;
}

// No stiffness is moved here, because d2 enters only when kc is computed.
int stiffness_pair_set_d2(StiffnessPair* p, const Depl* d2) {
  if (p == nullptr || depl_copy(d2, p->d2) == nullptr) return -1;
  p->computed = 0;
  return 0;
}

const Matrix* stiffness_pair_get_kc(StiffnessPair* p) {
  if (p == nullptr) return nullptr;
  if (p->computed == 0) {
    depl_wrench_adjoint(p->d2, p->scratch1);
    mat_mul(p->k2_moved, p->scratch1, p->scratch2);
    mat_mul_at(p->scratch1, p->scratch2, p->kc);
    mat_add(p->k1_moved, p->kc, p->kc);
    mat_scale(0.5, p->kc, p->kc);
    p->computed = 1;
  }
  return p->kc;
}

}  // namespace sarvon
