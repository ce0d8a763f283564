/*
 * Implements vectors, quaternions and rigid displacements behind plain pointer functions. Each
 * operation checks its pointers, loads the operands into value types, lets the kernels do the
 * arithmetic and stores the result at the end, so an output may usually be one of the inputs. Bad
 * arguments give null, NaN or -1 according to the return type, and the print and free functions
 * just do nothing. A displacement owns a translation and a quaternion, and its functions build on
 * those of the two parts. Quaternions are stored x, y, z, w and are expected to have unit length
 * wherever they act as rotations.
 */
#include "math/geometry.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "math/kernels.h"

namespace sarvon {
namespace {

using kernels::M3;
using kernels::Q4;
using kernels::V3;

// Threshold under which a squared or plain length counts as zero, to keep it from being used as a
// divisor.
constexpr double kTiny = 1e-38;

bool ok(const Vect3* a) { return a != nullptr; }
// Checks the nested vector as well, because a quaternion holds its x, y, z part through a pointer.
// The displacement overload goes one level deeper in the same way.
bool ok(const Quaternion* q) { return q != nullptr && q->v != nullptr; }
bool ok(const Depl* d) { return d != nullptr && d->t != nullptr && ok(d->q); }
bool is3x3(const Matrix* m) { return m != nullptr && m->data != nullptr && m->rows == 3 && m->columns == 3; }
bool is6x6(const Matrix* m) { return m != nullptr && m->data != nullptr && m->rows == 6 && m->columns == 6; }

// The get overloads return copies. Callers finish computing on these before calling put, which is
// what makes in-place use work.
V3 get(const Vect3* a) { return {a->x, a->y, a->z}; }
Vect3* put(Vect3* o, V3 a) {
  o->x = a.x;
  o->y = a.y;
  o->z = a.z;
  return o;
}
Q4 get(const Quaternion* q) { return {q->v->x, q->v->y, q->v->z, q->w}; }
Quaternion* put(Quaternion* o, Q4 q) {
  o->v->x = q.x;
  o->v->y = q.y;
  o->v->z = q.z;
  o->w = q.w;
  return o;
}
M3 get(const Matrix* m) {
  M3 r;
  std::copy(m->data, m->data + 9, r.m);
  return r;
}
Matrix* put(Matrix* o, const M3& m) {
  std::copy(m.m, m.m + 9, o->data);
  return o;
}

// q and -q describe the same rotation; this picks the one with w >= 0, which corresponds to an
// angle of at most pi.
Q4 positive(Q4 q) { return q.w < 0.0 ? Q4{-q.x, -q.y, -q.z, -q.w} : q; }

// Turns a rotation matrix into a quaternion by solving first for the component with the largest
// square. tw, tx, ty and tz are four times those squares and add up to 4, so the largest is at
// least 1 and the divisor below is at least 2. A half turn about x, diag(1, -1, -1), gives tw = 0
// and tx = 4, hence x = 1 and w = 0.
Q4 from_matrix(const M3& r) {
  const double tw = 1 + r(0, 0) + r(1, 1) + r(2, 2);
  const double tx = 1 + r(0, 0) - r(1, 1) - r(2, 2);
  const double ty = 1 - r(0, 0) + r(1, 1) - r(2, 2);
  const double tz = 1 - r(0, 0) - r(1, 1) + r(2, 2);
  Q4 q;
  if (tx < tw && ty < tw && tz < tw) {
    q.w = std::sqrt(tw) / 2;
    q.x = (r(2, 1) - r(1, 2)) / (4 * q.w);
    q.y = (r(0, 2) - r(2, 0)) / (4 * q.w);
    q.z = (r(1, 0) - r(0, 1)) / (4 * q.w);
  } else if (ty < tx && tz < tx) {
    q.x = std::sqrt(tx) / 2;
    q.w = (r(2, 1) - r(1, 2)) / (4 * q.x);
    q.y = (r(1, 0) + r(0, 1)) / (4 * q.x);
    q.z = (r(0, 2) + r(2, 0)) / (4 * q.x);
  } else if (tz < ty) {
    q.y = std::sqrt(ty) / 2;
    q.w = (r(0, 2) - r(2, 0)) / (4 * q.y);
    q.x = (r(1, 0) + r(0, 1)) / (4 * q.y);
    q.z = (r(2, 1) + r(1, 2)) / (4 * q.y);
  } else {
    q.z = std::sqrt(tz) / 2;
    q.w = (r(1, 0) - r(0, 1)) / (4 * q.z);
    q.x = (r(0, 2) + r(2, 0)) / (4 * q.z);
    q.y = (r(2, 1) + r(1, 2)) / (4 * q.z);
  }
  return q;
}

// Writes the 6x6 blocks (top-left, top-right, bottom-left, bottom-right);
// a null block pointer leaves that block as it is.
Matrix* put_blocks(Matrix* o, const M3* tl, const M3* tr, const M3* bl, const M3* br) {
  // The target is row-major with six columns, so element (i, j) of a block lands at (r0 + i) * 6 +
  // c0 + j. For the bottom-right block, element (0, 0) goes to index 21.
  auto block = [o](const M3* b, int r0, int c0) {
    if (b == nullptr) return;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) o->data[(r0 + i) * 6 + c0 + j] = (*b)(i, j);
  };
  block(tl, 0, 0);
  block(tr, 0, 3);
  block(bl, 3, 0);
  block(br, 3, 3);
  return o;
}

void print3(std::FILE* out, V3 a) { std::fprintf(out, "%f %f %f\n", a.x, a.y, a.z); }

}  // namespace

