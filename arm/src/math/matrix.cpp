// Dense matrices: creation, element-wise operations, products, diagonals,
// copies, differences and printing.
#include "math/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "math/matrix_access.h"

namespace sarvon {
namespace {

using namespace matrix_access;

// Arithmetic on dense matrices of doubles stored row by row, with results written into records the
// caller supplies. Operands and shapes are checked before the first write, so a refused call
// leaves its output as it was and reports null, or NaN, 0 or -1 where a number is returned. Loops
// that read an element in the same step that overwrites it write straight into o. Products,
// transposes and differences work through Destination, which switches to a temporary when o is
// also an operand and copies it back in commit(). Matrices from the create functions belong to the
// caller until mat_free.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_column(const Matrix* v) { return valid(v) && v->columns == 1; }

// A rectangular matrix has a diagonal too: 2x3 gives 2, the elements (0, 0) and (1, 1).
uint32_t diagonal_length(const Matrix* a) { return std::min(a->rows, a->columns); }

// Where an operation writes its result: o itself, or a temporary when o is
// also an operand that the computation still reads.
class Destination {
 public:
  // With aliased false the writes land in o at once and commit() copies nothing. With aliased true
  // o keeps its old values until commit(). The caller decides by comparing record addresses, so
  // distinct records are expected to have distinct data.
  Destination(Matrix* o, bool aliased) : o_(o) {
    if (!aliased) {
      data_ = o->data;
      return;
    }
    size_t n = count_of(o);
    // Up to 64 elements, such as 6x6 or 8x8, stay on the stack. local_ starts uninitialised, so a
    // computation must write every element before commit() copies the whole block.
    if (n <= kLocal) {
      data_ = local_;
    } else {
      heap_.reset(new (std::nothrow) double[n]());
      data_ = heap_.get();
    }
  }
  // data_ may point into this object's own local_, so a member-wise copy would point into the
  // original's array.
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // A null data_ means a failed allocation only when there are elements to hold; an empty result
  // may have no storage at all. Test this before the first write.
  bool ok() const { return data_ != nullptr || count_of(o_) == 0; }
  double& operator()(uint32_t i, uint32_t j) { return data_[size_t{i} * o_->columns + j]; }
  double& operator[](size_t k) { return data_[k]; }
  // Call once, after the last read of the operands, since this is where an aliased operand loses
  // its values. The count test keeps memcpy away from the possibly null pointers of an empty
  // matrix.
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

// o may be a: element k is read before it is written and not needed again.
template <typename F>
Matrix* elementwise(const Matrix* a, Matrix* o, F f) {
  if (!valid(a) || !same_shape(o, a)) return nullptr;
  size_t n = count_of(a);
  for (size_t k = 0; k < n; ++k) o->data[k] = f(a->data[k]);
  return o;
}

// o may be a, b or both, because step k touches only element k of the three.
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

// The flags swap indices on reading, so a transpose is never formed. With A 2x3, ta set and B 2x4,
// inner is 2 and o must be 3x4. When o is an operand, writing row 0 directly would destroy values
// that later rows still read, hence the temporary. An inner size of 0 gives zeros.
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

}  // namespace

// ---- creation ----

Matrix* mat_create(uint32_t rows, uint32_t columns) {
  // Widened before multiplying: two 32-bit sizes could wrap in 32 bits and pass the limit with a
  // small count, while their 64-bit product cannot overflow.
  uint64_t n = uint64_t{rows} * columns;
  if (n > kMatrixMaxElements) return nullptr;
  auto* a = new (std::nothrow) Matrix();
  if (a == nullptr) return nullptr;
  // The trailing () zeroes the elements. At least one is allocated, so an empty matrix also has a
  // non-null data pointer.
  a->data = new (std::nothrow) double[n > 0 ? n : 1]();
  if (a->data == nullptr) {
    delete a;
    return nullptr;
  }
  a->rows = rows;
  a->columns = columns;
  return a;
}

// A failed mat_create hands its null on to mat_set_identity, which relies on valid() to turn it
// down before the first read.
Matrix* mat_identity(uint32_t n) { return mat_set_identity(mat_create(n, n)); }

void mat_free(Matrix* a) {
  if (a == nullptr) return;
  delete[] a->data;
  delete a;
}

Matrix* mat4_create() { return mat_create(4, 4); }
// A 6x1 column, the shape the mat6 accessors insist on: top is elements 0 to 2, bottom 3 to 5.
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

// NaN marks a bad index or matrix, but a stored NaN looks the same to the caller.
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

// The tolerance is absolute and applies to each element separately. The test is written as !(d <=
// tolerance) so that a NaN difference counts as unequal; this also makes two equal infinities
// unequal. A shape mismatch gives 0 as well.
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

// Rectangular matrices are accepted: 2x3 gets ones at (0, 0) and (1, 1) and zeros elsewhere.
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

// Both bounds are inclusive: r0 = 1, r1 = 3 needs an o of 3 rows. The order and range tests come
// first so that r1 - r0 + 1 cannot wrap.
Matrix* mat_block(const Matrix* a, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, Matrix* o) {
  if (!valid(a) || r0 > r1 || c0 > c1 || r1 >= a->rows || c1 >= a->columns) return nullptr;
  if (!has_shape(o, r1 - r0 + 1, c1 - c0 + 1)) return nullptr;
  // o has passed the shape test, so being a means r1 - r0 + 1 equals the row count, which with r1
  // < rows forces r0 = 0; the same holds for columns.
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

// x must hold as many values as a has columns, and y as many as it has rows; neither length can be
// checked here.
double* mat_mul_vector(const Matrix* a, const double* x, double* y) {
  if (!valid(a) || x == nullptr || y == nullptr) return nullptr;
  // x and y may overlap: the result goes through a temporary.
  Matrix column(a->rows, 1, y);
  // Always asks for the temporary, since raw pointers may overlap partly, which comparing them for
  // equality would miss.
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

// Stricter than mat_get_diagonal: a v too short for the whole diagonal is refused instead of being
// filled partly. Extra rows of v are left alone.
Matrix* mat_diagonal_of(const Matrix* a, Matrix* v) {
  if (!valid(a) || !is_column(v) || v->rows < diagonal_length(a)) return nullptr;
  for (uint32_t i = 0; i < diagonal_length(a); ++i) v->data[i] = at(a, i, i);
  return v;
}

// Writes only the diagonal of o. Its other elements stay as they were, so o holds the full sum
// when it is a or already a copy of a.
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

// Testing a alone is enough, as elementwise2 requires b and o to have the same shape.
Matrix* mat_vector_product(const Matrix* a, const Matrix* b, Matrix* o) {
  if (!is_column(a)) return nullptr;
  return elementwise2(a, b, o, [](double x, double y) { return x * y; });
}

// A diag(d): column j is scaled by d_j. o may be a without a temporary, because each element is
// read just once, in the step that replaces it.
Matrix* mat_mul_diag_right(const Matrix* a, const Matrix* d, Matrix* o) {
  if (!valid(a) || !is_column(d) || d->rows != a->columns || !same_shape(o, a)) return nullptr;
  Destination out(o, o == d);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i)
    for (uint32_t j = 0; j < a->columns; ++j) out(i, j) = at(a, i, j) * d->data[j];
  return out.commit();
}

// At diag(d), so d has one entry per row of A. Unlike mat_mul_diag_right, o == a needs the
// temporary: element (j, i) is read after position (j, i) may have been written.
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

// diag(d)^-1 B: row i is divided by d_i, without a test for zero entries.
Matrix* mat_div_diag_left(const Matrix* d, const Matrix* b, Matrix* o) {
  if (!is_column(d) || !valid(b) || d->rows != b->rows || !same_shape(o, b)) return nullptr;
  Destination out(o, o == d);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < b->rows; ++i)
    for (uint32_t j = 0; j < b->columns; ++j) out(i, j) = at(b, i, j) / d->data[i];
  return out.commit();
}

// diag(d) Bt: row i of the result is column i of B times d_i, so d needs one entry per column of
// B.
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
  // With a01 = 4 and a10 = 2 both results are 3. Written directly in place, the second would read
  // the new 3 and become (2 + 3) / 2 = 2.5.
  Destination out(o, o == a);
  if (!out.ok()) return nullptr;
  for (uint32_t i = 0; i < a->rows; ++i)
    for (uint32_t j = 0; j < a->columns; ++j) out(i, j) = (at(a, i, j) + at(a, j, i)) / 2.0;
  return out.commit();
}

// Computes (At - A) / 2, the opposite sign to kernels::antisymmetric: a01 = 4 and a10 = 2 give o01
// = -1 and o10 = 1.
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
    // Taken before column j is written, and columns do not depend on one another, so o may be a
    // without a temporary. Column (3, 4) has norm 5 and becomes (0.6, 0.8).
    double norm = std::sqrt(mat_column_dot(a, j, j));
    // A column of near-zero or NaN length is copied unscaled, which avoids dividing by zero.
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
  // memcpy must not be given overlapping buffers, so copying a matrix onto itself is skipped.
  if (o != a && count_of(a) > 0) std::memcpy(o->data, a->data, count_of(a) * sizeof(double));
  return o;
}

