// Cholesky, Greville pseudo-inverse, singular value decomposition,
// homogeneous matrices and the exponentials, with Eigen as the oracle.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "math/matrix.h"
#include "test_support.h"

namespace sarvon {
namespace {

using testing::make;
using testing::MatrixPtr;

using Dynamic = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The map reads the buffer row by row, which is why Dynamic is declared RowMajor. Returning by
// value copies the elements, so a later call that overwrites m leaves the result as it was.
Dynamic to_eigen(const Matrix* m) { return Eigen::Map<const Dynamic>(m->data, m->rows, m->columns); }

// Assigning through the writable map copies the elements into the new matrix's own buffer, so e
// may be a temporary, as in the right-hand side of the 5x5 Cholesky test.
MatrixPtr from_eigen(const Dynamic& e) {
  MatrixPtr m(mat_create(static_cast<uint32_t>(e.rows()), static_cast<uint32_t>(e.cols())));
  Eigen::Map<Dynamic>(m->data, e.rows(), e.cols()) = e;
  return m;
}

// The generator is seeded on each call, so the same seed and shape give the same matrix again. The
// elements are drawn row by row; swapping the loops would change every test input that isn't a
// single row or column.
Dynamic random_matrix(int rows, int columns, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  Dynamic e(rows, columns);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) e(i, j) = uniform(generator);
  return e;
}

// Lets a unique_ptr release the work record, also when a failed ASSERT returns from the test
// early.
struct SystemWorkDeleter {
  void operator()(SquareSystemWork* w) const { square_system_work_free(w); }
};
struct PseudoWorkDeleter {
  void operator()(PseudoInverseWork* w) const { pseudoinverse_work_free(w); }
};

// ---- Cholesky ----

TEST(Cholesky, FactorAndForwardSolveOfATwoByTwo) {
  // By hand: l00 = sqrt(4) = 2, l10 = 2 / 2 = 1, l11 = sqrt(3 - 1 * 1) = sqrt(2).
  MatrixPtr a = make(2, 2, {4, 2, 2, 3});
  MatrixPtr b = make(2, 1, {2, 3});
  std::unique_ptr<SquareSystemWork, SystemWorkDeleter> work(square_system_work_create(2));
  ASSERT_EQ(mat_cholesky_solve(a.get(), b.get(), work.get()), 0);
  const double root2 = std::sqrt(2.0);
  EXPECT_DOUBLE_EQ(mat_get(work->factor, 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(mat_get(work->factor, 1, 0), 1.0);
  EXPECT_DOUBLE_EQ(mat_get(work->factor, 1, 1), root2);
  // The unused upper triangle has to hold exact zeros, because the larger test subtracts the whole
  // factor from Eigen's.
  EXPECT_EQ(mat_get(work->factor, 0, 1), 0.0);
  // The work vector holds y of L y = b, not x of A x = b: y0 = 2 / 2 = 1 and y1 = (3 - 1 * 1) /
  // sqrt(2) = sqrt(2). The full solution would be x = (0, 1), after a second, backward solve.
  EXPECT_DOUBLE_EQ(work->vector->data[0], 1.0);
  EXPECT_DOUBLE_EQ(work->vector->data[1], root2);
}

TEST(Cholesky, InverseFillsBothTriangles) {
  MatrixPtr a = make(2, 2, {4, 2, 2, 3});
  MatrixPtr o(mat_create(2, 2));
  std::unique_ptr<SquareSystemWork, SystemWorkDeleter> work(square_system_work_create(2));
  ASSERT_EQ(mat_cholesky_inverse(a.get(), o.get(), work.get()), 0);
  // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is (3, -2; -2, 4) / 8. Both off-diagonal
  // elements are checked, since a routine that works on one triangle could leave the other unset.
  EXPECT_NEAR(mat_get(o.get(), 0, 0), 3.0 / 8, 1e-15);
  EXPECT_NEAR(mat_get(o.get(), 0, 1), -2.0 / 8, 1e-15);
  EXPECT_NEAR(mat_get(o.get(), 1, 0), -2.0 / 8, 1e-15);
  EXPECT_NEAR(mat_get(o.get(), 1, 1), 4.0 / 8, 1e-15);
}

TEST(Cholesky, LargerSystemAgreesWithEigen) {
  Dynamic r = random_matrix(5, 5, 7);
  // r times its transpose has no negative eigenvalue, and adding 5 on the diagonal lifts them all
  // to at least 5. The factorisation therefore can't fail and the tight tolerances are reasonable.
  Dynamic spd = r * r.transpose() + 5.0 * Dynamic::Identity(5, 5);
  MatrixPtr a = from_eigen(spd);
  MatrixPtr b = from_eigen(random_matrix(5, 1, 8));
  std::unique_ptr<SquareSystemWork, SystemWorkDeleter> work(square_system_work_create(5));
  ASSERT_EQ(mat_cholesky_solve(a.get(), b.get(), work.get()), 0);
  Eigen::LLT<Dynamic> llt(spd);
  Dynamic l = llt.matrixL();
  // A positive definite matrix has just one Cholesky factor with a positive diagonal, so the two
  // factors can be compared element by element.
  EXPECT_LT((to_eigen(work->factor) - l).norm(), 1e-12);
  // The oracle stops after the forward solve too, to match what the work vector holds.
  Dynamic y = l.triangularView<Eigen::Lower>().solve(to_eigen(b.get()));
  EXPECT_LT((to_eigen(work->vector) - y).norm(), 1e-12);
  MatrixPtr inverse(mat_create(5, 5));
  ASSERT_EQ(mat_cholesky_inverse(a.get(), inverse.get(), work.get()), 0);
  EXPECT_LT((to_eigen(inverse.get()) - spd.inverse()).norm(), 1e-12);
  // In place: the inverse written over A.
  ASSERT_EQ(mat_cholesky_inverse(a.get(), a.get(), work.get()), 0);
  EXPECT_LT((to_eigen(a.get()) - spd.inverse()).norm(), 1e-12);
}

TEST(Cholesky, NotPositiveDefiniteFailsWithoutNaN) {
  // The eigenvalues are 3 and -1. The second pivot is 1 - 2 * 2 = -3, whose square root would be
  // NaN, so the failure has to be noticed before the root is taken.
  MatrixPtr indefinite = make(2, 2, {1, 2, 2, 1});
  MatrixPtr b = make(2, 1, {1, 1});
  MatrixPtr o(mat_create(2, 2));
  std::unique_ptr<SquareSystemWork, SystemWorkDeleter> work(square_system_work_create(2));
  EXPECT_EQ(mat_cholesky_solve(indefinite.get(), b.get(), work.get()), -1);
  EXPECT_EQ(mat_cholesky_inverse(indefinite.get(), o.get(), work.get()), -1);
  // The output was zero before the call, so anything a failed inverse had written into it would
  // show here.
  EXPECT_EQ(mat_is_zero(o.get()), 1);
  // The second pivot is 1 - 1 * 1 = 0, which must count as a failure as well: the forward solve
  // would divide by it.
  MatrixPtr singular = make(2, 2, {1, 1, 1, 1});
  EXPECT_EQ(mat_cholesky_solve(singular.get(), b.get(), work.get()), -1);
  // Every ordered comparison with NaN is false, so a check of the form "pivot <= 0" alone would
  // let this one pass.
  MatrixPtr with_nan = make(2, 2, {NAN, 0, 0, 1});
  EXPECT_EQ(mat_cholesky_solve(with_nan.get(), b.get(), work.get()), -1);
}

TEST(Cholesky, SolveInPlaceOnTheWorkVector) {
  MatrixPtr a = make(2, 2, {4, 2, 2, 3});
  std::unique_ptr<SquareSystemWork, SystemWorkDeleter> work(square_system_work_create(2));
  // The right-hand side is placed in the vector that also receives the result. Forward
  // substitution allows this, as y0 is done with b0 before overwriting it and y1 needs just y0 and
  // b1.
  work->vector->data[0] = 2;
  work->vector->data[1] = 3;
  ASSERT_EQ(mat_cholesky_solve(a.get(), work->vector, work.get()), 0);
  EXPECT_DOUBLE_EQ(work->vector->data[0], 1.0);
  EXPECT_DOUBLE_EQ(work->vector->data[1], std::sqrt(2.0));
}

TEST(Cholesky, ShapesAreChecked) {
  std::unique_ptr<SquareSystemWork, SystemWorkDeleter> work(square_system_work_create(2));
  MatrixPtr a3 = make(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  MatrixPtr b2 = make(2, 1, {1, 1});
  // The matrix is square, but the work record was made for size 2.
  EXPECT_EQ(mat_cholesky_solve(a3.get(), b2.get(), work.get()), -1);
  MatrixPtr a2 = make(2, 2, {1, 0, 0, 1});
  // The temporary made in the argument list lives until the end of the full expression, so its raw
  // pointer is valid during the call.
  EXPECT_EQ(mat_cholesky_solve(a2.get(), make(3, 1).get(), work.get()), -1);
  EXPECT_EQ(mat_cholesky_inverse(a2.get(), make(2, 3).get(), work.get()), -1);
  EXPECT_EQ(mat_cholesky_solve(a2.get(), b2.get(), nullptr), -1);
}

// ---- pseudo-inverse ----

struct PseudoCase {
  // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  uint32_t rows;
  uint32_t columns;
  // Row by row, rows x columns.
  std::vector<double> a;
  std::vector<double> expected;  // columns x rows
  // 0 when the columns are linearly independent, -1 when some column depends on the ones before
  // it; a zero column counts as dependent.
  int result;
};

class PseudoInverse : public ::testing::TestWithParam<PseudoCase> {};

TEST_P(PseudoInverse, GrevilleResultAndFlag) {
  const PseudoCase& c = GetParam();
  MatrixPtr a(mat_create(c.rows, c.columns));
  mat_from_doubles(a.get(), c.a.data());
  MatrixPtr o(mat_create(c.columns, c.rows));
  // The record is sized by the shape of the input, not by the transposed shape of the output.
  std::unique_ptr<PseudoInverseWork, PseudoWorkDeleter> work(pseudoinverse_work_create(c.rows, c.columns));
  EXPECT_EQ(mat_pseudoinverse(a.get(), o.get(), work.get()), c.result);
  for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_NEAR(o->data[k], c.expected[k], 1e-12) << "element " << k;
  // The Moore-Penrose pseudo-inverse, whatever the rank.
  Dynamic oracle = to_eigen(a.get()).completeOrthogonalDecomposition().pseudoInverse();
  // This holds for the -1 cases too: that flag reports dependent columns, while the output is
  // still the complete pseudo-inverse.
  EXPECT_LT((to_eigen(o.get()) - oracle).norm(), 1e-12);
}

// For "tall_general", AtA = (3, 6; 6, 14) with determinant 6, and its inverse times At has the
// first row (8, 2, -4) / 6. "rank_one_tall" is (1, 2, 3)t (1, 2), whose pseudo-inverse is At / (14
// * 5). "wide" reports -1 since three columns of height 2 can't be independent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PseudoInverse,
    ::testing::Values(PseudoCase{"column", 2, 1, {1, 0}, {1, 0}, 0},
                      PseudoCase{"diagonal", 2, 2, {2, 0, 0, 4}, {0.5, 0, 0, 0.25}, 0},
                      PseudoCase{"full_rank", 2, 2, {1, 2, 3, 4}, {-2, 1, 1.5, -0.5}, 0},
                      PseudoCase{"equal_columns", 2, 2, {1, 1, 1, 1}, {0.25, 0.25, 0.25, 0.25}, -1},
                      PseudoCase{"zero_first_column", 2, 2, {0, 1, 0, 1}, {0, 0, 0.5, 0.5}, -1},
                      PseudoCase{"tall", 3, 2, {1, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 1, 0}, 0},
                      PseudoCase{
                          "tall_general", 3, 2, {1, 1, 1, 2, 1, 3}, {4.0 / 3, 1.0 / 3, -2.0 / 3, -0.5, 0, 0.5}, 0},
                      PseudoCase{"wide", 2, 3, {1, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 0, 0}, -1},
                      PseudoCase{"rank_one_tall",
                                 3,
                                 2,
                                 {1, 2, 2, 4, 3, 6},
                                 {1.0 / 70, 2.0 / 70, 3.0 / 70, 2.0 / 70, 4.0 / 70, 6.0 / 70},
                                 -1}),
    [](const ::testing::TestParamInfo<PseudoCase>& info) { return std::string(info.param.name); });

TEST(PseudoInverseWork, NothingOfAnEarlierUseSurvives) {
  std::unique_ptr<PseudoInverseWork, PseudoWorkDeleter> work(pseudoinverse_work_create(2, 2));
  MatrixPtr first = make(2, 2, {1, 2, 3, 4});
  MatrixPtr second = make(2, 2, {0, 1, 0, 1});  // step 1 leaves row 0 alone
  MatrixPtr o(mat_create(2, 2));
  // Fills the record and o with the result (-2, 1; 1.5, -0.5), so leftovers in row 0 would be seen
  // as -2 and 1 after the second call.
  mat_pseudoinverse(first.get(), o.get(), work.get());
  EXPECT_EQ(mat_pseudoinverse(second.get(), o.get(), work.get()), -1);
  EXPECT_EQ(mat_get(o.get(), 0, 0), 0.0);
  EXPECT_EQ(mat_get(o.get(), 0, 1), 0.0);
  // The second column is (1, 1), and its pseudo-inverse is the row (1, 1) / 2.
  EXPECT_NEAR(mat_get(o.get(), 1, 0), 0.5, 1e-15);
}

TEST(PseudoInverseWork, ShapeMismatchWritesNothing) {
  std::unique_ptr<PseudoInverseWork, PseudoWorkDeleter> work(pseudoinverse_work_create(2, 2));
  // Input and output fit each other here; it is the 2x2 work record that doesn't match.
  MatrixPtr a = make(3, 2, {1, 0, 0, 1, 0, 0});
  MatrixPtr o = make(2, 3, {9, 9, 9, 9, 9, 9});
  // -2 is kept apart from -1, after which the output is valid. The nines show that the output
  // wasn't touched.
  EXPECT_EQ(mat_pseudoinverse(a.get(), o.get(), work.get()), -2);
  EXPECT_EQ(mat_get(o.get(), 0, 0), 9.0);
  MatrixPtr square = make(2, 2, {1, 0, 0, 1});
  EXPECT_EQ(mat_pseudoinverse(square.get(), o.get(), work.get()), -2);  // o should be 2x2
  // The product is 2^40 elements, which is 0 in 32-bit arithmetic. Creation has to return null
  // instead of a record with buffers that are too small.
  EXPECT_EQ(pseudoinverse_work_create(1u << 20, 1u << 20), nullptr);
}

// ---- singular value decomposition ----

struct SvdShape {
  int rows;
  int columns;
  unsigned seed;
};

class Svd : public ::testing::TestWithParam<SvdShape> {};

TEST_P(Svd, ReconstructsItsInputWithNonNegativeValues) {
  const auto [rows, columns, seed] = GetParam();
  // SVDCMP replaces its first argument by U, so the input is kept for the comparison.
  const Dynamic input = random_matrix(rows, columns, seed);
  MatrixPtr a = from_eigen(input);
  MatrixPtr w(mat_create(columns, 1));
  MatrixPtr v(mat_create(columns, columns));
  MatrixPtr work(mat_create(columns, 1));
  // Success is 1 here, unlike the 0 of the Cholesky and pseudo-inverse routines.
  ASSERT_EQ(SVDCMP(a.get(), w.get(), v.get(), work.get()), 1);
  Dynamic u = to_eigen(a.get());
  Dynamic vv = to_eigen(v.get());
  Eigen::VectorXd values = Eigen::Map<Eigen::VectorXd>(w->data, columns);
  EXPECT_GE(values.minCoeff(), 0.0);
  // The third argument receives V itself, not its transpose, hence input = U W Vt.
  EXPECT_LT((u * values.asDiagonal() * vv.transpose() - input).norm(), 1e-12);
  // Orthonormal columns are demanded of V alone. With fewer rows than columns U can't have them: a
  // 2x5 U has five columns in a space of two dimensions.
  EXPECT_LT((vv.transpose() * vv - Dynamic::Identity(columns, columns)).norm(), 1e-12);
  // The same values as the oracle's, up to order (the rest are zero).
  Eigen::JacobiSVD<Dynamic> oracle(input);
  std::vector<double> ours(values.data(), values.data() + columns);
  // SVDCMP isn't held to an order of its values, while Eigen gives them in decreasing order.
  // Sorting through reverse iterators makes ours decreasing too.
  std::sort(ours.rbegin(), ours.rend());
  for (Eigen::Index k = 0; k < oracle.singularValues().size(); ++k)
    EXPECT_NEAR(ours[k], oracle.singularValues()(k), 1e-12);
  // Eigen returns min(rows, columns) values. For the 2x5 shape that is two, and our remaining
  // three must be zero.
  for (size_t k = oracle.singularValues().size(); k < ours.size(); ++k) EXPECT_NEAR(ours[k], 0.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Svd,
                         ::testing::Values(SvdShape{1, 1, 1}, SvdShape{3, 3, 2}, SvdShape{4, 3, 3}, SvdShape{6, 2, 4},
                                           SvdShape{2, 5, 5}, SvdShape{1, 3, 6}, SvdShape{8, 8, 7}));

TEST(SvdSpecial, RankDeficientAndDiagonalInputs) {
  // The outer product of (1, 2, 3) with itself, so the one non-zero singular value is 1 + 4 + 9 =
  // 14.
  const Dynamic rank_one = (Dynamic(3, 3) << 1, 2, 3, 2, 4, 6, 3, 6, 9).finished();
  MatrixPtr a = from_eigen(rank_one);
  MatrixPtr w(mat_create(3, 1));
  MatrixPtr v(mat_create(3, 3));
  MatrixPtr work(mat_create(3, 1));
  ASSERT_EQ(SVDCMP(a.get(), w.get(), v.get(), work.get()), 1);
  std::vector<double> values(w->data, w->data + 3);
  std::sort(values.begin(), values.end());
  EXPECT_NEAR(values[0], 0.0, 1e-12);
  EXPECT_NEAR(values[1], 0.0, 1e-12);
  EXPECT_NEAR(values[2], 14.0, 1e-12);

  MatrixPtr d = make(2, 2, {-3, 0, 0, 2});
  MatrixPtr w2(mat_create(2, 1));
  MatrixPtr v2(mat_create(2, 2));
  MatrixPtr work2(mat_create(2, 1));
  ASSERT_EQ(SVDCMP(d.get(), w2.get(), v2.get(), work2.get()), 1);
  // The -3 has to come out as 3, its sign moved into U or V. Taking min and max keeps the check
  // independent of the order.
  EXPECT_EQ(std::min(w2->data[0], w2->data[1]), 2.0);
  EXPECT_EQ(std::max(w2->data[0], w2->data[1]), 3.0);

  MatrixPtr zero(mat_create(2, 2));
  // The outputs still hold the values 2 and 3 of the previous call, so they must be overwritten
  // even when there is nothing to decompose.
  ASSERT_EQ(SVDCMP(zero.get(), w2.get(), v2.get(), work2.get()), 1);
  EXPECT_EQ(mat_is_zero(w2.get()), 1);
}

TEST(SvdSpecial, ExtremeMagnitudesStillReconstruct) {
  // Squaring these gives 0 or infinity in a double, since 1e-600 and 1e600 are both out of range.
  // A column norm summed without scaling would be lost.
  for (double magnitude : {1e-300, 1e300}) {
    const Dynamic input = random_matrix(4, 3, 9) * magnitude;
    MatrixPtr a = from_eigen(input);
    MatrixPtr w(mat_create(3, 1));
    MatrixPtr v(mat_create(3, 3));
    MatrixPtr work(mat_create(3, 1));
    ASSERT_EQ(SVDCMP(a.get(), w.get(), v.get(), work.get()), 1) << magnitude;
    Eigen::VectorXd values = Eigen::Map<Eigen::VectorXd>(w->data, 3);
    Dynamic back = to_eigen(a.get()) * values.asDiagonal() * to_eigen(v.get()).transpose();
    // Both sides are divided by the magnitude first. The norm squares its elements, and at 1e-300
    // an undivided difference would be below the tolerance whatever the result.
    EXPECT_LT((back / magnitude - input / magnitude).norm(), 1e-12) << magnitude;
  }
}

TEST(SvdSpecial, NonFiniteOrMisshapenInputIsRefused) {
  MatrixPtr a = make(2, 2, {1, NAN, 0, 1});
  MatrixPtr w = make(2, 1, {7, 7});
  MatrixPtr v(mat_create(2, 2));
  MatrixPtr work(mat_create(2, 1));
  EXPECT_EQ(SVDCMP(a.get(), w.get(), v.get(), work.get()), -1);
  // The refusal has to come before w is written.
  EXPECT_EQ(w->data[0], 7.0);
  MatrixPtr infinite = make(2, 2, {1, 0, INFINITY, 1});
  EXPECT_EQ(SVDCMP(infinite.get(), w.get(), v.get(), work.get()), -1);
  MatrixPtr good = make(2, 2, {1, 0, 0, 1});
  // V must be columns x columns and w must have one element per column; these two calls break one
  // rule each.
  EXPECT_EQ(SVDCMP(good.get(), w.get(), make(3, 3).get(), work.get()), -1);
  EXPECT_EQ(SVDCMP(good.get(), make(3, 1).get(), v.get(), work.get()), -1);
  // w can't double as the work vector.
  EXPECT_EQ(SVDCMP(good.get(), w.get(), v.get(), w.get()), -1);
}

TEST(SvdSpecial, ConcurrentDecompositionsShareNothing) {
  auto run = [](unsigned seed, bool* ok) {
    *ok = true;
    // The seeds run from 100 to 299 in one thread and from 5000 to 5199 in the other, so they
    // don't overlap and state shared between the calls would mix different inputs.
    for (int round = 0; round < 200; ++round) {
      const Dynamic input = random_matrix(6, 5, seed + round);
      MatrixPtr a = from_eigen(input);
      MatrixPtr w(mat_create(5, 1));
      MatrixPtr v(mat_create(5, 5));
      MatrixPtr work(mat_create(5, 1));
      if (SVDCMP(a.get(), w.get(), v.get(), work.get()) != 1) *ok = false;
      Eigen::VectorXd values = Eigen::Map<Eigen::VectorXd>(w->data, 5);
      if ((to_eigen(a.get()) * values.asDiagonal() * to_eigen(v.get()).transpose() - input).norm() > 1e-11) *ok = false;
    }
  };
  // Starting from false makes a thread that never ran count as a failure. Each flag has one writer
  // and is read after the join, so a plain bool is enough.
  bool first = false;
  bool second = false;
  std::thread t1(run, 100u, &first);
  std::thread t2(run, 5000u, &second);
  t1.join();
  t2.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

TEST(SvdWorkRecord, HoldsTheIdentitiesAndScales) {
  SvdWork* work = svd_work_create(3, 2);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->m, 3u);
  EXPECT_EQ(work->n, 2u);
  // The trace of an identity is its size: left is m x m and right is n x n.
  EXPECT_EQ(mat_trace(work->left), 3.0);
  EXPECT_EQ(mat_trace(work->right), 2.0);
  EXPECT_EQ(work->row_scale.size, 3u);
  EXPECT_EQ(work->column_scale.factor, 1.0);
  // Freed by hand. The ASSERT above returns early just for null, and the EXPECT lines carry on
  // after a failure, so this line is reached whenever there is a record.
  svd_work_free(work);
}

// ---- homogeneous matrices ----

MatrixPtr rotation_z(double angle, double tx, double ty, double tz) {
  // The bottom row isn't set below, so it has to come from homog_create.
  MatrixPtr h(homog_create());
  const double c = std::cos(angle), s = std::sin(angle);
  MatrixPtr r = make(3, 3, {c, -s, 0, s, c, 0, 0, 0, 1});
  MatrixPtr t = make(3, 1, {tx, ty, tz});
  homog_set_rotation(h.get(), r.get());
  homog_set_translation(h.get(), t.get());
  return h;
}

TEST(Homogeneous, ComposeInverseAndChain) {
  MatrixPtr a = rotation_z(0.3, 1, 2, 3);
  MatrixPtr b = rotation_z(-1.1, -4, 0.5, 2);
  MatrixPtr o(homog_create());
  homog_compose(a.get(), b.get(), o.get());
  EXPECT_LT((to_eigen(o.get()) - to_eigen(a.get()) * to_eigen(b.get())).norm(), 1e-14);
  MatrixPtr inverse(homog_create());
  homog_inverse(a.get(), inverse.get());
  EXPECT_LT((to_eigen(inverse.get()) - to_eigen(a.get()).inverse()).norm(), 1e-14);
  homog_compose(a.get(), inverse.get(), o.get());
  MatrixPtr identity(mat_identity(4));
  EXPECT_EQ(mat_equal(o.get(), identity.get()), 1);
  // In place.
  homog_compose(a.get(), b.get(), a.get());
  // a now holds the product, so its original value is built again for the comparison.
  homog_compose(rotation_z(0.3, 1, 2, 3).get(), b.get(), o.get());
  EXPECT_EQ(mat_equal(a.get(), o.get()), 1);

  MatrixPtr c = rotation_z(0.7, 0, 0, 1);
  // a is the product from the in-place step above, not the first rotation; the expected value
  // below uses the same a.
  const Matrix* list[3] = {a.get(), b.get(), c.get()};
  MatrixPtr w0(homog_create()), w1(homog_create()), w2(homog_create());
  Matrix* work[3] = {w0.get(), w1.get(), w2.get()};
  // Both indices are inclusive, and the result is left in the work matrix of the last index.
  Matrix* result = homog_chain(list, 0, 2, work);
  ASSERT_EQ(result, w2.get());
  EXPECT_LT((to_eigen(result) - to_eigen(a.get()) * to_eigen(b.get()) * to_eigen(c.get())).norm(), 1e-13);
  EXPECT_EQ(homog_chain(list, 2, 1, work), nullptr);
}

TEST(Homogeneous, BlocksSkewAndFloats) {
  MatrixPtr h = rotation_z(M_PI / 2, 1, 2, 3);
  MatrixPtr t(mat_create(3, 1));
  homog_get_translation(h.get(), t.get());
  EXPECT_EQ(t->data[2], 3.0);
  MatrixPtr r(mat_create(3, 3));
  homog_get_rotation(h.get(), r.get());
  EXPECT_NEAR(mat_get(r.get(), 1, 0), 1.0, 1e-15);
  float f[16];
  homog_to_floats(h.get(), f);
  // The floats are stored column by column: element (i, j) is at 4 * j + i, so the translation
  // fills 12 to 14 and the corner is 15.
  EXPECT_EQ(f[12], 1.0f);
  EXPECT_EQ(f[13], 2.0f);
  EXPECT_EQ(f[14], 3.0f);
  EXPECT_EQ(f[15], 1.0f);
  EXPECT_NEAR(f[1], 1.0f, 1e-7);  // element (1, 0)
  MatrixPtr back(mat4_create());
  homog_from_floats(back.get(), f);
  EXPECT_NEAR(mat_get(back.get(), 0, 3), 1.0, 1e-7);
  EXPECT_EQ(mat_get(back.get(), 3, 3), 1.0);

  MatrixPtr v = make(3, 1, {1, 2, 3});
  MatrixPtr s(mat_create(3, 3));
  homog_skew(v.get(), s.get());
  // The skew matrix of (1, 2, 3) is (0, -3, 2; 3, 0, -1; -2, 1, 0).
  EXPECT_EQ(mat_get(s.get(), 0, 1), -3.0);
  EXPECT_EQ(mat_get(s.get(), 2, 0), -2.0);
  EXPECT_EQ(mat_trace(s.get()), 0.0);
  MatrixPtr back_v(mat_create(3, 1));
  homog_unskew(s.get(), back_v.get());
  EXPECT_EQ(mat_equal(back_v.get(), v.get()), 1);
  // A 3x1 matrix is refused as a rotation block.
  EXPECT_EQ(homog_set_rotation(h.get(), v.get()), nullptr);
}

TEST(Homogeneous, AdjointMovesWrenches) {
  MatrixPtr h = rotation_z(0.4, 1, -2, 0.5);
  MatrixPtr ad(mat_create(6, 6));
  ASSERT_NE(homog_adjoint(h.get(), ad.get()), nullptr);
  Dynamic e = to_eigen(ad.get());
  Eigen::Matrix3d r = to_eigen(h.get()).block<3, 3>(0, 0);
  Eigen::Vector3d t = to_eigen(h.get()).block<3, 1>(0, 3);
  Eigen::Matrix3d skew;
  skew << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  // The layout is (R, 0; [t]x R, R). With the force first, the new moment is t x (R f) + R m, and
  // the zero block says that a moment adds nothing to the force.
  EXPECT_LT((e.block(0, 0, 3, 3) - r).norm(), 1e-15);
  EXPECT_EQ(e.block(0, 3, 3, 3).norm(), 0.0);
  EXPECT_LT((e.block(3, 0, 3, 3) - skew * r).norm(), 1e-15);
  EXPECT_LT((e.block(3, 3, 3, 3) - r).norm(), 1e-15);
}

// ---- exponentials ----

TEST(Exponentials, RodriguesGivesTheRotationAboutAUnitAxis) {
  MatrixPtr k = make(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 0});  // z
  MatrixPtr o(mat_create(3, 3));
  MatrixPtr work(mat_create(3, 3));
  // I + sin(theta) K + (1 - cos(theta)) K^2 with K^2 = diag(-1, -1, 0) gives I + K + K^2 at a
  // quarter turn, which is the matrix expected below.
  ASSERT_NE(mat_rodrigues(k.get(), M_PI / 2, o.get(), work.get()), nullptr);
  MatrixPtr expected = make(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 1});
  EXPECT_EQ(mat_equal(o.get(), expected.get()), 1);
  EXPECT_EQ(mat_rodrigues(k.get(), 1.0, o.get(), o.get()), nullptr);  // work must be its own
  Eigen::Vector3d axis(1, 2, -2);
  // The formula needs a unit axis; (1, 2, -2) has length 3.
  axis.normalize();
  Eigen::Matrix3d oracle = Eigen::AngleAxisd(0.8, axis).toRotationMatrix();
  MatrixPtr k2 = make(3, 3, {0, -axis.z(), axis.y(), axis.z(), 0, -axis.x(), -axis.y(), axis.x(), 0});
  // The output may be K itself as long as the work matrix is separate.
  mat_rodrigues(k2.get(), 0.8, k2.get(), work.get());
  EXPECT_LT((to_eigen(k2.get()) - Dynamic(oracle)).norm(), 1e-14);
}

TEST(Exponentials, ScrewMotionOfTwists) {
  MatrixPtr work(mat_create(3, 3));
  MatrixPtr o(homog_create());
  MatrixPtr translation = make(6, 1, {1, 2, 3, 0, 0, 0});
  // The linear part of the twist comes first. Its angular part is zero here, so the motion is a
  // pure translation by 2 * (1, 2, 3) = (2, 4, 6).
  ASSERT_NE(mat_twist_exp(translation.get(), 2.0, o.get(), work.get()), nullptr);
  MatrixPtr expected = make(4, 4, {1, 0, 0, 2, 0, 1, 0, 4, 0, 0, 1, 6, 0, 0, 0, 1});
  EXPECT_EQ(mat_equal(o.get(), expected.get()), 1);
  // Rotation about z through the point q = (1, 0, 0): v = -w x q = (0, -1, 0).
  MatrixPtr screw = make(6, 1, {0, -1, 0, 0, 0, 1});
  ASSERT_NE(mat_twist_exp(screw.get(), M_PI, o.get(), work.get()), nullptr);
  // The point q stays, the origin goes to (2, 0, 0).
  EXPECT_NEAR(mat_get(o.get(), 0, 3), 2.0, 1e-14);
  // The translation is q - R q. After half a turn R q = (-1, 0, 0), which gives (1, 0, 0) - (-1,
  // 0, 0) = (2, 0, 0).
  EXPECT_NEAR(mat_get(o.get(), 1, 3), 0.0, 1e-14);
  EXPECT_NEAR(mat_get(o.get(), 0, 0), -1.0, 1e-14);
  // With pitch: v = (0, -1, h) moves h theta along z.
  MatrixPtr pitched = make(6, 1, {0, -1, 0.5, 0, 0, 1});
  mat_twist_exp(pitched.get(), M_PI, o.get(), work.get());
  EXPECT_NEAR(mat_get(o.get(), 2, 3), 0.5 * M_PI, 1e-14);
  EXPECT_EQ(mat_twist_exp(make(3, 1).get(), 1.0, o.get(), work.get()), nullptr);
}

}  // namespace
}  // namespace sarvon