// ---- Vect3 ----

Vect3* vect3_create() { return new (std::nothrow) Vect3(); }
void vect3_free(Vect3* a) { delete a; }

Vect3* vect3_from_floats(Vect3* a, const float values[3]) {
  if (!ok(a) || values == nullptr) return nullptr;
  return put(a, {values[0], values[1], values[2]});
}

Vect3* vect3_from_doubles(Vect3* a, const double values[3]) {
  if (!ok(a) || values == nullptr) return nullptr;
  return put(a, {values[0], values[1], values[2]});
}

float* vect3_to_floats(const Vect3* a, float values[3]) {
  if (!ok(a) || values == nullptr) return nullptr;
  values[0] = static_cast<float>(a->x);
  values[1] = static_cast<float>(a->y);
  values[2] = static_cast<float>(a->z);
  return values;
}

double* vect3_to_doubles(const Vect3* a, double values[3]) {
  if (!ok(a) || values == nullptr) return nullptr;
  values[0] = a->x;
  values[1] = a->y;
  values[2] = a->z;
  return values;
}

Vect3* vect3_set(Vect3* a, double x, double y, double z) { return ok(a) ? put(a, {x, y, z}) : nullptr; }
Vect3* vect3_copy(const Vect3* a, Vect3* o) { return ok(a) && ok(o) ? put(o, get(a)) : nullptr; }

// A null vector yields NaN rather than 0, so a failed call cannot pass for a zero length.
// Comparisons with NaN are false, which depl_within relies on.
double vect3_norm(const Vect3* a) { return ok(a) ? std::sqrt(kernels::dot(get(a), get(a))) : std::nan(""); }

Vect3* vect3_add(const Vect3* a, const Vect3* b, Vect3* o) {
  return ok(a) && ok(b) && ok(o) ? put(o, kernels::add(get(a), get(b))) : nullptr;
}

Vect3* vect3_sub(const Vect3* a, const Vect3* b, Vect3* o) {
  return ok(a) && ok(b) && ok(o) ? put(o, kernels::sub(get(a), get(b))) : nullptr;
}

Vect3* vect3_neg(const Vect3* a, Vect3* o) { return ok(a) && ok(o) ? put(o, kernels::scale(-1.0, get(a))) : nullptr; }

Vect3* vect3_scale(double s, const Vect3* a, Vect3* o) {
  return ok(a) && ok(o) ? put(o, kernels::scale(s, get(a))) : nullptr;
}

double vect3_dot(const Vect3* a, const Vect3* b) {
  return ok(a) && ok(b) ? kernels::dot(get(a), get(b)) : std::nan("");
}

Vect3* vect3_cross(const Vect3* a, const Vect3* b, Vect3* o) {
  return ok(a) && ok(b) && ok(o) ? put(o, kernels::cross(get(a), get(b))) : nullptr;
}

Vect3* vect3_mat_mul(const Matrix* m, const Vect3* a, Vect3* o) {
  if (!is3x3(m) || !ok(a) || !ok(o)) return nullptr;
  return put(o, kernels::mul(get(m), get(a)));
}

double* vect3_mat_tmul(const Matrix* m, const double a[3], double o[3]) {
  if (!is3x3(m) || a == nullptr || o == nullptr) return nullptr;
  // The product is held in a local before o is written, so o and a may be the same array.
  V3 r = kernels::mul(kernels::transpose(get(m)), V3{a[0], a[1], a[2]});
  o[0] = r.x;
  o[1] = r.y;
  o[2] = r.z;
  return o;
}

