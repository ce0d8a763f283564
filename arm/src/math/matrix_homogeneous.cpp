// 4x4 homogeneous matrices and the screw exponentials that make them.
#include <algorithm>
#include <cmath>

#include "math/matrix.h"
#include "math/matrix_access.h"

namespace sarvon {
namespace {

using namespace matrix_access;

// Tests the shape only. The bottom row is not examined, so a caller must not take this as proof
// that it is 0 0 0 1.
bool is_homogeneous(const Matrix* h) { return has_shape(h, 4, 4); }

}  // namespace

// ---- homogeneous matrices ----

Matrix* homog_create() { return mat_identity(4); }
void homog_free(Matrix* h) { mat_free(h); }

// Writes the top three elements of the last column; the rotation and the bottom row keep their
// values.
Matrix* homog_set_translation(Matrix* h, const Matrix* t) {
  if (!is_homogeneous(h) || !has_shape(t, 3, 1)) return nullptr;
  for (uint32_t i = 0; i < 3; ++i) at(h, i, 3) = t->data[i];
  return h;
}

Matrix* homog_set_rotation(Matrix* h, const Matrix* r) {
  if (!is_homogeneous(h) || !has_shape(r, 3, 3)) return nullptr;
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) at(h, i, j) = at(r, i, j);
  return h;
}

Matrix* homog_get_translation(const Matrix* h, Matrix* t) {
  if (!is_homogeneous(h) || !has_shape(t, 3, 1)) return nullptr;
  for (uint32_t i = 0; i < 3; ++i) t->data[i] = at(h, i, 3);
  return t;
}

Matrix* homog_get_rotation(const Matrix* h, Matrix* r) {
  if (!is_homogeneous(h) || !has_shape(r, 3, 3)) return nullptr;
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) at(r, i, j) = at(h, i, j);
  return r;
}

// The bottom rows of the operands are taken as 0 0 0 1 and never read. Building the product in a
// local array lets o be h1 or h2.
Matrix* homog_compose(const Matrix* h1, const Matrix* h2, Matrix* o) {
  if (!is_homogeneous(h1) || !is_homogeneous(h2) || !is_homogeneous(o)) return nullptr;
  double result[16] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 4; ++j) {
      // Only the last column picks up t1, because the implied bottom element of h2 is 1 there and
      // 0 in the other columns.
      double sum = j == 3 ? at(h1, i, 3) : 0.0;
      for (uint32_t k = 0; k < 3; ++k) sum += at(h1, i, k) * at(h2, k, j);
      result[i * 4 + j] = sum;
    }
  }
  result[15] = 1.0;
  std::copy(result, result + 16, o->data);
  return o;
}

// Uses the transpose as the inverse of R, so it holds only for an orthonormal rotation block. For
// a quarter turn about z with t = (1, 0, 0), the new translation is -Rt t = (0, 1, 0).
Matrix* homog_inverse(const Matrix* h, Matrix* o) {
  if (!is_homogeneous(h) || !is_homogeneous(o)) return nullptr;
  double result[16] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    double t = 0.0;
    for (uint32_t j = 0; j < 3; ++j) {
      result[i * 4 + j] = at(h, j, i);
      t -= at(h, j, i) * at(h, j, 3);
    }
    result[i * 4 + 3] = t;
  }
  result[15] = 1.0;
  std::copy(result, result + 16, o->data);
  return o;
}

// work is indexed like list, so it needs slots up to last, and those below first are untouched.
// For first = 1 and last = 3, work[2] is list[1] list[2] and work[3] adds list[3]. The partial
// products stay available, also when a later step fails.
Matrix* homog_chain(const Matrix* const* list, uint32_t first, uint32_t last, Matrix* const* work) {
  if (list == nullptr || work == nullptr || first > last) return nullptr;
  if (mat_copy(list[first], work[first]) == nullptr || !is_homogeneous(work[first])) return nullptr;
  for (uint32_t k = first + 1; k <= last; ++k)
    if (homog_compose(work[k - 1], list[k], work[k]) == nullptr) return nullptr;
  return work[last];
}

// Applied to a 6-vector (p, q), the result gives (R p, t x R p + R q), so the order of the two
// halves matters to the caller.
Matrix* homog_adjoint(const Matrix* h, Matrix* o) {
  if (!is_homogeneous(h) || !has_shape(o, 6, 6)) return nullptr;
  const double t[3] = {at(h, 0, 3), at(h, 1, 3), at(h, 2, 3)};
  const double skew[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
  mat_fill(o, 0.0);
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 3; ++j) {
      double r = at(h, i, j);
      at(o, i, j) = r;
      at(o, i + 3, j + 3) = r;
      double tr = 0.0;
      for (uint32_t k = 0; k < 3; ++k) tr += skew[i * 3 + k] * at(h, k, j);
      at(o, i + 3, j) = tr;
    }
  }
  return o;
}

