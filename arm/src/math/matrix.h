// Dense row-major matrices of doubles, their decompositions and the 4x4
// homogeneous operations of the arm library's math. matrix.cpp holds the
// dense operations, matrix_decompositions.cpp Cholesky, the pseudo-inverse and
// the singular value decomposition, matrix_homogeneous.cpp the homogeneous
// matrices and the screw exponentials.
//
// Every object is a heap record made by its create function (null when memory
// runs out or the size is too large) and released by its free function (null
// is ignored). Operations take operands and an output, return the output, and
// accept an output that is one of the operands unless a comment says
// otherwise. Shapes and indices are checked: a mismatch returns null (or -1,
// or NaN for a scalar result) and writes nothing.
#pragma once

#include <cstdint>
#include <cstdio>

namespace sarvon {

struct Matrix {
  uint32_t rows = 0;
  uint32_t columns = 0;
  double* data = nullptr;  // rows x columns, element (i, j) at i * columns + j

  Matrix() = default;
  // A view over storage the caller owns; never given to mat_free.
  Matrix(uint32_t r, uint32_t c, double* d) : rows(r), columns(c), data(d) {}
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
};

// Largest element count a matrix may have.
constexpr uint64_t kMatrixMaxElements = uint64_t{1} << 26;

// Tolerance of mat_equal, mat_is_zero and mat_normalize_columns.
constexpr double kMatrixTolerance = 1e-12;

// Creation and release. A new matrix is all zeros; mat_identity(n) is n x n.
Matrix* mat_create(uint32_t rows, uint32_t columns);
Matrix* mat_identity(uint32_t n);
void mat_free(Matrix* a);
Matrix* mat4_create();  // 4x4 zeros
Matrix* mat6_create();  // 6x1 zeros, holding a 6-vector

// 6x1 records: the top (rows 0..2) or bottom (rows 3..5) three doubles.
Matrix* mat6_set_top(Matrix* a, const double values[3]);
Matrix* mat6_set_bottom(Matrix* a, const double values[3]);
double* mat6_get_top(const Matrix* a, double values[3]);
double* mat6_get_bottom(const Matrix* a, double values[3]);

// Dimensions, element access (NaN or -1 for an index out of range).
uint32_t mat_rows(const Matrix* a);
uint32_t mat_columns(const Matrix* a);
double mat_get(const Matrix* a, uint32_t i, uint32_t j);
int mat_set(Matrix* a, uint32_t i, uint32_t j, double value);

// Element by element.
Matrix* mat_add(const Matrix* a, const Matrix* b, Matrix* o);
Matrix* mat_sub(const Matrix* a, const Matrix* b, Matrix* o);
Matrix* mat_scale(double s, const Matrix* a, Matrix* o);
Matrix* mat_fill(Matrix* a, double s);
Matrix* mat_sin(const Matrix* a, Matrix* o);
Matrix* mat_cos(const Matrix* a, Matrix* o);
// 1 when every |a_ij - b_ij| <= 1e-12 (0 for different shapes).
int mat_equal(const Matrix* a, const Matrix* b);
// 1 when every |a_ij| <= 1e-12.
int mat_is_zero(const Matrix* a);

// Zeros, then 1 on the diagonal of min(rows, columns).
Matrix* mat_set_identity(Matrix* a);
// Sum of the diagonal of min(rows, columns); NaN for null.
double mat_trace(const Matrix* a);

// o = rows r0..r1 and columns c0..c1 of a (inclusive); o has that shape.
Matrix* mat_block(const Matrix* a, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, Matrix* o);

// Products: A.B, A.Bt, At.B, At.Bt. The inner length is checked too.
Matrix* mat_mul(const Matrix* a, const Matrix* b, Matrix* o);
Matrix* mat_mul_bt(const Matrix* a, const Matrix* b, Matrix* o);
Matrix* mat_mul_at(const Matrix* a, const Matrix* b, Matrix* o);
Matrix* mat_mul_at_bt(const Matrix* a, const Matrix* b, Matrix* o);
// y = A.x with x of columns and y of rows doubles (y may be x).
double* mat_mul_vector(const Matrix* a, const double* x, double* y);

// Diagonals; v is a column vector. The setter and getter walk
// i < min(length of v, rows, columns); mat_diagonal_of needs v to hold
// min(rows, columns) elements.
Matrix* mat_set_diagonal(Matrix* a, const Matrix* v);
Matrix* mat_get_diagonal(const Matrix* a, Matrix* v);
Matrix* mat_diagonal_of(const Matrix* a, Matrix* v);
// o(i,i) = v_i + a(i,i) along the same diagonal; other elements of o untouched.
Matrix* mat_add_diagonal(const Matrix* v, const Matrix* a, Matrix* o);

// Column vectors: o_i = 1 / v_i; o_i = a_i * b_i.
Matrix* mat_reciprocal(const Matrix* v, Matrix* o);
Matrix* mat_vector_product(const Matrix* a, const Matrix* b, Matrix* o);

// Diagonal scalings with a column vector d.
Matrix* mat_mul_diag_right(const Matrix* a, const Matrix* d, Matrix* o);    // a(i,j) d_j
Matrix* mat_t_mul_diag_right(const Matrix* a, const Matrix* d, Matrix* o);  // a(j,i) d_j
Matrix* mat_mul_diag_left(const Matrix* d, const Matrix* b, Matrix* o);     // d_i b(i,j)
Matrix* mat_div_diag_left(const Matrix* d, const Matrix* b, Matrix* o);     // b(i,j) / d_i
Matrix* mat_mul_diag_left_t(const Matrix* d, const Matrix* b, Matrix* o);   // d_i b(j,i)

// Transpose, symmetric and antisymmetric parts (square for the last two).
Matrix* mat_transpose(const Matrix* a, Matrix* o);
Matrix* mat_sym(const Matrix* a, Matrix* o);      // (A + At) / 2
Matrix* mat_antisym(const Matrix* a, Matrix* o);  // (At - A) / 2

// Each column whose norm exceeds 1e-12 divided by its norm.
Matrix* mat_normalize_columns(const Matrix* a, Matrix* o);
// Sum over k of a(k,i) a(k,j), or of a(i,k) a(j,k); NaN for a bad index.
double mat_column_dot(const Matrix* a, uint32_t i, uint32_t j);
double mat_row_dot(const Matrix* a, uint32_t i, uint32_t j);

// Whole copies in storage order; the arrays hold rows x columns values.
Matrix* mat_copy(const Matrix* a, Matrix* o);
double* mat_to_doubles(const Matrix* a, double* values);
Matrix* mat_from_doubles(Matrix* a, const double* values);
float* mat_to_floats(const Matrix* a, float* values);
Matrix* mat_from_floats(Matrix* a, const float* values);
// Column j from or to a column vector of rows elements.
Matrix* mat_set_column(Matrix* a, uint32_t j, const Matrix* v);
Matrix* mat_get_column(const Matrix* a, uint32_t j, Matrix* v);

// Derivative of each row (or column) with sample step h: one-sided at the
// ends, central inside. Null with fewer than two samples.
Matrix* mat_diff_rows(const Matrix* a, double h, Matrix* o);
Matrix* mat_diff_columns(const Matrix* a, double h, Matrix* o);

// Every element as "%1.3f\t", a newline after each row (of A, or of At).
void mat_print(const Matrix* a, std::FILE* out = stdout);
void mat_print_transposed(const Matrix* a, std::FILE* out = stdout);

// Work record of the Cholesky operations for n x n systems.
struct SquareSystemWork {
  Matrix* factor = nullptr;   // L
  Matrix* inverse = nullptr;  // L^-1
  Matrix* vector = nullptr;   // y, n x 1

