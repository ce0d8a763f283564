#include "math/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace sarvon {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

size_t count_of(const Matrix* a) { return size_t{a->rows} * a->columns; }

bool valid(const Matrix* a) { return a != nullptr && (a->data != nullptr || count_of(a) == 0); }

bool has_shape(const Matrix* a, uint32_t rows, uint32_t columns) {
  return valid(a) && a->rows == rows && a->columns == columns;
}

bool same_shape(const Matrix* a, const Matrix* b) { return valid(b) && has_shape(a, b->rows, b->columns); }

bool is_column(const Matrix* v) { return valid(v) && v->columns == 1; }

inline double& at(Matrix* a, uint32_t i, uint32_t j) { return a->data[size_t{i} * a->columns + j]; }
inline double at(const Matrix* a, uint32_t i, uint32_t j) { return a->data[size_t{i} * a->columns + j]; }

uint32_t diagonal_length(const Matrix* a) { return std::min(a->rows, a->columns); }

// Where an operation writes its result: o itself, or a temporary when o is
// also an operand that the computation still reads.
class Destination {
 public:
  Destination(Matrix* o, bool aliased) : o_(o) {
    if (!aliased) {
      data_ = o->data;
      return;
    }
    size_t n = count_of(o);
    if (n <= kLocal) {
      data_ = local_;
    } else {
      heap_.reset(new (std::nothrow) double[n]());
      data_ = heap_.get();
    }
  }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  bool ok() const { return data_ != nullptr || count_of(o_) == 0; }
  double& operator()(uint32_t i, uint32_t j) { return data_[size_t{i} * o_->columns + j]; }
  double& operator[](size_t k) { return data_[k]; }
  Matrix* commit() {
    if (data_ != o_->data && count_of(o_) > 0) std::memcpy(o_->data, data_, count_of(o_) * sizeof(double));
    return o_;
  }

 private:
  static constexpr size_t kLocal = 64;
  Matrix* o_;
  double* data_ = nullptr;
  double local_[kLocal];
  std::unique_ptr<double[]> heap_;
};

template <typename F>
Matrix* elementwise(const Matrix* a, Matrix* o, F f) {
  if (!valid(a) || !same_shape(o, a)) return nullptr;
  size_t n = count_of(a);
  for (size_t k = 0; k < n; ++k) o->data[k] = f(a->data[k]);
  return o;
}

template <typename F>
Matrix* elementwise2(const Matrix* a, const Matrix* b, Matrix* o, F f) {
  if (!valid(a) || !same_shape(b, a) || !same_shape(o, a)) return nullptr;
  size_t n = count_of(a);
  for (size_t k = 0; k < n; ++k) o->data[k] = f(a->data[k], b->data[k]);
  return o;
}

// Element (i, j) of A or of At, by flag.
inline double element(const Matrix* a, bool transposed, uint32_t i, uint32_t j) {
  return transposed ? at(a, j, i) : at(a, i, j);
}

Matrix* product(const Matrix* a, bool ta, const Matrix* b, bool tb, Matrix* o) {
  if (!valid(a) || !valid(b) || !valid(o)) return nullptr;
  uint32_t a_rows = ta ? a->columns : a->rows;
  uint32_t inner = ta ? a->rows : a->columns;
  uint32_t b_rows = tb ? b->columns : b->rows;
  uint32_t b_columns = tb ? b->rows : b->columns;
  if (inner != b_rows || o->rows != a_rows || o->columns != b_columns) return nullptr;
  Destination out(o, o == a || o == b);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < o->rows; ++i) {
    for (uint32_t j = 0; j < o->columns; ++j) {
      double sum = 0.0;
      for (uint32_t k = 0; k < inner; ++k) sum += element(a, ta, i, k) * element(b, tb, k, j);
      out(i, j) = sum;
    }
  }
  return out.commit();
}

void print(const Matrix* a, bool transposed, std::FILE* out) {
  if (!valid(a) || out == nullptr) return;
  uint32_t rows = transposed ? a->columns : a->rows;
  uint32_t columns = transposed ? a->rows : a->columns;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) std::fprintf(out, "%1.3f\t", element(a, transposed, i, j));
    std::fprintf(out, "\n");
  }
}