Matrix* vect3_outer(const Vect3* a, const Vect3* b, Matrix* o) {
  if (!ok(a) || !ok(b) || !is3x3(o)) return nullptr;
  const double av[3] = {a->x, a->y, a->z};
  const double bv[3] = {b->x, b->y, b->z};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) o->data[j * 3 + i] = av[i] * bv[j];
  return o;
}

Matrix* vect3_skew(const Vect3* a, Matrix* o) {
  if (!ok(a) || !is3x3(o)) return nullptr;
  return put(o, kernels::skew(get(a)));
}

Vect3* vect3_unskew(const Matrix* m, Vect3* o) {
  if (!is3x3(m) || !ok(o)) return nullptr;
  return put(o, kernels::vee(get(m)));
}

// Shortens a vector to the limit while keeping its direction; shorter vectors pass unchanged. With
// (3, 4, 0) and limit 2.5 the norm is 5, the factor 0.5 and the result (1.5, 2, 0). The limit is
// meant to be non-negative, since a negative one would reverse the vector.
Vect3* vect3_clamp(const Vect3* a, double limit, Vect3* o) {
  if (!ok(a) || !ok(o)) return nullptr;
  V3 v = get(a);
  double norm = std::sqrt(kernels::dot(v, v));
  // Testing for a norm above zero first keeps the division away from a zero vector.
  if (0.0 < norm && norm > limit) v = kernels::scale(limit / norm, v);
  return put(o, v);
}

void vect3_print(const Vect3* a, std::FILE* out) {
  if (ok(a) && out != nullptr) print3(out, get(a));
}

Vect3Pair* vect3_pair_create() {
  auto* p = new (std::nothrow) Vect3Pair();
  if (p == nullptr) return nullptr;
  p->first = vect3_create();
  p->second = vect3_create();
  // Either allocation may have failed; vect3_pair_free copes with a null member, so one path
  // cleans up both cases.
  if (p->first == nullptr || p->second == nullptr) {
    vect3_pair_free(p);
    return nullptr;
  }
  return p;
}

void vect3_pair_free(Vect3Pair* p) {
  if (p == nullptr) return;
  vect3_free(p->first);
  vect3_free(p->second);
  delete p;
}

// Copies the value into the vector the pair owns and never stores the caller's pointer, so the
// caller keeps ownership of a.
Vect3Pair* vect3_pair_set_first(Vect3Pair* p, const Vect3* a) {
  return p != nullptr && vect3_copy(a, p->first) != nullptr ? p : nullptr;
}
Vect3Pair* vect3_pair_set_second(Vect3Pair* p, const Vect3* a) {
  return p != nullptr && vect3_copy(a, p->second) != nullptr ? p : nullptr;
}
Vect3* vect3_pair_get_first(const Vect3Pair* p, Vect3* o) { return p != nullptr ? vect3_copy(p->first, o) : nullptr; }
Vect3* vect3_pair_get_second(const Vect3Pair* p, Vect3* o) { return p != nullptr ? vect3_copy(p->second, o) : nullptr; }

// ---- Quaternion ----

Quaternion* quat_create() {
  auto* q = new (std::nothrow) Quaternion();
  if (q == nullptr) return nullptr;
  q->v = vect3_create();
  if (q->v == nullptr) {
    delete q;
    return nullptr;
  }
  // Value initialisation leaves all components at zero, which is no rotation; setting w to 1 makes
  // a new quaternion the identity.
  q->w = 1.0;
  return q;
}

void quat_free(Quaternion* q) {
  if (q == nullptr) return;
  vect3_free(q->v);
  delete q;
}

// The array order is x, y, z, w. Values are stored as given, without normalising, so the caller
// answers for unit length.
Quaternion* quat_from_floats(Quaternion* q, const float values[4]) {
  if (!ok(q) || values == nullptr) return nullptr;
  return put(q, {values[0], values[1], values[2], values[3]});
}

Quaternion* quat_from_doubles(Quaternion* q, const double values[4]) {
  if (!ok(q) || values == nullptr) return nullptr;
  return put(q, {values[0], values[1], values[2], values[3]});
}

float* quat_to_floats(const Quaternion* q, float values[4]) {
  if (!ok(q) || values == nullptr) return nullptr;
  Q4 r = get(q);
  values[0] = static_cast<float>(r.x);
  values[1] = static_cast<float>(r.y);
  values[2] = static_cast<float>(r.z);
  values[3] = static_cast<float>(r.w);
  return values;
}

double* quat_to_doubles(const Quaternion* q, double values[4]) {
  if (!ok(q) || values == nullptr) return nullptr;
  Q4 r = get(q);
  values[0] = r.x;
  values[1] = r.y;
  values[2] = r.z;
  values[3] = r.w;
  return values;
}