// The layout makes the product of o with a vector u equal to v x u.
Matrix* homog_skew(const Matrix* v, Matrix* o) {
  if (!has_shape(v, 3, 1) || !has_shape(o, 3, 3)) return nullptr;
  const double x = v->data[0], y = v->data[1], z = v->data[2];
  const double skew[9] = {0, -z, y, z, 0, -x, -y, x, 0};
  std::copy(skew, skew + 9, o->data);
  return o;
}

// Reads one element of each mirrored pair and ignores the diagonal, so a matrix that is not skew
// is accepted without notice.
Matrix* homog_unskew(const Matrix* m, Matrix* o) {
  if (!has_shape(m, 3, 3) || !has_shape(o, 3, 1)) return nullptr;
  const double x = at(m, 2, 1), y = at(m, 0, 2), z = at(m, 1, 0);
  o->data[0] = x;
  o->data[1] = y;
  o->data[2] = z;
  return o;
}

// In this order the translation lands in values[12] to values[14]. Conversion to float rounds the
// elements.
float* homog_to_floats(const Matrix* h, float values[16]) {
  if (!is_homogeneous(h) || values == nullptr) return nullptr;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) values[4 * c + r] = static_cast<float>(at(h, r, c));
  return values;
}

// Takes all 16 values as they are, the bottom row included.
Matrix* homog_from_floats(Matrix* h, const float values[16]) {
  if (!is_homogeneous(h) || values == nullptr) return nullptr;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) at(h, r, c) = values[4 * c + r];
  return h;
}

// ---- exponentials ----

Matrix* mat_rodrigues(const Matrix* k, double theta, Matrix* o, Matrix* work) {
  // work receives K^2 while k and o are still needed, so it must be separate. o may be k, because
  // each element of k is read before the same one of o is written.
  if (!has_shape(k, 3, 3) || !has_shape(o, 3, 3) || !has_shape(work, 3, 3) || work == k || work == o) return nullptr;
  mat_mul(k, k, work);
  const double s = std::sin(theta);
  const double c = 1.0 - std::cos(theta);
  // The formula gives a rotation only when K comes from a unit axis. For the z axis and theta = pi
  // / 2, I + K + K^2 has the top rows (0, -1, 0) and (1, 0, 0).
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) at(o, i, j) = (i == j ? 1.0 : 0.0) + s * at(k, i, j) + c * at(work, i, j);
  return o;
}

Matrix* mat_twist_exp(const Matrix* xi, double theta, Matrix* o, Matrix* work) {
  if (!has_shape(xi, 6, 1) || !is_homogeneous(o) || !has_shape(work, 3, 3)) return nullptr;
  const double* v = xi->data;
  const double* w = xi->data + 3;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t[3];
  double w_data[3] = {w[0], w[1], w[2]};
  Matrix omega(3, 1, w_data);
  bool zero = mat_is_zero(&omega) != 0;
  omega.data = nullptr;
  // Without an angular part the motion is a pure translation by theta v, and rotation keeps its
  // initial identity.
  if (zero) {
    for (int i = 0; i < 3; ++i) t[i] = theta * v[i];
  } else {
    double skew[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    Matrix k(3, 3, skew);
    Matrix r(3, 3, rotation);
    mat_rodrigues(&k, theta, &r, work);
    k.data = nullptr;
    r.data = nullptr;
    // t = (I - R)(w x v) + w (w . v) theta, which assumes that w has length 1, as nothing here
    // divides by its norm. For w = (0, 0, 1), v = (0, -1, 0) and theta = pi, w x v = (1, 0, 0) and
    // t = (2, 0, 0): a half turn about the axis through x = 1 carries the origin to x = 2.
    const double wxv[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
    const double wv = w[0] * v[0] + w[1] * v[1] + w[2] * v[2];
    for (int i = 0; i < 3; ++i) {
      double sum = wxv[i];
      for (int j = 0; j < 3; ++j) sum -= rotation[i * 3 + j] * wxv[j];
      t[i] = sum + w[i] * wv * theta;
    }
  }
  mat_fill(o, 0.0);
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 3; ++j) at(o, i, j) = rotation[i * 3 + j];
    at(o, i, 3) = t[i];
  }
  at(o, 3, 3) = 1.0;
  return o;
}

}  // namespace sarvon