// Central differences inside, one-sided at the ends, over `samples` values
// spaced by `stride` starting at `first`.
void differentiate(const double* in, double* out, size_t first, size_t stride, uint32_t samples, double h) {
  auto x = [&](uint32_t k) { return in[first + k * stride]; };
  out[first] = (x(1) - x(0)) / h;
  for (uint32_t k = 1; k + 1 < samples; ++k) out[first + k * stride] = (x(k + 1) - x(k - 1)) / (2.0 * h);
  out[first + (samples - 1) * stride] = (x(samples - 1) - x(samples - 2)) / h;
}

// |a| sqrt(1 + (b/a)^2) with the larger magnitude in front.
double hypotenuse(double a, double b) {
  double abs_a = std::fabs(a);
  double abs_b = std::fabs(b);
  if (abs_a > abs_b) {
    double r = abs_b / abs_a;
    return abs_a * std::sqrt(1.0 + r * r);
  }
  if (abs_b == 0.0) return 0.0;
  double r = abs_a / abs_b;
  return abs_b * std::sqrt(1.0 + r * r);
}

// Row i of the Cholesky factor of a into l; false when a is not positive
// definite there. Reads only the lower triangle of a, so l may be a.
bool cholesky_row(const Matrix* a, Matrix* l, uint32_t i) {
  for (uint32_t j = 0; j < i; ++j) {
    double sum = at(a, i, j);
    for (uint32_t k = 0; k < j; ++k) sum -= at(l, i, k) * at(l, j, k);
    at(l, i, j) = sum / at(l, j, j);
  }
  double sum = at(a, i, i);
  for (uint32_t k = 0; k < i; ++k) sum -= at(l, i, k) * at(l, i, k);
  if (!(sum > 0.0) || !std::isfinite(sum)) return false;
  at(l, i, i) = std::sqrt(sum);
  for (uint32_t j = i + 1; j < l->columns; ++j) at(l, i, j) = 0.0;
  return true;
}

bool all_finite(const Matrix* a) {
  size_t n = count_of(a);
  for (size_t k = 0; k < n; ++k)
    if (!std::isfinite(a->data[k])) return false;
  return true;
}

}  // namespace

// ---- creation ----

Matrix* mat_create(uint32_t rows, uint32_t columns) {
  uint64_t n = uint64_t{rows} * columns;
  if (n > kMatrixMaxElements) return nullptr;
  auto* a = new (std::nothrow) Matrix();
  if (a == nullptr) return nullptr;
  a->data = new (std::nothrow) double[n > 0 ? n : 1]();
  if (a->data == nullptr) {
    delete a;
    return nullptr;
  }
  a->rows = rows;
  a->columns = columns;
  return a;
}

Matrix* mat_identity(uint32_t n) { return mat_set_identity(mat_create(n, n)); }

void mat_free(Matrix* a) {
  if (a == nullptr) return;
  delete[] a->data;
  delete a;
}

Matrix* mat4_create() { return mat_create(4, 4); }
Matrix* mat6_create() { return mat_create(6, 1); }

Matrix* mat6_set_top(Matrix* a, const double values[3]) {
  if (!has_shape(a, 6, 1) || values == nullptr) return nullptr;
  std::copy(values, values + 3, a->data);
  return a;
}

Matrix* mat6_set_bottom(Matrix* a, const double values[3]) {
  if (!has_shape(a, 6, 1) || values == nullptr) return nullptr;
  std::copy(values, values + 3, a->data + 3);
  return a;
}

double* mat6_get_top(const Matrix* a, double values[3]) {
  if (!has_shape(a, 6, 1) || values == nullptr) return nullptr;
  std::copy(a->data, a->data + 3, values);
  return values;
}

double* mat6_get_bottom(const Matrix* a, double values[3]) {
  if (!has_shape(a, 6, 1) || values == nullptr) return nullptr;
  std::copy(a->data + 3, a->data + 6, values);
  return values;
}

// ---- access ----

uint32_t mat_rows(const Matrix* a) { return a != nullptr ? a->rows : 0; }
uint32_t mat_columns(const Matrix* a) { return a != nullptr ? a->columns : 0; }