Quaternion* quat_set(Quaternion* q, double x, double y, double z, double w) {
  return ok(q) ? put(q, {x, y, z, w}) : nullptr;
}

Quaternion* quat_copy(const Quaternion* q, Quaternion* o) { return ok(q) && ok(o) ? put(o, get(q)) : nullptr; }

// The axis may have any non-zero length because it is divided by its norm. Axis (0, 0, 2) with
// theta = pi gives s = 1, n = 2 and the quaternion (0, 0, 1, 0). An axis shorter than kTiny yields
// the identity whatever theta is.
Quaternion* quat_from_axis_angle(Quaternion* q, double ax, double ay, double az, double theta) {
  if (!ok(q)) return nullptr;
  const double h = theta / 2.0;
  const double s = std::sin(h);
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  if (n > kTiny) return put(q, {ax * s / n, ay * s / n, az * s / n, std::cos(h)});
  return put(q, {0.0, 0.0, 0.0, 1.0});
}

// Expects a unit quaternion and reports an angle between 0 and 2 pi, without folding angles beyond
// pi. No rotation comes back as a zero axis with a zero angle, so callers must not assume a unit
// axis.
int quat_to_axis_angle(const Quaternion* q, double axis[3], double* theta) {
  if (!ok(q) || axis == nullptr || theta == nullptr) return -1;
  Q4 r = get(q);
  const double c = 1.0 - r.w * r.w;
  // For a unit quaternion c is the squared length of the vector part. A positive c also means |w|
  // < 1, so acos stays in its domain; a w rounded slightly above 1 takes the zero branch.
  if (c > kTiny) {
    const double root = std::sqrt(c);
    axis[0] = r.x / root;
    axis[1] = r.y / root;
    axis[2] = r.z / root;
    *theta = 2.0 * std::acos(r.w);
  } else {
    axis[0] = axis[1] = axis[2] = 0.0;
    *theta = 0.0;
  }
  return 0;
}

Quaternion* quat_conjugate(const Quaternion* q, Quaternion* o) {
  return ok(q) && ok(o) ? put(o, kernels::conjugate(get(q))) : nullptr;
}

double quat_norm(const Quaternion* q) {
  if (!ok(q)) return std::nan("");
  Q4 r = get(q);
  return std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
}

Quaternion* quat_normalize(const Quaternion* q, Quaternion* o) {
  return ok(q) && ok(o) ? put(o, kernels::normalized(get(q))) : nullptr;
}

// Renormalising after each product stops rounding errors from building up over long chains of
// rotations.
Quaternion* quat_multiply(const Quaternion* q, const Quaternion* r, Quaternion* o) {
  if (!ok(q) || !ok(r) || !ok(o)) return nullptr;
  return put(o, kernels::normalized(kernels::product(get(q), get(r))));
}

// Gives q times the inverse of r for unit inputs, the rotation that leads from r to q expressed in
// the base frame. quat_conj_multiply puts the conjugate on the left instead and gives the rotation
// from q to r seen from q.
Quaternion* quat_multiply_conj(const Quaternion* q, const Quaternion* r, Quaternion* o) {
  if (!ok(q) || !ok(r) || !ok(o)) return nullptr;
  return put(o, kernels::normalized(kernels::product(get(q), kernels::conjugate(get(r)))));
}

Quaternion* quat_conj_multiply(const Quaternion* q, const Quaternion* r, Quaternion* o) {
  if (!ok(q) || !ok(r) || !ok(o)) return nullptr;
  return put(o, kernels::normalized(kernels::product(kernels::conjugate(get(q)), get(r))));
}

Quaternion* quat_inverse(const Quaternion* q, Quaternion* o) {
  if (!ok(q) || !ok(o)) return nullptr;
  Q4 r = get(q);
  const double n2 = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
  return put(o, kernels::normalized({-r.x / n2, -r.y / n2, -r.z / n2, r.w / n2}));
}

Matrix* quat_to_matrix(const Quaternion* q, Matrix* m) {
  if (!ok(q) || !is3x3(m)) return nullptr;
  return put(m, kernels::rotation_matrix(get(q)));
}

Quaternion* quat_from_matrix(const Matrix* m, Quaternion* q) {
  if (!is3x3(m) || !ok(q)) return nullptr;
  return put(q, from_matrix(get(m)));
}