  SquareSystemWork() = default;
  SquareSystemWork(const SquareSystemWork&) = delete;
  SquareSystemWork& operator=(const SquareSystemWork&) = delete;
};
SquareSystemWork* square_system_work_create(uint32_t n);
void square_system_work_free(SquareSystemWork* work);

// Factors the symmetric positive-definite A = L.Lt into work->factor and
// solves L.y = b (forward substitution only) into work->vector. 0, or -1 for
// a shape mismatch or a matrix that is not positive definite.
int mat_cholesky_solve(const Matrix* a, const Matrix* b, SquareSystemWork* work);
// o = L^-t . L^-1 = A^-1 (both triangles). 0, or -1 as above.
int mat_cholesky_inverse(const Matrix* a, Matrix* o, SquareSystemWork* work);

// Work record of the pseudo-inverse of an m x n matrix.
struct PseudoInverseWork {
  Matrix* a = nullptr;        // m x n
  Matrix* inverse = nullptr;  // n x m
  Matrix* d = nullptr;        // n x 1
  Matrix* c = nullptr;        // m x 1
  Matrix* b = nullptr;        // 1 x m

  PseudoInverseWork() = default;
  PseudoInverseWork(const PseudoInverseWork&) = delete;
  PseudoInverseWork& operator=(const PseudoInverseWork&) = delete;
};
PseudoInverseWork* pseudoinverse_work_create(uint32_t m, uint32_t n);
void pseudoinverse_work_free(PseudoInverseWork* work);

// Tolerance on squared column norms of the Greville method.
constexpr double kPseudoInverseTolerance = 1e-15;
// o (n x m) = Greville pseudo-inverse of a (m x n). 0 when every column is
// independent of the earlier ones, -1 when one is not (o still holds the
// pseudo-inverse), -2 for a shape mismatch (nothing written).
int mat_pseudoinverse(const Matrix* a, Matrix* o, PseudoInverseWork* work);

// Golub-Reinsch singular value decomposition of the m x n matrix A: A is
// overwritten by U (m x n), w (n x 1) receives the singular values (unsorted,
// non-negative), V (n x n) the right factor itself, work (n x 1) serves for
// the superdiagonal. 1 on success; 0 when a value does not converge within 30
// iterations (message on standard error); -1 for a shape mismatch or a
// non-finite element (nothing written).
int SVDCMP(Matrix* a, Matrix* w, Matrix* v, Matrix* work);
constexpr int kSvdMaxIterations = 30;

// The record of an m x n singular value problem: its dimensions, an m x n
// matrix, an m x m identity, an m x n matrix, an n x n identity and two scale
// records.
struct SvdScale {
  uint32_t size = 0;
  uint32_t offset = 0;
  uint32_t stride = 1;
  double factor = 1.0;
  uint32_t flags = 0;
};
struct SvdWork {
  uint32_t m = 0;
  uint32_t n = 0;
  Matrix* a = nullptr;
  Matrix* left = nullptr;
  Matrix* u = nullptr;
  Matrix* right = nullptr;
  SvdScale row_scale;
  SvdScale column_scale;