double mat_get(const Matrix* a, uint32_t i, uint32_t j) {
  if (!valid(a) || i >= a->rows || j >= a->columns) return kNaN;
  return at(a, i, j);
}

int mat_set(Matrix* a, uint32_t i, uint32_t j, double value) {
  if (!valid(a) || i >= a->rows || j >= a->columns) return -1;
  at(a, i, j) = value;
  return 0;
}

// ---- element by element ----

Matrix* mat_add(const Matrix* a, const Matrix* b, Matrix* o) {
  return elementwise2(a, b, o, [](double x, double y) { return x + y; });
}

Matrix* mat_sub(const Matrix* a, const Matrix* b, Matrix* o) {
  return elementwise2(a, b, o, [](double x, double y) { return x - y; });
}

Matrix* mat_scale(double s, const Matrix* a, Matrix* o) {
  return elementwise(a, o, [s](double x) { return s * x; });
}

Matrix* mat_fill(Matrix* a, double s) {
  return elementwise(a, a, [s](double) { return s; });
}

Matrix* mat_sin(const Matrix* a, Matrix* o) {
  return elementwise(a, o, [](double x) { return std::sin(x); });
}

Matrix* mat_cos(const Matrix* a, Matrix* o) {
  return elementwise(a, o, [](double x) { return std::cos(x); });
}

int mat_equal(const Matrix* a, const Matrix* b) {
  if (!valid(a) || !same_shape(b, a)) return 0;
  size_t n = count_of(a);
  for (size_t k = 0; k < n; ++k)
    if (!(std::fabs(a->data[k] - b->data[k]) <= kMatrixTolerance)) return 0;
  return 1;
}

int mat_is_zero(const Matrix* a) {
  if (!valid(a)) return 0;
  size_t n = count_of(a);
  for (size_t k = 0; k < n; ++k)
    if (!(std::fabs(a->data[k]) <= kMatrixTolerance)) return 0;
  return 1;
}

Matrix* mat_set_identity(Matrix* a) {
  if (mat_fill(a, 0.0) == nullptr) return nullptr;
  for (uint32_t i = 0; i < diagonal_length(a); ++i) at(a, i, i) = 1.0;
  return a;
}

double mat_trace(const Matrix* a) {
  if (!valid(a)) return kNaN;
  double sum = 0.0;
  for (uint32_t i = 0; i < diagonal_length(a); ++i) sum += at(a, i, i);
  return sum;
}

Matrix* mat_block(const Matrix* a, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, Matrix* o) {
  if (!valid(a) || r0 > r1 || c0 > c1 || r1 >= a->rows || c1 >= a->columns) return nullptr;
  if (!has_shape(o, r1 - r0 + 1, c1 - c0 + 1)) return nullptr;
  if (o == a) return o;  // the whole matrix onto itself
  for (uint32_t i = r0; i <= r1; ++i)
    for (uint32_t j = c0; j <= c1; ++j) at(o, i - r0, j - c0) = at(a, i, j);
  return o;
}

// ---- products ----

Matrix* mat_mul(const Matrix* a, const Matrix* b, Matrix* o) { return product(a, false, b, false, o); }
Matrix* mat_mul_bt(const Matrix* a, const Matrix* b, Matrix* o) { return product(a, false, b, true, o); }
Matrix* mat_mul_at(const Matrix* a, const Matrix* b, Matrix* o) { return product(a, true, b, false, o); }
Matrix* mat_mul_at_bt(const Matrix* a, const Matrix* b, Matrix* o) { return product(a, true, b, true, o); }

double* mat_mul_vector(const Matrix* a, const double* x, double* y) {
  if (!valid(a) || x == nullptr || y == nullptr) return nullptr;
  // x and y may overlap: the result goes through a temporary.
  Matrix column(a->rows, 1, y);
  Destination out(&column, true);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i) {
    double sum = 0.0;
    for (uint32_t k = 0; k < a->columns; ++k) sum += at(a, i, k) * x[k];
    out[i] = sum;
  }
  out.commit();
  column.data = nullptr;
  return y;
}

// ---- diagonals ----