// Converts a matrix and picks, of the two equivalent quaternions, the one nearer to ref. This
// keeps a sequence of conversions from jumping between q and -q when each result serves as the
// next reference.
Quaternion* quat_from_matrix_near(const Matrix* m, const Quaternion* ref, Quaternion* q) {
  if (!is3x3(m) || !ok(ref) || !ok(q)) return nullptr;
  const M3 r = get(m);
  Q4 out{0.0, 0.0, 0.0, 0.0};
  const double w2 = (1 + r(0, 0) + r(1, 1) + r(2, 2)) / 4;
  if (w2 > kTiny) {
    out.w = std::sqrt(w2);
    out.x = (r(2, 1) - r(1, 2)) / (4 * out.w);
    out.y = (r(0, 2) - r(2, 0)) / (4 * out.w);
    out.z = (r(1, 0) - r(0, 1)) / (4 * out.w);
  } else {
    // Reached only when w is practically zero, a half turn. The matrix then reduces to products of
    // x, y and z, so x² follows from the diagonal and the rest from the first column.
    const double x2 = -(r(1, 1) + r(2, 2)) / 2;
    if (x2 > kTiny) {
      out.x = std::sqrt(x2);
      out.y = r(1, 0) / (2 * out.x);
      out.z = r(2, 0) / (2 * out.x);
    } else {
      // With w and x both zero, y² + z² = 1, so the last diagonal term alone gives y². If y
      // vanishes too, the axis is z.
      const double y2 = (1 - r(2, 2)) / 2;
      if (y2 > kTiny) {
        out.y = std::sqrt(y2);
        out.z = r(2, 1) / (2 * out.y);
      } else {
        out.z = 1.0;
      }
    }
  }
  const Q4 near = get(ref);
  const double dx = out.x - near.x, dy = out.y - near.y, dz = out.z - near.z, dw = out.w - near.w;
  // For unit quaternions the squared distance is 2 - 2 times their dot product, so a value above 2
  // means they point into opposite halves. Identity matrix with ref w = -1: the distance is 4 and
  // the result becomes w = -1.
  if (dx * dx + dy * dy + dz * dz + dw * dw > 2.0) out = {-out.x, -out.y, -out.z, -out.w};
  return put(q, kernels::normalized(out));
}

Vect3* quat_rotate(const Quaternion* q, const Vect3* a, Vect3* o) {
  if (!ok(q) || !ok(a) || !ok(o)) return nullptr;
  return put(o, kernels::rotate(get(q), get(a)));
}

// Conjugation inverts the rotation only for a unit quaternion.
Vect3* quat_rotate_inverse(const Quaternion* q, const Vect3* a, Vect3* o) {
  if (!ok(q) || !ok(a) || !ok(o)) return nullptr;
  return put(o, kernels::rotate(kernels::conjugate(get(q)), get(a)));
}

// Returns the vector part of q times the conjugate of r, with length sin(angle / 2). Choosing w >=
// 0 first makes the result describe the shorter way round and not depend on the sign of either
// input.
Vect3* quat_error(const Quaternion* q, const Quaternion* r, Vect3* o) {
  if (!ok(q) || !ok(r) || !ok(o)) return nullptr;
  Q4 e = positive(kernels::normalized(kernels::product(get(q), kernels::conjugate(get(r)))));
  return put(o, {e.x, e.y, e.z});
}

// Works out to twice the vector part of r times the conjugate of q, which approaches the rotation
// vector from q to r for small angles. It points the opposite way to quat_error. No sign is
// chosen, so q and r should lie in the same half; negating one input negates the result.
Vect3* quat_small_rotation(const Quaternion* q, const Quaternion* r, Vect3* o) {
  if (!ok(q) || !ok(r) || !ok(o)) return nullptr;
  const Q4 a = get(q);
  const Q4 b = get(r);
  const V3 vq{a.x, a.y, a.z};
  const V3 vr{b.x, b.y, b.z};
  V3 e = kernels::add(kernels::sub(kernels::scale(a.w, vr), kernels::scale(b.w, vq)), kernels::cross(vq, vr));
  return put(o, kernels::scale(2.0, e));
}

// Computes half the product of (omega, 0) and q. Omega stands on the left, so it is expressed in
// the base frame. The result is a rate, not a rotation, and must not be normalised.
Quaternion* quat_derivative(const Quaternion* q, const Vect3* omega, Quaternion* o) {
  if (!ok(q) || !ok(omega) || !ok(o)) return nullptr;
  Q4 d = kernels::product(Q4{omega->x, omega->y, omega->z, 0.0}, get(q));
  return put(o, {d.x / 2, d.y / 2, d.z / 2, d.w / 2});
}

Quaternion* quat_positive(const Quaternion* q, Quaternion* o) {
  return ok(q) && ok(o) ? put(o, positive(get(q))) : nullptr;
}

void quat_print(const Quaternion* q, std::FILE* out) {
  if (!ok(q) || out == nullptr) return;
  // The scalar is printed first here, while the arrays carry it last.
  std::fprintf(out, "partie scal : %f ; partie vect : ", q->w);
  print3(out, get(q->v));
}