  SvdWork() = default;
  SvdWork(const SvdWork&) = delete;
  SvdWork& operator=(const SvdWork&) = delete;
};
SvdWork* svd_work_create(uint32_t m, uint32_t n);
void svd_work_free(SvdWork* work);

// 4x4 homogeneous matrices [[R, t], [0 0 0 1]]; t is 3x1, R is 3x3.
Matrix* homog_create();  // identity
void homog_free(Matrix* h);
Matrix* homog_set_translation(Matrix* h, const Matrix* t);
Matrix* homog_set_rotation(Matrix* h, const Matrix* r);
Matrix* homog_get_translation(const Matrix* h, Matrix* t);
Matrix* homog_get_rotation(const Matrix* h, Matrix* r);
Matrix* homog_compose(const Matrix* h1, const Matrix* h2, Matrix* o);  // [R1R2, R1t2 + t1]
Matrix* homog_inverse(const Matrix* h, Matrix* o);                     // [Rt, -Rt t]
// work[first] = list[first]; work[k] = work[k-1] o list[k] up to last; the
// result is work[last]. Null when first > last or a matrix is missing.
Matrix* homog_chain(const Matrix* const* list, uint32_t first, uint32_t last, Matrix* const* work);
Matrix* homog_adjoint(const Matrix* h, Matrix* o);  // 6x6 [[R, 0], [t~R, R]]
Matrix* homog_skew(const Matrix* v, Matrix* o);     // 3x1 -> 3x3
Matrix* homog_unskew(const Matrix* m, Matrix* o);   // 3x3 -> 3x1
// Column-order 16 floats: element (r, c) at 4c + r.
float* homog_to_floats(const Matrix* h, float values[16]);
Matrix* homog_from_floats(Matrix* h, const float values[16]);

// o = I + sin(theta) K + (1 - cos(theta)) K^2 for a 3x3 skew K; work is a 3x3
// scratch matrix that must be neither K nor o.
Matrix* mat_rodrigues(const Matrix* k, double theta, Matrix* o, Matrix* work);
// o (4x4) = screw motion of the twist xi = (v, w) (6x1, linear part first)
// over theta; work is a 3x3 scratch matrix.
Matrix* mat_twist_exp(const Matrix* xi, double theta, Matrix* o, Matrix* work);

}  // namespace sarvon