Matrix* mat_set_diagonal(Matrix* a, const Matrix* v) {
  if (!valid(a) || !is_column(v)) return nullptr;
  uint32_t n = std::min(v->rows, diagonal_length(a));
  for (uint32_t i = 0; i < n; ++i) at(a, i, i) = v->data[i];
  return a;
}

Matrix* mat_get_diagonal(const Matrix* a, Matrix* v) {
  if (!valid(a) || !is_column(v)) return nullptr;
  uint32_t n = std::min(v->rows, diagonal_length(a));
  for (uint32_t i = 0; i < n; ++i) v->data[i] = at(a, i, i);
  return v;
}

Matrix* mat_diagonal_of(const Matrix* a, Matrix* v) {
  if (!valid(a) || !is_column(v) || v->rows < diagonal_length(a)) return nullptr;
  for (uint32_t i = 0; i < diagonal_length(a); ++i) v->data[i] = at(a, i, i);
  return v;
}

Matrix* mat_add_diagonal(const Matrix* v, const Matrix* a, Matrix* o) {
  if (!is_column(v) || !valid(a) || !same_shape(o, a)) return nullptr;
  // Element i of v is read before o(i, i) is written, also when o is v.
  uint32_t n = std::min(v->rows, diagonal_length(a));
  for (uint32_t i = 0; i < n; ++i) at(o, i, i) = v->data[i] + at(a, i, i);
  return o;
}

Matrix* mat_reciprocal(const Matrix* v, Matrix* o) {
  if (!is_column(v)) return nullptr;
  return elementwise(v, o, [](double x) { return 1.0 / x; });
}

Matrix* mat_vector_product(const Matrix* a, const Matrix* b, Matrix* o) {
  if (!is_column(a)) return nullptr;
  return elementwise2(a, b, o, [](double x, double y) { return x * y; });
}

Matrix* mat_mul_diag_right(const Matrix* a, const Matrix* d, Matrix* o) {
  if (!valid(a) || !is_column(d) || d->rows != a->columns || !same_shape(o, a)) return nullptr;
  Destination out(o, o == d);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i)
    for (uint32_t j = 0; j < a->columns; ++j) out(i, j) = at(a, i, j) * d->data[j];
  return out.commit();
}

Matrix* mat_t_mul_diag_right(const Matrix* a, const Matrix* d, Matrix* o) {
  if (!valid(a) || !is_column(d) || d->rows != a->rows || !has_shape(o, a->columns, a->rows)) return nullptr;
  Destination out(o, o == a || o == d);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < o->rows; ++i)
    for (uint32_t j = 0; j < o->columns; ++j) out(i, j) = at(a, j, i) * d->data[j];
  return out.commit();
}

Matrix* mat_mul_diag_left(const Matrix* d, const Matrix* b, Matrix* o) {
  if (!is_column(d) || !valid(b) || d->rows != b->rows || !same_shape(o, b)) return nullptr;
  Destination out(o, o == d);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < b->rows; ++i)
    for (uint32_t j = 0; j < b->columns; ++j) out(i, j) = d->data[i] * at(b, i, j);
  return out.commit();
}

Matrix* mat_div_diag_left(const Matrix* d, const Matrix* b, Matrix* o) {
  if (!is_column(d) || !valid(b) || d->rows != b->rows || !same_shape(o, b)) return nullptr;
  Destination out(o, o == d);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < b->rows; ++i)
    for (uint32_t j = 0; j < b->columns; ++j) out(i, j) = at(b, i, j) / d->data[i];
  return out.commit();
}

Matrix* mat_mul_diag_left_t(const Matrix* d, const Matrix* b, Matrix* o) {
  if (!is_column(d) || !valid(b) || d->rows != b->columns || !has_shape(o, b->columns, b->rows)) return nullptr;
  Destination out(o, o == d || o == b);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < o->rows; ++i)
    for (uint32_t j = 0; j < o->columns; ++j) out(i, j) = d->data[i] * at(b, j, i);
  return out.commit();
}

// ---- transpose and parts ----

