// Decompositions of dense matrices: Cholesky, the Greville pseudo-inverse and
// the singular value decomposition, with their work records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "math/matrix.h"
#include "math/matrix_access.h"

namespace sarvon {
namespace {

using namespace matrix_access;

// |a| sqrt(1 + (b/a)^2) with the larger magnitude in front.
double hypotenuse(double a, double b) {
  double abs_a = std::fabs(a);
  double abs_b = std::fabs(b);
  // Dividing by the larger magnitude keeps r at or below 1, so r * r cannot overflow where a * a
  // or b * b would. For 3 and 4, r = 0.75 and the result is 4 * 1.25 = 5.
  if (abs_a > abs_b) {
    double r = abs_b / abs_a;
    return abs_a * std::sqrt(1.0 + r * r);
  }
  // For finite arguments both are zero here, and the division below would be 0 / 0.
  if (abs_b == 0.0) return 0.0;
  double r = abs_a / abs_b;
  return abs_b * std::sqrt(1.0 + r * r);
}

// Row i of the Cholesky factor of a into l; false when a is not positive
// definite there. Reads only the lower triangle of a, so l may be a.
bool cholesky_row(const Matrix* a, Matrix* l, uint32_t i) {
  // Rows must be made in ascending order, because this reads the finished rows j < i of l. For A =
  // [[4, 2], [2, 5]], row 0 gives 2, and row 1 gives 2 / 2 = 1, then sqrt(5 - 1) = 2.
  for (uint32_t j = 0; j < i; ++j) {
    double sum = at(a, i, j);
    for (uint32_t k = 0; k < j; ++k) sum -= at(l, i, k) * at(l, j, k);
    at(l, i, j) = sum / at(l, j, j);
  }
  double sum = at(a, i, i);
  for (uint32_t k = 0; k < i; ++k) sum -= at(l, i, k) * at(l, i, k);
  // Written as a negation so that a NaN pivot is rejected along with zero and negative ones. The
  // elements left of the diagonal have been stored by then.
  if (!(sum > 0.0) || !std::isfinite(sum)) return false;
  at(l, i, i) = std::sqrt(sum);
  for (uint32_t j = i + 1; j < l->columns; ++j) at(l, i, j) = 0.0;
  return true;
}

// True for an empty matrix. SVDCMP relies on this because its convergence tests compare sums for
// equality, and a NaN would never satisfy them.
bool all_finite(const Matrix* a) {
  size_t n = count_of(a);
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(a->data[k])) return false;
  return true;
}

}  // namespace

// ---- Cholesky ----

SquareSystemWork* square_system_work_create(uint32_t n) {
  auto* work = new (std::nothrow) SquareSystemWork();
  if (work == nullptr) return nullptr;
  work->factor = mat_create(n, n);
  work->inverse = mat_create(n, n);
  work->vector = mat_create(n, 1);
  // The members start as null and mat_free ignores null, so a partly built record can go through
  // the ordinary free function.
  if (work->factor == nullptr || work->inverse == nullptr || work->vector == nullptr) {
    square_system_work_free(work);
    return nullptr;
  }
  return work;
}

void square_system_work_free(SquareSystemWork* work) {
  if (work == nullptr) return;
  mat_free(work->factor);
  mat_free(work->inverse);
  mat_free(work->vector);
  delete work;
}

namespace {
// a may be work->factor, since cholesky_row can factor in place, but not the other two members.
// The pointer tests are needed because for n = 1 all three members are 1 x 1 and the shape tests
// cannot tell them apart.
bool square_system_fits(const Matrix* a, const SquareSystemWork* work) {
  if (!valid(a) || a->rows != a->columns || work == nullptr) return false;
  uint32_t n = a->rows;
  return has_shape(work->factor, n, n) && has_shape(work->inverse, n, n) && has_shape(work->vector, n, 1) &&
         a != work->inverse && a != work->vector;
}
}  // namespace

// Factoring and substitution advance together: y[i] needs only row i of L and the earlier y. If a
// row fails, the factor and y already hold the new values of the rows before it. b may be
// work->vector, as b_i is read before y_i is stored.
int mat_cholesky_solve(const Matrix* a, const Matrix* b, SquareSystemWork* work) {
  if (!square_system_fits(a, work) || !has_shape(b, a->rows, 1) || b == work->factor) return -1;
  Matrix* l = work->factor;
  double* y = work->vector->data;
  for (uint32_t i = 0; i < a->rows; ++i) {
    if (!cholesky_row(a, l, i)) return -1;
    double sum = b->data[i];
    for (uint32_t k = 0; k < i; ++k) sum -= at(l, i, k) * y[k];
    y[i] = sum / at(l, i, i);
  }
  return 0;
}

