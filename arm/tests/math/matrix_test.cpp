// Dense matrix operations: creation, element-wise operations, products,
// diagonals, blocks, differences, aliasing and printing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "math/matrix.h"
#include "test_support.h"

namespace sarvon {
namespace {

using testing::captured;
using testing::make;
using testing::MatrixPtr;

// Exercises the dense matrix functions on small matrices whose results can be worked out by hand.
// The tests rely on one calling convention: an operation writes into an output matrix supplied by
// the caller and returns that pointer, or returns null when shapes or indices do not fit. Results
// can therefore be passed straight into expect_elements, which checks for null, then the element
// count, then each stored element in row order within a tolerance. Parameterized suites repeat one
// body over several shapes, or over operations whose output is also an operand.
void expect_elements(const Matrix* m, std::initializer_list<double> expected, double tolerance = 1e-12) {
  // A fatal assertion leaves only this helper, so the calling test carries on with its next line.
  // The null check has to come first because the lines below dereference m.
  ASSERT_NE(m, nullptr);
  // Widening rows to size_t before multiplying keeps the product from wrapping in 32 bits. Only
  // the count is compared, so a 2x3 and a 3x2 result both pass with six values.
  ASSERT_EQ(size_t{m->rows} * m->columns, expected.size());
  size_t k = 0;
  for (double e : expected) {
    EXPECT_NEAR(m->data[k], e, tolerance) << "element " << k;
    ++k;
  }
}

TEST(MatrixCreation, NewMatrixIsZeroAndIdentityIsSquare) {
  MatrixPtr a(mat_create(2, 3));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(mat_rows(a.get()), 2u);
  EXPECT_EQ(mat_columns(a.get()), 3u);
  EXPECT_EQ(mat_is_zero(a.get()), 1);
  MatrixPtr i(mat_identity(3));
  expect_elements(i.get(), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  mat_free(nullptr);
}

TEST(MatrixCreation, OversizedOrOverflowingSizesGiveNull) {
  // The element count, just under 2^64, still fits in 64 bits, but multiplying it by the size of a
  // double does not.
  EXPECT_EQ(mat_create(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
  // 2^40 doubles take 2^43 bytes, which 64 bits can hold, so this null does not depend on
  // arithmetic overflow.
  EXPECT_EQ(mat_create(1u << 20, 1u << 20), nullptr);
  EXPECT_EQ(mat_identity(0xFFFFFFFFu), nullptr);
  // Zero rows is a valid size: creation gives a real object, and its trace is the empty sum 0.
  MatrixPtr empty(mat_create(0, 4));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(mat_trace(empty.get()), 0.0);
}

TEST(MatrixAccess, IndicesOutOfRangeAreRefused) {
  MatrixPtr a = make(2, 2, {1, 2, 3, 4});
  EXPECT_EQ(mat_get(a.get(), 1, 0), 3.0);
  // Out-of-range reads give NaN, which compares unequal even to itself, hence isnan instead of
  // EXPECT_EQ. Writes report through the return code instead: 0 on success, -1 when refused.
  EXPECT_TRUE(std::isnan(mat_get(a.get(), 2, 0)));
  EXPECT_TRUE(std::isnan(mat_get(a.get(), 0, 2)));
  EXPECT_EQ(mat_set(a.get(), 0, 1, 9.0), 0);
  EXPECT_EQ(mat_get(a.get(), 0, 1), 9.0);
  EXPECT_EQ(mat_set(a.get(), 2, 2, 1.0), -1);
  EXPECT_TRUE(std::isnan(mat_column_dot(a.get(), 0, 2)));
  EXPECT_TRUE(std::isnan(mat_row_dot(a.get(), 2, 0)));
}

TEST(MatrixElementwise, AddSubScaleFillSinCos) {
  MatrixPtr a = make(2, 2, {1, 2, 3, 4});
  MatrixPtr b = make(2, 2, {0.5, -1, 2, 0});
  MatrixPtr o(mat_create(2, 2));
  expect_elements(mat_add(a.get(), b.get(), o.get()), {1.5, 1, 5, 4});
  expect_elements(mat_sub(a.get(), b.get(), o.get()), {0.5, 3, 1, 4});
  expect_elements(mat_scale(-2.0, a.get(), o.get()), {-2, -4, -6, -8});
  expect_elements(mat_fill(o.get(), 7.0), {7, 7, 7, 7});
  // M_PI / 2 is rounded, so its cosine comes out near 6e-17 and not exactly 0; the default
  // tolerance absorbs that.
  MatrixPtr angles = make(1, 2, {0.0, M_PI / 2});
  MatrixPtr out(mat_create(1, 2));
  expect_elements(mat_sin(angles.get(), out.get()), {0, 1});
  expect_elements(mat_cos(angles.get(), out.get()), {1, 0});
}

TEST(MatrixElementwise, ShapeMismatchWritesNothing) {
  MatrixPtr a = make(2, 2, {1, 2, 3, 4});
  MatrixPtr b = make(2, 3);
  // The nines act as a marker: a refused call that had already stored some elements would show up
  // in the check after the four calls.
  MatrixPtr o = make(2, 2, {9, 9, 9, 9});
  EXPECT_EQ(mat_add(a.get(), b.get(), o.get()), nullptr);
  EXPECT_EQ(mat_sub(b.get(), a.get(), o.get()), nullptr);
  EXPECT_EQ(mat_scale(1.0, b.get(), o.get()), nullptr);
  EXPECT_EQ(mat_copy(b.get(), o.get()), nullptr);
  expect_elements(o.get(), {9, 9, 9, 9});
  EXPECT_EQ(mat_add(nullptr, a.get(), o.get()), nullptr);
}

TEST(MatrixComparison, ToleranceOfOneE12IsInclusive) {
  MatrixPtr a = make(1, 2, {0.0, 1.0});
  MatrixPtr b = make(1, 2, {1e-12, 1.0});
  MatrixPtr c = make(1, 2, {3e-12, 1.0});
  // The difference is exactly the 1e-12 limit and still counts as equal; 3e-12 on the next line
  // does not.
  EXPECT_EQ(mat_equal(a.get(), b.get()), 1);
  EXPECT_EQ(mat_equal(a.get(), c.get()), 0);
  // Same two values but 2x1 against 1x2, so the shape takes part in equality. The temporary matrix
  // lives until the end of the full expression, which keeps its get() pointer valid during the
  // call.
  EXPECT_EQ(mat_equal(a.get(), make(2, 1, {0.0, 1.0}).get()), 0);
  EXPECT_EQ(mat_is_zero(make(1, 2, {1e-12, -1e-12}).get()), 1);
  EXPECT_EQ(mat_is_zero(make(1, 2, {0.0, 2e-12}).get()), 0);
  // Comparisons with NaN are false, so a test for "magnitude above the limit" alone would let NaN
  // pass as zero.
  EXPECT_EQ(mat_is_zero(make(1, 1, {NAN}).get()), 0);
}

// Identity, trace and the diagonal accessors stay on min(rows, columns).
struct DiagonalShape {
  uint32_t rows;
  uint32_t columns;
};

class NonSquareDiagonal : public ::testing::TestWithParam<DiagonalShape> {};

TEST_P(NonSquareDiagonal, StaysInsideTheArray) {
  const auto [rows, columns] = GetParam();
  // Length of the main diagonal: 2 for both 2x5 and 5x2, 1 for 1x4.
  const uint32_t n = std::min(rows, columns);
  MatrixPtr a(mat_create(rows, columns));
  ASSERT_NE(mat_set_identity(a.get()), nullptr);
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < columns; ++j) EXPECT_EQ(mat_get(a.get(), i, j), i == j ? 1.0 : 0.0);
  EXPECT_EQ(mat_trace(a.get()), static_cast<double>(n));

  // Three elements more than the diagonal needs; the surplus must be ignored. For 2x5 the vector
  // has five elements, two are used, and the trace becomes 5.0 * 2 = 10.
  MatrixPtr longer(mat_create(n + 3, 1));
  mat_fill(longer.get(), 5.0);
  ASSERT_NE(mat_set_diagonal(a.get(), longer.get()), nullptr);
  EXPECT_EQ(mat_trace(a.get()), 5.0 * n);
  // Clearing first makes the untouched tail visible: with n = 2 the vector must read back as 5, 5,
  // 0, 0, 0.
  mat_fill(longer.get(), 0.0);
  ASSERT_NE(mat_get_diagonal(a.get(), longer.get()), nullptr);
  for (uint32_t i = 0; i < n + 3; ++i) EXPECT_EQ(longer->data[i], i < n ? 5.0 : 0.0);

  MatrixPtr exact(mat_create(n, 1));
  ASSERT_NE(mat_diagonal_of(a.get(), exact.get()), nullptr);
  // One element too few is refused here, whereas mat_set_diagonal accepts a shorter vector. For
  // the 1x4 shape n - 1 is 0, so the vector is empty.
  MatrixPtr short_vector(mat_create(n - 1, 1));
  EXPECT_EQ(mat_diagonal_of(a.get(), short_vector.get()), nullptr);

  MatrixPtr o(mat_create(rows, columns));
  // Both the vector and the diagonal of a hold 5 in the first n places, so each diagonal element
  // of o becomes 10.
  ASSERT_NE(mat_add_diagonal(longer.get(), a.get(), o.get()), nullptr);
  EXPECT_EQ(mat_trace(o.get()), 10.0 * n);
}

INSTANTIATE_TEST_SUITE_P(Shapes, NonSquareDiagonal,
                         ::testing::Values(DiagonalShape{2, 5}, DiagonalShape{5, 2}, DiagonalShape{3, 3},
                                           DiagonalShape{1, 4}));

TEST(MatrixDiagonal, SetAndGetWithAShorterVector) {
  MatrixPtr a(mat_create(3, 3));
  // Two values for a diagonal of three: the last diagonal element stays at the 0 it was created
  // with.
  MatrixPtr v = make(2, 1, {4, 5});
  mat_set_diagonal(a.get(), v.get());
  expect_elements(a.get(), {4, 0, 0, 0, 5, 0, 0, 0, 0});
  EXPECT_EQ(mat_set_diagonal(a.get(), make(1, 2, {1, 1}).get()), nullptr);  // not a column
}

TEST(MatrixBlock, InclusiveBoundsAndChecks) {
  // Each value encodes its position as 10 * row + column, so a wrongly chosen block is easy to
  // recognise.
  MatrixPtr a = make(3, 4, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  MatrixPtr o(mat_create(2, 3));
  // Arguments are first row, last row, first column, last column, with both ends included: rows 1
  // to 2 and columns 1 to 3 give 2x3.
  expect_elements(mat_block(a.get(), 1, 2, 1, 3, o.get()), {11, 12, 13, 21, 22, 23});
  EXPECT_EQ(mat_block(a.get(), 1, 3, 1, 3, o.get()), nullptr);  // row 3 does not exist
  EXPECT_EQ(mat_block(a.get(), 2, 1, 1, 3, o.get()), nullptr);  // reversed
  EXPECT_EQ(mat_block(a.get(), 0, 1, 0, 1, o.get()), nullptr);  // o is 2x3, block 2x2
}

TEST(MatrixProduct, IdentityTimesAnyMatrixAndTheFourForms) {
  MatrixPtr i(mat_identity(3));
  MatrixPtr a = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
  MatrixPtr o(mat_create(3, 3));
  EXPECT_EQ(mat_equal(mat_mul(i.get(), a.get(), o.get()), a.get()), 1);

  MatrixPtr b = make(2, 3, {1, 0, 2, -1, 3, 1});  // 2x3
  MatrixPtr c = make(3, 2, {3, 1, 2, 1, 1, 0});   // 3x2
  MatrixPtr o22(mat_create(2, 2));
  // First element: 1*3 + 0*2 + 2*1 = 5.
  expect_elements(mat_mul(b.get(), c.get(), o22.get()), {5, 1, 4, 2});
  // The suffixes say which operand is transposed. With both transposed, the first element is
  // column 0 of b times row 0 of c: 1*3 + (-1)*1 = 2.
  MatrixPtr o33(mat_create(3, 3));
  // Bt (3x2) . Ct (2x3)
  expect_elements(mat_mul_at_bt(b.get(), c.get(), o33.get()), {2, 1, 1, 3, 3, 0, 7, 5, 2});
  // B (2x3) . B t (3x2)
  expect_elements(mat_mul_bt(b.get(), b.get(), o22.get()), {5, 1, 1, 11});
  // Bt (3x2) . B (2x3)
  expect_elements(mat_mul_at(b.get(), b.get(), o33.get()), {2, -3, 1, -3, 9, 3, 1, 3, 5});
}

TEST(MatrixProduct, InnerLengthAndOutputShapeAreChecked) {
  MatrixPtr a = make(2, 3);
  MatrixPtr b = make(2, 3);
  MatrixPtr o = make(2, 3);
  EXPECT_EQ(mat_mul(a.get(), b.get(), o.get()), nullptr);  // 3 != 2
  MatrixPtr o22 = make(2, 2);
  EXPECT_EQ(mat_mul_at(a.get(), b.get(), o22.get()), nullptr);  // should be 3x3
  // The same 2x3 operands fit once the second is transposed: the inner length is 3 on both sides
  // and the result is 2x2.
  EXPECT_NE(mat_mul_bt(a.get(), b.get(), o22.get()), nullptr);
}

TEST(MatrixProduct, MatrixTimesVectorAlsoInPlace) {
  MatrixPtr a = make(2, 2, {0, 1, 1, 0});
  double x[2] = {3, 4};
  double y[2];
  mat_mul_vector(a.get(), x, y);
  EXPECT_EQ(y[0], 4);
  EXPECT_EQ(y[1], 3);
  // Input and output are the same array. Storing 4 in x[0] before the second row is computed would
  // make that row read 4 instead of 3, giving 4, 4.
  mat_mul_vector(a.get(), x, x);
  EXPECT_EQ(x[0], 4);
  EXPECT_EQ(x[1], 3);
}

// Each operation that may write onto an operand gives the same result as
// with a separate output.
struct AliasCase {
  // Becomes the test name suffix as well as the failure message, so it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
  std::function<Matrix*(Matrix* a, Matrix* b, Matrix* o)> run;
  // Selects the operand that is overwritten: b when true, a when false.
  bool output_is_b;
};

class Aliasing : public ::testing::TestWithParam<AliasCase> {};

TEST_P(Aliasing, SameResultAsASeparateOutput) {
  const AliasCase& c = GetParam();
  auto a = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
  auto b = make(3, 3, {2, -1, 0, 0.5, 3, 1, -2, 1, 4});
  MatrixPtr separate(mat_create(3, 3));
  // The reference result has to be computed first, because the aliased call below destroys one of
  // the inputs.
  ASSERT_NE(c.run(a.get(), b.get(), separate.get()), nullptr);
  Matrix* target = c.output_is_b ? b.get() : a.get();
  ASSERT_EQ(c.run(a.get(), b.get(), target), target);
  EXPECT_EQ(mat_equal(target, separate.get()), 1) << c.name;
}

// Both operands are 3x3, so transposed and plain products all fit onto either one. In mul_self a
// single matrix is left operand, right operand and output at once.
INSTANTIATE_TEST_SUITE_P(
    Operations, Aliasing,
    ::testing::Values(
        AliasCase{"mul_a", [](Matrix* a, Matrix* b, Matrix* o) { return mat_mul(a, b, o); }, false},
        AliasCase{"mul_b", [](Matrix* a, Matrix* b, Matrix* o) { return mat_mul(a, b, o); }, true},
        AliasCase{"mul_self", [](Matrix* a, Matrix*, Matrix* o) { return mat_mul(a, a, o); }, false},
        AliasCase{"mul_bt", [](Matrix* a, Matrix* b, Matrix* o) { return mat_mul_bt(a, b, o); }, false},
        AliasCase{"mul_at", [](Matrix* a, Matrix* b, Matrix* o) { return mat_mul_at(a, b, o); }, true},
        AliasCase{"mul_at_bt", [](Matrix* a, Matrix* b, Matrix* o) { return mat_mul_at_bt(a, b, o); }, false},
        AliasCase{"transpose", [](Matrix* a, Matrix*, Matrix* o) { return mat_transpose(a, o); }, false},
        AliasCase{"sym", [](Matrix* a, Matrix*, Matrix* o) { return mat_sym(a, o); }, false},
        AliasCase{"antisym", [](Matrix* a, Matrix*, Matrix* o) { return mat_antisym(a, o); }, false},
        AliasCase{"diff_rows", [](Matrix* a, Matrix*, Matrix* o) { return mat_diff_rows(a, 0.5, o); }, false},
        AliasCase{"diff_columns", [](Matrix* a, Matrix*, Matrix* o) { return mat_diff_columns(a, 0.5, o); },
                  false},
        AliasCase{"normalize_columns", [](Matrix* a, Matrix*, Matrix* o) { return mat_normalize_columns(a, o); },
                  false},
        AliasCase{"add", [](Matrix* a, Matrix* b, Matrix* o) { return mat_add(a, b, o); }, true},
        AliasCase{"t_mul_diag_right",
                  [](Matrix* a, Matrix* b, Matrix* o) {
                    // Elements 0, 4 and 8 are the diagonal of a 3x3 matrix stored by rows, here 2,
                    // 3, 4. The output goes onto a, so b, and with it this vector, is the same in
                    // both runs.
                    double d[3] = {b->data[0], b->data[4], b->data[8]};
                    Matrix dv(3, 1, d);
                    return mat_t_mul_diag_right(a, &dv, o);
                  },
                  false},
        AliasCase{"mul_diag_left_t",
                  [](Matrix* a, Matrix* b, Matrix* o) {
                    double d[3] = {b->data[0], b->data[4], b->data[8]};
                    Matrix dv(3, 1, d);
                    return mat_mul_diag_left_t(&dv, a, o);
                  },
                  false}),
    [](const ::testing::TestParamInfo<AliasCase>& info) { return std::string(info.param.name); });

TEST(MatrixProduct, LargeAliasedProductsGoThroughTheHeap) {
  const uint32_t n = 12;  // more elements than the local scratch holds
  MatrixPtr a(mat_create(n, n));
  MatrixPtr b(mat_create(n, n));
  for (uint32_t k = 0; k < n * n; ++k) {
    a->data[k] = std::sin(0.1 * k);
    b->data[k] = std::cos(0.3 * k);
  }
  MatrixPtr separate(mat_create(n, n));
  // Computed before the aliased call, which overwrites a.
  mat_mul_at(a.get(), b.get(), separate.get());
  ASSERT_EQ(mat_mul_at(a.get(), b.get(), a.get()), a.get());
  EXPECT_EQ(mat_equal(a.get(), separate.get()), 1);
  std::vector<double> x(100);
  for (size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(k);
  MatrixPtr reverse(mat_create(100, 100));
  // Ones on the anti-diagonal reverse a vector: element i of the result is the old element 99 - i.
  // In place without a copy, the last row would read the 99 already stored in x[0] instead of the
  // original 0.
  for (uint32_t i = 0; i < 100; ++i) mat_set(reverse.get(), i, 99 - i, 1.0);
  mat_mul_vector(reverse.get(), x.data(), x.data());
  EXPECT_EQ(x[0], 99.0);
  EXPECT_EQ(x[99], 0.0);
}

TEST(MatrixDiagonalScaling, TheFiveForms) {
  MatrixPtr a = make(2, 3, {1, 2, 3, 4, 5, 6});
  MatrixPtr d3 = make(3, 1, {1, 10, 100});
  MatrixPtr d2 = make(2, 1, {2, 4});
  MatrixPtr o23(mat_create(2, 3));
  MatrixPtr o32(mat_create(3, 2));
  // A diagonal on the right scales columns, so it needs one factor per column: column 1 is
  // multiplied by 10.
  expect_elements(mat_mul_diag_right(a.get(), d3.get(), o23.get()), {1, 20, 300, 4, 50, 600});
  // Transposes first, then scales the columns of the 3x2 result: element (0, 1) is a(1, 0) * 4 =
  // 16.
  expect_elements(mat_t_mul_diag_right(a.get(), d2.get(), o32.get()), {2, 16, 4, 20, 6, 24});
  // A diagonal on the left scales rows, with one factor per row; the division form below turns the
  // second row into 4/4, 5/4, 6/4.
  expect_elements(mat_mul_diag_left(d2.get(), a.get(), o23.get()), {2, 4, 6, 16, 20, 24});
  expect_elements(mat_div_diag_left(d2.get(), a.get(), o23.get()), {0.5, 1, 1.5, 1, 1.25, 1.5});
  // Scales the rows of the transpose: row 1 is 10 times column 1 of a, giving 20 and 50.
  expect_elements(mat_mul_diag_left_t(d3.get(), a.get(), o32.get()), {1, 4, 20, 50, 300, 600});
  EXPECT_EQ(mat_mul_diag_right(a.get(), d2.get(), o23.get()), nullptr);
}

TEST(MatrixVectors, ReciprocalProductNormalizeAndDots) {
  MatrixPtr v = make(3, 1, {2, 4, -0.5});
  MatrixPtr o(mat_create(3, 1));
  expect_elements(mat_reciprocal(v.get(), o.get()), {0.5, 0.25, -2});
  expect_elements(mat_vector_product(v.get(), v.get(), o.get()), {4, 16, 0.25});
  // Column 0 has length 5 and becomes 0.6, 0.8. Column 1 is almost zero; dividing by its own
  // length would turn 1e-13 into 1, so it must stay tiny.
  MatrixPtr a = make(2, 2, {3, 0, 4, 1e-13});
  MatrixPtr n(mat_create(2, 2));
  expect_elements(mat_normalize_columns(a.get(), n.get()), {0.6, 0, 0.8, 1e-13});
  EXPECT_EQ(mat_column_dot(a.get(), 0, 0), 25.0);
  EXPECT_EQ(mat_row_dot(a.get(), 0, 1), 12.0);
  // Row vectors are refused even when input and output shapes agree; the function wants columns.
  EXPECT_EQ(mat_reciprocal(make(1, 3).get(), make(1, 3).get()), nullptr);
}

TEST(MatrixTranspose, TwoByThreeGivesThreeByTwo) {
  MatrixPtr a = make(2, 3, {1, 2, 3, 4, 5, 6});
  MatrixPtr o(mat_create(3, 2));
  expect_elements(mat_transpose(a.get(), o.get()), {1, 4, 2, 5, 3, 6});
  // The transpose of a 2x3 matrix needs a 3x2 output, so only a square matrix can be transposed
  // onto itself.
  EXPECT_EQ(mat_transpose(a.get(), a.get()), nullptr);
  MatrixPtr s = make(2, 2, {1, 2, 4, 3});
  MatrixPtr p(mat_create(2, 2));
  // Off-diagonal elements become the mean of the mirrored pair: (2 + 4) / 2 = 3.
  expect_elements(mat_sym(s.get(), p.get()), {1, 3, 3, 3});
  // The sign follows transpose minus matrix: element (0, 1) is (4 - 2) / 2 = 1, and (1, 0) is -1.
  expect_elements(mat_antisym(s.get(), p.get()), {0, 1, -1, 0});
}

TEST(MatrixCopies, StorageOrderThroughArrays) {
  MatrixPtr a = make(2, 2, {1.5, 2, 3, 4});
  double d[4];
  float f[4];
  mat_to_doubles(a.get(), d);
  mat_to_floats(a.get(), f);
  // Index 2 is the start of the second row, which pins the storage order to row by row.
  EXPECT_EQ(d[2], 3.0);
  EXPECT_EQ(f[0], 1.5f);
  MatrixPtr b(mat_create(2, 2));
  // These values are exact in float, so the round trip meets the 1e-12 tolerance; a value such as
  // 0.1 would not.
  expect_elements(mat_from_floats(b.get(), f), {1.5, 2, 3, 4});
  const double values[4] = {4, 3, 2, 1};
  expect_elements(mat_from_doubles(b.get(), values), {4, 3, 2, 1});
  MatrixPtr column(mat_create(2, 1));
  expect_elements(mat_get_column(a.get(), 1, column.get()), {2, 4});
  // b holds 4, 3, 2, 1 and its first column is replaced by 2, 4; the second column, 3 and 1, must
  // survive.
  expect_elements(mat_set_column(b.get(), 0, column.get()), {2, 3, 4, 1});
  EXPECT_EQ(mat_get_column(a.get(), 2, column.get()), nullptr);
  EXPECT_EQ(mat_set_column(b.get(), 0, make(3, 1).get()), nullptr);
}

TEST(MatrixDifferences, RowsAndColumns) {
  MatrixPtr row = make(1, 3, {0, 1, 4});
  MatrixPtr o(mat_create(1, 3));
  // Differences run along the row. The ends are one-sided, 1 - 0 = 1 and 4 - 1 = 3, and the middle
  // is central, (4 - 0) / 2 = 2.
  expect_elements(mat_diff_rows(row.get(), 1.0, o.get()), {1, 2, 3});
  MatrixPtr columns = make(4, 2, {0, 0, 1, 2, 4, 4, 9, 6});
  MatrixPtr oc(mat_create(4, 2));
  // Column 0 holds 0, 1, 4, 9 with step 0.5: (1 - 0) / 0.5 = 2 and (9 - 4) / 0.5 = 10 at the ends,
  // and 4 and 8 between them, where the divisor is twice the step.
  expect_elements(mat_diff_columns(columns.get(), 0.5, oc.get()), {2, 4, 4, 4, 8, 4, 10, 4});
}

TEST(MatrixDifferences, FewerThanTwoSamplesFail) {
  MatrixPtr one_column = make(3, 1, {1, 2, 3});
  MatrixPtr o(mat_create(3, 1));
  // What counts is the number of samples along the differencing direction: this matrix has three
  // rows but just one column.
  EXPECT_EQ(mat_diff_rows(one_column.get(), 1.0, o.get()), nullptr);
  MatrixPtr one_row = make(1, 3, {1, 2, 3});
  MatrixPtr o2(mat_create(1, 3));
  EXPECT_EQ(mat_diff_columns(one_row.get(), 1.0, o2.get()), nullptr);
  // Two samples: both ends one-sided.
  MatrixPtr two = make(1, 2, {1, 3});
  MatrixPtr o3(mat_create(1, 2));
  expect_elements(mat_diff_rows(two.get(), 1.0, o3.get()), {2, 2});
}

TEST(MatrixPrint, ElementsWithTabsAndRowNewlines) {
  // Output has three decimals, so 0.0004 prints as 0.000, and a tab follows the last element of a
  // row too.
  MatrixPtr a = make(2, 2, {1, 2.5, -3, 0.0004});
  EXPECT_EQ(captured([&](std::FILE* f) { mat_print(a.get(), f); }), "1.000\t2.500\t\n-3.000\t0.000\t\n");
  EXPECT_EQ(captured([&](std::FILE* f) { mat_print_transposed(a.get(), f); }), "1.000\t-3.000\t\n2.500\t0.000\t\n");
}

TEST(SixByOne, TopAndBottomHalves) {
  MatrixPtr v(mat6_create());
  ASSERT_EQ(mat_rows(v.get()), 6u);
  const double top[3] = {1, 2, 3};
  const double bottom[3] = {4, 5, 6};
  mat6_set_top(v.get(), top);
  mat6_set_bottom(v.get(), bottom);
  expect_elements(v.get(), {1, 2, 3, 4, 5, 6});
  double out[3];
  mat6_get_bottom(v.get(), out);
  // The bottom half is elements 3 to 5, so out[2] is the last of the six. Reading the top half
  // then reuses the same array.
  EXPECT_EQ(out[2], 6.0);
  mat6_get_top(v.get(), out);
  EXPECT_EQ(out[0], 1.0);
  MatrixPtr four(mat4_create());
  EXPECT_EQ(mat_is_zero(four.get()), 1);
  // The six-element setter checks its target: the matrix from mat4_create is refused with null.
  EXPECT_EQ(mat6_set_top(four.get(), top), nullptr);
}

}  // namespace
}  // namespace sarvon