// values receives rows x columns doubles, row by row, unlike the column order of the interface's
// homogeneous matrices.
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

// Narrowing rounds to float precision, so a trip through mat_from_floats need not restore the
// exact doubles.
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
  // Row i starts at i * columns with stride 1: in a matrix of 3 columns, row 1 covers elements 3,
  // 4 and 5.
  for (uint32_t i = 0; i < a->rows; ++i) differentiate(a->data, &out[0], size_t{i} * a->columns, 1, a->columns, h);
  return out.commit();
}

Matrix* mat_diff_columns(const Matrix* a, double h, Matrix* o) {
  if (!valid(a) || a->rows < 2 || !same_shape(o, a)) return nullptr;
  Destination out(o, o == a);
  if (!out.ok()) return nullptr;
  // Column j starts at element j and steps by a whole row: column 1 of a 4x3 matrix covers
  // elements 1, 4, 7 and 10.
  for (uint32_t j = 0; j < a->columns; ++j) differentiate(a->data, &out[0], j, a->columns, a->rows, h);
  return out.commit();
}

// ---- printing ----

void mat_print(const Matrix* a, std::FILE* out) { print(a, false, out); }
// Swaps the indices while printing, so it needs neither a temporary nor a change to a.
void mat_print_transposed(const Matrix* a, std::FILE* out) { print(a, true, out); }

}  // namespace sarvon