// Here work->vector holds the reciprocals of the diagonal of L, so the y of an earlier solve is
// lost. o is written only after L^-1 is complete, which is why it may be a or work->factor.
int mat_cholesky_inverse(const Matrix* a, Matrix* o, SquareSystemWork* work) {
  if (!square_system_fits(a, work) || !same_shape(o, a) || o == work->inverse || o == work->vector) return -1;
  uint32_t n = a->rows;
  Matrix* l = work->factor;
  Matrix* x = work->inverse;
  double* reciprocal = work->vector->data;
  for (uint32_t i = 0; i < n; ++i) {
    if (!cholesky_row(a, l, i)) return -1;
    reciprocal[i] = 1.0 / at(l, i, i);
  }
  // L^-1 by forward substitution, lower triangular.
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < j; ++i) at(x, i, j) = 0.0;
    at(x, j, j) = reciprocal[j];
    // Row i of L times column j of L^-1 must be 0 below the diagonal, which yields x(i, j) from
    // the elements above it in the column, so i has to ascend. With L = [[2, 0], [1, 2]], x(1, 0)
    // = -(1 * 0.5) * 0.5 = -0.25.
    for (uint32_t i = j + 1; i < n; ++i) {
      double sum = 0.0;
      for (uint32_t k = j; k < i; ++k) sum += at(l, i, k) * at(x, k, j);
      at(x, i, j) = -sum * reciprocal[i];
    }
  }
  // o = (L^-1)t L^-1, both triangles.
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j <= i; ++j) {
      double sum = 0.0;
      // The sum starts at k = i because L^-1 is zero above its diagonal and j <= i. In the same
      // example o(0, 0) = 0.5 * 0.5 + 0.25 * 0.25 = 0.3125.
      for (uint32_t k = i; k < n; ++k) sum += at(x, k, i) * at(x, k, j);
      at(o, i, j) = sum;
      at(o, j, i) = sum;
    }
  }
  return 0;
}

// ---- pseudo-inverse ----

PseudoInverseWork* pseudoinverse_work_create(uint32_t m, uint32_t n) {
  auto* work = new (std::nothrow) PseudoInverseWork();
  if (work == nullptr) return nullptr;
  work->a = mat_create(m, n);
  work->inverse = mat_create(n, m);
  work->d = mat_create(n, 1);
  work->c = mat_create(m, 1);
  work->b = mat_create(1, m);
  if (work->a == nullptr || work->inverse == nullptr || work->d == nullptr || work->c == nullptr ||
      work->b == nullptr) {
    pseudoinverse_work_free(work);
    return nullptr;
  }
  return work;
}

void pseudoinverse_work_free(PseudoInverseWork* work) {
  if (work == nullptr) return;
  mat_free(work->a);
  mat_free(work->inverse);
  mat_free(work->d);
  mat_free(work->c);
  mat_free(work->b);
  delete work;
}