// ---- Depl ----

Depl* depl_create() {
  auto* d = new (std::nothrow) Depl();
  if (d == nullptr) return nullptr;
  d->t = vect3_create();
  d->q = quat_create();
  // Both parts are allocated before the test, and depl_free accepts either being null, so a
  // partial failure leaks nothing. A successful create returns the identity, because quat_create
  // sets w to 1.
  if (d->t == nullptr || d->q == nullptr) {
    depl_free(d);
    return nullptr;
  }
  return d;
}

void depl_free(Depl* d) {
  if (d == nullptr) return;
  vect3_free(d->t);
  quat_free(d->q);
  delete d;
}

Depl* depl_set_identity(Depl* d) {
  if (!ok(d)) return nullptr;
  put(d->t, {0.0, 0.0, 0.0});
  put(d->q, {0.0, 0.0, 0.0, 1.0});
  return d;
}

Depl* depl_copy(const Depl* a, Depl* o) {
  if (!ok(a) || !ok(o)) return nullptr;
  put(o->t, get(a->t));
  put(o->q, get(a->q));
  return o;
}

// The pose layout is translation in 0 to 2 and quaternion x, y, z, w in 3 to 6. The quaternion is
// copied without normalising.
Depl* depl_from_floats(Depl* d, const float pose[7]) {
  if (!ok(d) || pose == nullptr) return nullptr;
  put(d->t, {pose[0], pose[1], pose[2]});
  put(d->q, {pose[3], pose[4], pose[5], pose[6]});
  return d;
}

Depl* depl_from_doubles(Depl* d, const double pose[7]) {
  if (!ok(d) || pose == nullptr) return nullptr;
  put(d->t, {pose[0], pose[1], pose[2]});
  put(d->q, {pose[3], pose[4], pose[5], pose[6]});
  return d;
}

float* depl_to_floats(const Depl* d, float pose[7]) {
  if (!ok(d) || pose == nullptr) return nullptr;
  vect3_to_floats(d->t, pose);
  quat_to_floats(d->q, pose + 3);
  return pose;
}

double* depl_to_doubles(const Depl* d, double pose[7]) {
  if (!ok(d) || pose == nullptr) return nullptr;
  vect3_to_doubles(d->t, pose);
  quat_to_doubles(d->q, pose + 3);
  return pose;
}

Depl* depl_from_axis_angle(Depl* d, double x, double y, double z, double ax, double ay, double az, double theta) {
  if (!ok(d)) return nullptr;
  put(d->t, {x, y, z});
  quat_from_axis_angle(d->q, ax, ay, az, theta);
  return d;
}

Depl* depl_set_translation(Depl* d, double x, double y, double z) {
  if (!ok(d)) return nullptr;
  put(d->t, {x, y, z});
  return d;
}

// Replaces the rotation and leaves the translation alone; depl_set_translation does the reverse.
Depl* depl_set_axis_angle(Depl* d, double ax, double ay, double az, double theta) {
  if (!ok(d)) return nullptr;
  quat_from_axis_angle(d->q, ax, ay, az, theta);
  return d;
}

Vect3* depl_get_translation(const Depl* d, Vect3* t) { return ok(d) ? vect3_copy(d->t, t) : nullptr; }

int depl_get_axis_angle(const Depl* d, double axis[3], double* theta) {
  return ok(d) ? quat_to_axis_angle(d->q, axis, theta) : -1;
}

int depl_to_translation_axis_angle(const Depl* d, double translation[3], double axis[3], double* theta) {
  if (!ok(d) || translation == nullptr) return -1;
  // Done before the translation is written because this call checks axis and theta. On failure no
  // output has been touched.
  if (quat_to_axis_angle(d->q, axis, theta) != 0) return -1;
  vect3_to_doubles(d->t, translation);
  return 0;
}

// Inverts x -> R x + t as x -> R' x - R' t. Using the conjugate for R' requires a unit quaternion.
Depl* depl_inverse(const Depl* a, Depl* o) {
  if (!ok(a) || !ok(o)) return nullptr;
  const Q4 qc = kernels::conjugate(get(a->q));
  const V3 t = kernels::scale(-1.0, kernels::rotate(qc, get(a->t)));
  put(o->q, qc);
  put(o->t, t);
  return o;
}

// Applies b first and then a: the rotations multiply, and b's translation is rotated by a before
// a's is added. Both results are complete before o is written, so o may be a or b.
Depl* depl_compose(const Depl* a, const Depl* b, Depl* o) {
  if (!ok(a) || !ok(b) || !ok(o)) return nullptr;
  const Q4 qa = get(a->q);
  const Q4 q = kernels::normalized(kernels::product(qa, get(b->q)));
  const V3 t = kernels::add(kernels::rotate(qa, get(b->t)), get(a->t));
  put(o->q, q);
  put(o->t, t);
  return o;
}