Matrix* mat_transpose(const Matrix* a, Matrix* o) {
  if (!valid(a) || !has_shape(o, a->columns, a->rows)) return nullptr;
  Destination out(o, o == a);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < o->rows; ++i)
    for (uint32_t j = 0; j < o->columns; ++j) out(i, j) = at(a, j, i);
  return out.commit();
}

Matrix* mat_sym(const Matrix* a, Matrix* o) {
  if (!valid(a) || a->rows != a->columns || !same_shape(o, a)) return nullptr;
  Destination out(o, o == a);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i)
    for (uint32_t j = 0; j < a->columns; ++j) out(i, j) = (at(a, i, j) + at(a, j, i)) / 2.0;
  return out.commit();
}

Matrix* mat_antisym(const Matrix* a, Matrix* o) {
  if (!valid(a) || a->rows != a->columns || !same_shape(o, a)) return nullptr;
  Destination out(o, o == a);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i)
    for (uint32_t j = 0; j < a->columns; ++j) out(i, j) = (at(a, j, i) - at(a, i, j)) / 2.0;
  return out.commit();
}

Matrix* mat_normalize_columns(const Matrix* a, Matrix* o) {
  if (!valid(a) || !same_shape(o, a)) return nullptr;
  for (uint32_t j = 0; j < a->columns; ++j) {
    double norm = std::sqrt(mat_column_dot(a, j, j));
    double divisor = norm > kMatrixTolerance ? norm : 1.0;
    for (uint32_t i = 0; i < a->rows; ++i) at(o, i, j) = at(a, i, j) / divisor;
  }
  return o;
}

double mat_column_dot(const Matrix* a, uint32_t i, uint32_t j) {
  if (!valid(a) || i >= a->columns || j >= a->columns) return kNaN;
  double sum = 0.0;
  for (uint32_t k = 0; k < a->rows; ++k) sum += at(a, k, i) * at(a, k, j);
  return sum;
}

double mat_row_dot(const Matrix* a, uint32_t i, uint32_t j) {
  if (!valid(a) || i >= a->rows || j >= a->rows) return kNaN;
  double sum = 0.0;
  for (uint32_t k = 0; k < a->columns; ++k) sum += at(a, i, k) * at(a, j, k);
  return sum;
}

// ---- copies ----

Matrix* mat_copy(const Matrix* a, Matrix* o) {
  if (!valid(a) || !same_shape(o, a)) return nullptr;
  if (o != a && count_of(a) > 0) std::memcpy(o->data, a->data, count_of(a) * sizeof(double));
  return o;
}

double* mat_to_doubles(const Matrix* a, double* values) {
  if (!valid(a) || values == nullptr) return nullptr;
  std::copy(a->data, a->data + count_of(a), values);
  return values;
}

Matrix* mat_from_doubles(Matrix* a, const double* values) {
  if (!valid(a) || values == nullptr) return nullptr;
  std::copy(values, values + count_of(a), a->data);
  return a;
}

float* mat_to_floats(const Matrix* a, float* values) {
  if (!valid(a) || values == nullptr) return nullptr;
  for (size_t k = 0; k < count_of(a); ++k) values[k] = static_cast<float>(a->data[k]);
  return values;
}

Matrix* mat_from_floats(Matrix* a, const float* values) {
  if (!valid(a) || values == nullptr) return nullptr;
  for (size_t k = 0; k < count_of(a); ++k) a->data[k] = values[k];
  return a;
}

Matrix* mat_set_column(Matrix* a, uint32_t j, const Matrix* v) {
  if (!valid(a) || j >= a->columns || !has_shape(v, a->rows, 1)) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i) at(a, i, j) = v->data[i];
  return a;
}

Matrix* mat_get_column(const Matrix* a, uint32_t j, Matrix* v) {
  if (!valid(a) || j >= a->columns || !has_shape(v, a->rows, 1)) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i) v->data[i] = at(a, i, j);
  return v;
}

// ---- differences ----

Matrix* mat_diff_rows(const Matrix* a, double h, Matrix* o) {
  if (!valid(a) || a->columns < 2 || !same_shape(o, a)) return nullptr;
  Destination out(o, o == a);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i)
    differentiate(a->data, &out[0], size_t{i} * a->columns, 1, a->columns, h);
  return out.commit();
}