// Column i of a adds row i to p and corrects the rows before it, so after step i the top i + 1
// rows of p are the pseudo-inverse of the first i + 1 columns. The result is built in the work
// record and copied to o at the end.
int mat_pseudoinverse(const Matrix* a_in, Matrix* o, PseudoInverseWork* work) {
  if (!valid(a_in) || work == nullptr) return -2;
  uint32_t m = a_in->rows;
  uint32_t n = a_in->columns;
  if (!has_shape(work->a, m, n) || !has_shape(work->inverse, n, m) || !has_shape(work->d, n, 1) ||
      !has_shape(work->c, m, 1) || !has_shape(work->b, 1, m) || !has_shape(o, n, m))
    return -2;
  if (n == 0) return 0;
  Matrix* a = work->a;
  Matrix* p = work->inverse;
  double* d = work->d->data;
  double* c = work->c->data;
  double* b = work->b->data;
  mat_copy(a_in, a);
  mat_fill(p, 0.0);  // nothing of an earlier use survives
  mat_fill(work->d, 0.0);
  mat_fill(work->c, 0.0);
  mat_fill(work->b, 0.0);

  // Starts at 1 so that a zero first column counts as dependent; its row of p then stays zero from
  // the fill.
  int dependent = 1;
  double norm = mat_column_dot(a, 0, 0);
  // The limit applies to the squared norm and is absolute, so a column shorter than about 3.2e-8
  // is treated as zero whatever the size of the other columns.
  if (norm > kPseudoInverseTolerance) {
    for (uint32_t k = 0; k < m; ++k) at(p, 0, k) = at(a, k, 0) / norm;
    dependent = 0;
  }
  for (uint32_t i = 1; i < n; ++i) {
    // d = P a_i gives the coefficients that best express column i by the earlier columns.
    for (uint32_t j = 0; j < i; ++j) {
      double sum = 0.0;
      for (uint32_t k = 0; k < m; ++k) sum += at(p, j, k) * at(a, k, i);
      d[j] = sum;
    }
    double c_norm = 0.0;
    // c is the part of column i that the earlier columns cannot express, and its squared length
    // decides between the two cases below.
    for (uint32_t k = 0; k < m; ++k) {
      double sum = at(a, k, i);
      for (uint32_t j = 0; j < i; ++j) sum -= at(a, k, j) * d[j];
      c[k] = sum;
      c_norm += sum * sum;
    }
    if (c_norm > kPseudoInverseTolerance) {
      for (uint32_t k = 0; k < m; ++k) b[k] = c[k] / c_norm;
    } else {
      // Dependent column: b = dt P / (1 + |d|^2). For columns (1, 0) and (2, 0), d = 2, c = 0 and
      // b = (2 / 5, 0) = (0.4, 0); row 0 then becomes 1 - 2 * 0.4 = 0.2.
      double d_norm = 0.0;
      for (uint32_t j = 0; j < i; ++j) d_norm += d[j] * d[j];
      for (uint32_t k = 0; k < m; ++k) {
        double sum = 0.0;
        for (uint32_t j = 0; j < i; ++j) sum += d[j] * at(p, j, k);
        b[k] = sum / (1.0 + d_norm);
      }
      dependent = 1;
    }
    // This comes after b is complete, because the dependent case computes b from the uncorrected
    // rows of p.
    for (uint32_t j = 0; j < i; ++j)
      for (uint32_t k = 0; k < m; ++k) at(p, j, k) -= d[j] * b[k];
    for (uint32_t k = 0; k < m; ++k) at(p, i, k) = b[k];
  }
  mat_copy(p, o);
  return dependent ? -1 : 0;
}

// ---- singular value decomposition ----