Depl* depl_compose_inverse(const Depl* a, const Depl* b, Depl* o) {
  if (!ok(a) || !ok(b) || !ok(o)) return nullptr;
  const Q4 q = kernels::normalized(kernels::product(get(a->q), kernels::conjugate(get(b->q))));
  // The combined rotation q already contains the inverse of b, so rotating b's translation by it
  // and subtracting gives the translation of a times inverse b directly.
  const V3 t = kernels::sub(get(a->t), kernels::rotate(q, get(b->t)));
  put(o->q, q);
  put(o->t, t);
  return o;
}

// Gives the pose of b seen from the frame of a. With a at (1, 0, 0) turned 90 degrees about z and
// b at (1, 1, 0), the offset (0, 1, 0) becomes (1, 0, 0).
Depl* depl_inverse_compose(const Depl* a, const Depl* b, Depl* o) {
  if (!ok(a) || !ok(b) || !ok(o)) return nullptr;
  const Q4 qa_conj = kernels::conjugate(get(a->q));
  const Q4 q = kernels::normalized(kernels::product(qa_conj, get(b->q)));
  const V3 t = kernels::rotate(qa_conj, kernels::sub(get(b->t), get(a->t)));
  put(o->q, q);
  put(o->t, t);
  return o;
}

// Multiplies list[first] through list[last], both included, and keeps every partial product in
// work at the same index. For 1 to 3, work[2] holds list[1] * list[2] and work[3] the full
// product. The work entries need their own storage; a null entry stops the chain and leaves
// earlier products written.
Depl* depl_chain(const Depl* const* list, uint32_t first, uint32_t last, Depl* const* work) {
  if (list == nullptr || work == nullptr || first > last) return nullptr;
  if (depl_copy(list[first], work[first]) == nullptr) return nullptr;
  for (uint32_t k = first + 1; k <= last; ++k)
    if (depl_compose(work[k - 1], list[k], work[k]) == nullptr) return nullptr;
  return work[last];
}

// Subtracts the translations directly in the base frame, unlike depl_compose_inverse, which
// rotates b's translation first. The rotation is taken with w >= 0.
Depl* depl_difference(const Depl* a, const Depl* b, Depl* o) {
  if (!ok(a) || !ok(b) || !ok(o)) return nullptr;
  const Q4 q = positive(kernels::normalized(kernels::product(get(a->q), kernels::conjugate(get(b->q)))));
  const V3 t = kernels::sub(get(a->t), get(b->t));
  put(o->q, q);
  put(o->t, t);
  return o;
}

int depl_error(const Depl* a, const Depl* b, Vect3* dt, Vect3* dr) {
  if (!ok(a) || !ok(b) || !ok(dt) || !ok(dr)) return -1;
  // Computed before quat_error writes dr, so the difference still uses the original translations
  // even if dr is one of them.
  const V3 t = kernels::sub(get(a->t), get(b->t));
  quat_error(a->q, b->q, dr);
  put(dt, t);
  return 0;
}

// Returns 0 when both errors are within tolerance and -1 when they are not or an argument is
// unusable. tol_r is compared with sin(angle / 2), not with the angle. dt and dr must be distinct,
// as the second write would destroy the first error.
int depl_within(const Depl* a, const Depl* b, double tol_t, double tol_r, Vect3* dt, Vect3* dr) {
  if (dt == nullptr || dr == nullptr || dt == dr) return -1;
  if (depl_error(a, b, dt, dr) != 0) return -1;
  // Written as a negated <= so that NaN in a pose counts as out of tolerance.
  if (!(vect3_norm(dt) <= tol_t) || !(vect3_norm(dr) <= tol_r)) return -1;
  return 0;
}

// Builds [R, [t]R; 0, R] for twists with the linear part first, so the angular part adds a
// lever-arm term to the linear one. The bottom-left block is not written: o must already hold
// zeros there.
Matrix* depl_twist_adjoint(const Depl* d, Matrix* o) {
  if (!ok(d) || !is6x6(o)) return nullptr;
  const M3 r = kernels::rotation_matrix(get(d->q));
  const M3 tr = kernels::mul(kernels::skew(get(d->t)), r);
  return put_blocks(o, &r, &tr, nullptr, &r);
}