Matrix* mat_diff_columns(const Matrix* a, double h, Matrix* o) {
  if (!valid(a) || a->rows < 2 || !same_shape(o, a)) return nullptr;
  Destination out(o, o == a);
  if (!out.ok()) return nullptr;
  for (uint32_t j = 0; j < a->columns; ++j) differentiate(a->data, &out[0], j, a->columns, a->rows, h);
  return out.commit();
}

// ---- printing ----

void mat_print(const Matrix* a, std::FILE* out) { print(a, false, out); }
void mat_print_transposed(const Matrix* a, std::FILE* out) { print(a, true, out); }

// ---- Cholesky ----

SquareSystemWork* square_system_work_create(uint32_t n) {
  auto* work = new (std::nothrow) SquareSystemWork();
  if (work == nullptr) return nullptr;
  work->factor = mat_create(n, n);
  work->inverse = mat_create(n, n);
  work->vector = mat_create(n, 1);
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
bool square_system_fits(const Matrix* a, const SquareSystemWork* work) {
  if (!valid(a) || a->rows != a->columns || work == nullptr) return false;
  uint32_t n = a->rows;
  return has_shape(work->factor, n, n) && has_shape(work->inverse, n, n) && has_shape(work->vector, n, 1) &&
         a != work->inverse && a != work->vector;
}
}  // namespace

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

  int dependent = 1;
  double norm = mat_column_dot(a, 0, 0);
  if (norm > kPseudoInverseTolerance) {
    for (uint32_t k = 0; k < m; ++k) at(p, 0, k) = at(a, k, 0) / norm;
    dependent = 0;
  }
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t j = 0; j < i; ++j) {
      double sum = 0.0;
      for (uint32_t k = 0; k < m; ++k) sum += at(p, j, k) * at(a, k, i);
      d[j] = sum;
    }
    double c_norm = 0.0;
    for (uint32_t k = 0; k < m; ++k) {
      double sum = at(a, k, i);
      for (uint32_t j = 0; j < i; ++j) sum -= at(a, k, j) * d[j];
      c[k] = sum;
      c_norm += sum * sum;
    }
    if (c_norm > kPseudoInverseTolerance) {
      for (uint32_t k = 0; k < m; ++k) b[k] = c[k] / c_norm;
    } else {
      double d_norm = 0.0;
      for (uint32_t j = 0; j < i; ++j) d_norm += d[j] * d[j];
      for (uint32_t k = 0; k < m; ++k) {
        double sum = 0.0;
        for (uint32_t j = 0; j < i; ++j) sum += d[j] * at(p, j, k);
        b[k] = sum / (1.0 + d_norm);
      }
      dependent = 1;
    }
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
  if (n == 0 || m == 0 || !has_shape(w_matrix, n, 1) || !has_shape(v_matrix, n, n) || !has_shape(work, n, 1))
    return -1;
  if (a_matrix == w_matrix || a_matrix == v_matrix || a_matrix == work || w_matrix == v_matrix ||
      w_matrix == work || v_matrix == work)
    return -1;
  if (!all_finite(a_matrix)) return -1;

  // Very small or very large inputs are brought near 1 by a power of two
  // (exact), so that the shift computation neither underflows nor overflows;
  // the singular values are scaled back at the end.
  int exponent = 0;
  double largest = 0.0;
  for (size_t k = 0; k < count_of(a_matrix); ++k) largest = std::max(largest, std::fabs(a_matrix->data[k]));
  if (largest > 0.0) std::frexp(largest, &exponent);
  const bool rescale = exponent > 100 || exponent < -100;
  if (rescale)
    for (size_t k = 0; k < count_of(a_matrix); ++k) a_matrix->data[k] = std::ldexp(a_matrix->data[k], -exponent);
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
        g = -std::copysign(std::sqrt(s), f);
        double h = f * g - s;
        a(i, i) = f - g;
        for (uint32_t j = l; j < n; ++j) {
          double sum = 0.0;
          for (uint32_t k = i; k < m; ++k) sum += a(k, i) * a(k, j);
          double factor = sum / h;
          for (uint32_t k = i; k < m; ++k) a(k, j) += factor * a(k, i);
        }
        for (uint32_t k = i; k < m; ++k) a(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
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
        for (uint32_t k = l; k < n; ++k) rv1[k] = a(i, k) / h;
        for (uint32_t j = l; j < m; ++j) {
          double sum = 0.0;
          for (uint32_t k = l; k < n; ++k) sum += a(j, k) * a(i, k);
          for (uint32_t k = l; k < n; ++k) a(j, k) += sum * rv1[k];
        }
        for (uint32_t k = l; k < n; ++k) a(i, k) *= scale;
      }
    }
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
        if (z < 0.0) {
          w[k] = -z;
          for (uint32_t j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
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
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = hypotenuse(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + std::copysign(g, f))) - h)) / x;
      double c = 1.0;
      double s = 1.0;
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
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  restore_scale();
  return 1;
}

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