int SVDCMP(Matrix* a_matrix, Matrix* w_matrix, Matrix* v_matrix, Matrix* work) {
  if (!valid(a_matrix)) return -1;
  const uint32_t m = a_matrix->rows;
  const uint32_t n = a_matrix->columns;
  if (n == 0 || m == 0 || !has_shape(w_matrix, n, 1) || !has_shape(v_matrix, n, n) || !has_shape(work, n, 1)) return -1;
  // Several of these share a shape, w and work for any n and a and v when m = n, so only the
  // pointers reveal a matrix passed twice.
  if (a_matrix == w_matrix || a_matrix == v_matrix || a_matrix == work || w_matrix == v_matrix || w_matrix == work ||
      v_matrix == work)
    return -1;
  if (!all_finite(a_matrix)) return -1;

  // Very small or very large inputs are brought near 1 by a power of two
  // (exact), so that the shift computation neither underflows nor overflows;
  // the singular values are scaled back at the end.
  int exponent = 0;
  double largest = 0.0;
  for (size_t k = 0; k < count_of(a_matrix); ++k) largest = std::max(largest, std::fabs(a_matrix->data[k]));
  // frexp gives largest = f * 2^exponent with f in [0.5, 1). A largest element of 2^200 gives
  // exponent 201 and is scaled to 0.5. An all-zero matrix keeps exponent 0 and is not scaled.
  if (largest > 0.0) std::frexp(largest, &exponent);
  const bool rescale = exponent > 100 || exponent < -100;
  if (rescale)
    for (size_t k = 0; k < count_of(a_matrix); ++k) a_matrix->data[k] = std::ldexp(a_matrix->data[k], -exponent);
  // Only w needs scaling back, since U and V do not depend on a common factor of A. Both returns
  // after the iteration go through here.
  auto restore_scale = [&] {
    if (rescale)
      for (uint32_t i = 0; i < n; ++i) w_matrix->data[i] = std::ldexp(w_matrix->data[i], exponent);
  };

  auto a = [&](uint32_t i, uint32_t j) -> double& { return at(a_matrix, i, j); };
  auto v = [&](uint32_t i, uint32_t j) -> double& { return at(v_matrix, i, j); };
  double* w = w_matrix->data;
  double* rv1 = work->data;

  double g = 0.0;
  double scale = 0.0;
  double anorm = 0.0;
  uint32_t l = 0;

  // Householder reduction to bidiagonal form.
  for (uint32_t i = 0; i < n; ++i) {
    l = i + 1;
    // scale and g still come from the row step of the previous pass, so this is the superdiagonal
    // element left of w[i]. At i = 0 both are zero, hence rv1[0] = 0.
    rv1[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    if (i < m) {
      for (uint32_t k = i; k < m; ++k) scale += std::fabs(a(k, i));
      if (scale != 0.0) {
        for (uint32_t k = i; k < m; ++k) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        double f = a(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. For a
        // column (3, 4), scale = 7, s = 25 / 49 and g = -5 / 7, so w = 7 * g = -5, the column norm
        // with a sign.
        g = -std::copysign(std::sqrt(s), f);
        double h = f * g - s;
        a(i, i) = f - g;
        for (uint32_t j = l; j < n; ++j) {
          double sum = 0.0;
          for (uint32_t k = i; k < m; ++k) sum += a(k, i) * a(k, j);
          double factor = sum / h;
          for (uint32_t k = i; k < m; ++k) a(k, j) += factor * a(k, i);
        }
        // The Householder vector stays in the column, with its scale restored, for the
        // accumulation of U below.
        for (uint32_t k = i; k < m; ++k) a(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    // The same reflection applied to row i right of the superdiagonal; the last column has nothing
    // there. Its vector stays in the row for building V.
    if (i < m && i + 1 != n) {
      for (uint32_t k = l; k < n; ++k) scale += std::fabs(a(i, k));
      if (scale != 0.0) {
        for (uint32_t k = l; k < n; ++k) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        double f = a(i, l);
        g = -std::copysign(std::sqrt(s), f);
        double h = f * g - s;
        a(i, l) = f - g;
        // The tail of rv1 serves as scratch here. Later passes overwrite these elements with the
        // real superdiagonal values.
        for (uint32_t k = l; k < n; ++k) rv1[k] = a(i, k) / h;
        for (uint32_t j = l; j < m; ++j) {
          double sum = 0.0;
          for (uint32_t k = l; k < n; ++k) sum += a(j, k) * a(i, k);
          for (uint32_t k = l; k < n; ++k) a(j, k) += sum * rv1[k];
        }
        for (uint32_t k = l; k < n; ++k) a(i, k) *= scale;
      }
    }
    // anorm is the yardstick of the iteration: an element counts as zero when adding it to anorm
    // leaves anorm unchanged in double precision.
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
  }

  // Accumulation of the right-hand transformations.
  for (uint32_t i = n; i-- > 0;) {
    if (i + 1 < n) {
      if (g != 0.0) {
        // Double division avoids a possible underflow.
        for (uint32_t j = l; j < n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (uint32_t j = l; j < n; ++j) {
          double sum = 0.0;
          for (uint32_t k = l; k < n; ++k) sum += a(i, k) * v(k, j);
          for (uint32_t k = l; k < n; ++k) v(k, j) += sum * v(k, i);
        }
      }
      for (uint32_t j = l; j < n; ++j) {
        v(i, j) = 0.0;
        v(j, i) = 0.0;
      }
    }
    v(i, i) = 1.0;
    g = rv1[i];
    l = i;
  }

  // Accumulation of the left-hand transformations.
  for (uint32_t i = std::min(m, n); i-- > 0;) {
    l = i + 1;
    g = w[i];
    for (uint32_t j = l; j < n; ++j) a(i, j) = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (uint32_t j = l; j < n; ++j) {
        double sum = 0.0;
        for (uint32_t k = l; k < m; ++k) sum += a(k, i) * a(k, j);
        double factor = (sum / a(i, i)) * g;
        for (uint32_t k = i; k < m; ++k) a(k, j) += factor * a(k, i);
      }
      for (uint32_t j = i; j < m; ++j) a(j, i) *= g;
    } else {
      // No reflection was made for this column, so with the 1 added below it becomes a unit
      // vector.
      for (uint32_t j = i; j < m; ++j) a(j, i) = 0.0;
    }
    a(i, i) += 1.0;
  }

  // Diagonalisation of the bidiagonal form by implicit-shift QR sweeps.
  for (uint32_t k = n; k-- > 0;) {
    for (int iteration = 1;; ++iteration) {
      bool cancel = true;
      uint32_t split = k;
      for (;; --split) {
        // rv1[0] is always zero: the search ends at split = 0 at the latest.
        if (split == 0 || std::fabs(rv1[split]) + anorm == anorm) {
          cancel = false;
          break;
        }
        if (std::fabs(w[split - 1]) + anorm == anorm) break;
      }
      l = split;
      if (cancel) {
        // w[l - 1] is negligible but rv1[l] is not. Rotations of column l - 1 of U with columns
        // l..k push rv1[l] out of the matrix; they act from the left, so V is unchanged.
        uint32_t nm = l - 1;
        double c = 0.0;
        double s = 1.0;
        for (uint32_t i = l; i <= k; ++i) {
          double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          double h = hypotenuse(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (uint32_t j = 0; j < m; ++j) {
            double y = a(j, nm);
            double z = a(j, i);
            a(j, nm) = y * c + z * s;
            a(j, i) = z * c - y * s;
          }
        }
      }
      double z = w[k];
      if (l == k) {
        // The block has shrunk to one element. Flipping the sign of w[k] together with column k of
        // V leaves the product U W Vt as it was.
        if (z < 0.0) {
          w[k] = -z;
          for (uint32_t j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      // The test precedes the sweep, so at most 29 sweeps are spent on one value. On failure U and
      // V hold the rotations made so far.
      if (iteration >= kSvdMaxIterations) {
        std::fputs("No convergence in 30 SVDCMP iterations\n", stderr);
        restore_scale();
        return 0;
      }
      double x = w[l];
      uint32_t nm = k - 1;
      double y = w[nm];
      g = rv1[nm];
      double h = rv1[k];
      // The shift comes from the bottom 2 x 2 corner of the block. copysign in the next step keeps
      // its denominator away from cancellation, and f ends up as the first element that the sweep
      // rotates against.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = hypotenuse(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + std::copysign(g, f))) - h)) / x;
      double c = 1.0;
      double s = 1.0;
      // Chases the bulge down the block. Each step uses two rotations: the first acts on columns j
      // and i of V, the second on the same columns of U.
      for (uint32_t j = l; j <= nm; ++j) {
        uint32_t i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = hypotenuse(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (uint32_t r = 0; r < n; ++r) {
          double vx = v(r, j);
          double vz = v(r, i);
          v(r, j) = vx * c + vz * s;
          v(r, i) = vz * c - vx * s;
        }
        z = hypotenuse(f, h);
        w[j] = z;
        // With z = 0 any rotation will do, so c and s keep their previous values and a division by
        // zero is avoided.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (uint32_t r = 0; r < m; ++r) {
          double ay = a(r, j);
          double az = a(r, i);
          a(r, j) = ay * c + az * s;
          a(r, i) = az * c - ay * s;
        }
      }
      // Closes the block at its top; f and x carry the last superdiagonal and diagonal elements
      // out of the sweep.
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  restore_scale();
  return 1;
}

// left and right start as identities of orders m and n, while a and u start as zeros. The scale
// records receive only their sizes and keep their other defaults.
SvdWork* svd_work_create(uint32_t m, uint32_t n) {
  auto* work = new (std::nothrow) SvdWork();
  if (work == nullptr) return nullptr;
  work->m = m;
  work->n = n;
  work->a = mat_create(m, n);
  work->left = mat_identity(m);
  work->u = mat_create(m, n);
  work->right = mat_identity(n);
  work->row_scale.size = m;
  work->column_scale.size = n;
  if (work->a == nullptr || work->left == nullptr || work->u == nullptr || work->right == nullptr) {
    svd_work_free(work);
    return nullptr;
  }
  return work;
}

void svd_work_free(SvdWork* work) {
  if (work == nullptr) return;
  mat_free(work->a);
  mat_free(work->left);
  mat_free(work->u);
  mat_free(work->right);
  delete work;
}

}  // namespace sarvon