Matrix* depl_twist_adjoint_inverse(const Depl* d, Matrix* o) {
  if (!ok(d) || !is6x6(o)) return nullptr;
  const M3 r = kernels::rotation_matrix(get(d->q));
  const M3 rt = kernels::transpose(r);
  // The transpose of [t]R equals -R'[t], because a skew matrix changes sign when transposed. That
  // is the off-diagonal block of the inverse, so no general 6x6 inversion is needed.
  const M3 tr_t = kernels::transpose(kernels::mul(kernels::skew(get(d->t)), r));
  return put_blocks(o, &rt, &tr_t, nullptr, &rt);
}

// Here the lever-arm block sits at the bottom left, since a force adds to the moment and not the
// other way round. The top-right block keeps its old content and must be zero beforehand.
Matrix* depl_wrench_adjoint(const Depl* d, Matrix* o) {
  if (!ok(d) || !is6x6(o)) return nullptr;
  const M3 r = kernels::rotation_matrix(get(d->q));
  const M3 tr = kernels::mul(kernels::skew(get(d->t)), r);
  return put_blocks(o, &r, nullptr, &tr, &r);
}

Matrix* depl_wrench_adjoint_inverse(const Depl* d, Matrix* o) {
  if (!ok(d) || !is6x6(o)) return nullptr;
  const M3 r = kernels::rotation_matrix(get(d->q));
  const M3 rt = kernels::transpose(r);
  const M3 tr_t = kernels::transpose(kernels::mul(kernels::skew(get(d->t)), r));
  return put_blocks(o, &rt, nullptr, &tr_t, &rt);
}

// Writes a row-major 4x4, with the translation at indices 3, 7 and 11. Any other matrix size is
// refused.
Matrix* depl_to_homogeneous(const Depl* d, Matrix* h) {
  if (!ok(d) || h == nullptr || h->data == nullptr || h->rows != 4 || h->columns != 4) return nullptr;
  const M3 r = kernels::rotation_matrix(get(d->q));
  const V3 t = get(d->t);
  const double tv[3] = {t.x, t.y, t.z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) h->data[i * 4 + j] = r(i, j);
    h->data[i * 4 + 3] = tv[i];
  }
  h->data[12] = h->data[13] = h->data[14] = 0.0;
  h->data[15] = 1.0;
  return h;
}

// Column-major, unlike depl_to_homogeneous: element (row, column) goes to 4 * column + row, which
// puts the translation at indices 12 to 14.
float* depl_to_homogeneous_floats(const Depl* d, float values[16]) {
  if (!ok(d) || values == nullptr) return nullptr;
  const M3 r = kernels::rotation_matrix(get(d->q));
  const double t[3] = {d->t->x, d->t->y, d->t->z};
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) values[4 * column + row] = static_cast<float>(r(row, column));
    values[4 * column + 3] = 0.0f;
  }
  for (int row = 0; row < 3; ++row) values[12 + row] = static_cast<float>(t[row]);
  values[15] = 1.0f;
  return values;
}

// Reads the column-major layout of depl_to_homogeneous_floats. The bottom row (indices 3, 7, 11
// and 15) is ignored, so the input must be a plain rigid transform without scale.
Depl* depl_from_homogeneous_floats(Depl* d, const float values[16]) {
  if (!ok(d) || values == nullptr) return nullptr;
  M3 r;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) r(row, column) = values[4 * column + row];
  put(d->q, from_matrix(r));
  put(d->t, {values[12], values[13], values[14]});
  return d;
}

void depl_print_homogeneous(const Depl* d, std::FILE* out) {
  double h[16];
  // Wraps the stack array so that the conversion needs no separate buffer. A null d makes the
  // conversion return null, and nothing is printed.
  Matrix view(4, 4, h);
  if (depl_to_homogeneous(d, &view) != nullptr) mat_print(&view, out);
}

double depl_translation_norm(const Depl* d) { return ok(d) ? vect3_norm(d->t) : std::nan(""); }

double depl_rotation_angle(const Depl* d) {
  if (!ok(d)) return std::nan("");
  // Rounding can push w slightly past 1 in size, where acos returns NaN; the clamp prevents that.
  const double theta = 2.0 * std::acos(std::clamp(d->q->w, -1.0, 1.0));
  // Folds the angle into 0 to pi, so q and -q give the same value. For w = -0.5, theta is 4 pi / 3
  // and the result 2 pi / 3.
  return theta <= std::numbers::pi ? theta : 2.0 * std::numbers::pi - theta;
}

void depl_print(const Depl* d, std::FILE* out) {
  if (!ok(d) || out == nullptr) return;
  std::fprintf(out, " trans = ");
  vect3_print(d->t, out);
  std::fprintf(out, " rot = ");
  quat_print(d->q, out);
}

}  // namespace sarvon