// ---- homogeneous matrices ----

namespace {
bool is_homogeneous(const Matrix* h) { return has_shape(h, 4, 4); }
}  // namespace

Matrix* homog_create() { return mat_identity(4); }
void homog_free(Matrix* h) { mat_free(h); }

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

Matrix* homog_compose(const Matrix* h1, const Matrix* h2, Matrix* o) {
  if (!is_homogeneous(h1) || !is_homogeneous(h2) || !is_homogeneous(o)) return nullptr;
  double result[16] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 4; ++j) {
      double sum = j == 3 ? at(h1, i, 3) : 0.0;
      for (uint32_t k = 0; k < 3; ++k) sum += at(h1, i, k) * at(h2, k, j);
      result[i * 4 + j] = sum;
    }
  }
  result[15] = 1.0;
  std::copy(result, result + 16, o->data);
  return o;
}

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

Matrix* homog_chain(const Matrix* const* list, uint32_t first, uint32_t last, Matrix* const* work) {
  if (list == nullptr || work == nullptr || first > last) return nullptr;
  if (mat_copy(list[first], work[first]) == nullptr || !is_homogeneous(work[first])) return nullptr;
  for (uint32_t k = first + 1; k <= last; ++k)
    if (homog_compose(work[k - 1], list[k], work[k]) == nullptr) return nullptr;
  return work[last];
}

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

Matrix* homog_skew(const Matrix* v, Matrix* o) {
  if (!has_shape(v, 3, 1) || !has_shape(o, 3, 3)) return nullptr;
  const double x = v->data[0], y = v->data[1], z = v->data[2];
  const double skew[9] = {0, -z, y, z, 0, -x, -y, x, 0};
  std::copy(skew, skew + 9, o->data);
  return o;
}

Matrix* homog_unskew(const Matrix* m, Matrix* o) {
  if (!has_shape(m, 3, 3) || !has_shape(o, 3, 1)) return nullptr;
  const double x = at(m, 2, 1), y = at(m, 0, 2), z = at(m, 1, 0);
  o->data[0] = x;
  o->data[1] = y;
  o->data[2] = z;
  return o;
}

float* homog_to_floats(const Matrix* h, float values[16]) {
  if (!is_homogeneous(h) || values == nullptr) return nullptr;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) values[4 * c + r] = static_cast<float>(at(h, r, c));
  return values;
}

Matrix* homog_from_floats(Matrix* h, const float values[16]) {
  if (!is_homogeneous(h) || values == nullptr) return nullptr;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) at(h, r, c) = values[4 * c + r];
  return h;
}

// ---- exponentials ----

Matrix* mat_rodrigues(const Matrix* k, double theta, Matrix* o, Matrix* work) {
  if (!has_shape(k, 3, 3) || !has_shape(o, 3, 3) || !has_shape(work, 3, 3) || work == k || work == o)
    return nullptr;
  mat_mul(k, k, work);
  const double s = std::sin(theta);
  const double c = 1.0 - std::cos(theta);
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
  if (zero) {
    for (int i = 0; i < 3; ++i) t[i] = theta * v[i];
  } else {
    double skew[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    Matrix k(3, 3, skew);
    Matrix r(3, 3, rotation);
    mat_rodrigues(&k, theta, &r, work);
    k.data = nullptr;
    r.data = nullptr;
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
