// 3-vectors, quaternions and displacements, with Eigen as the oracle for
// rotations.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <string>
#include <vector>

#include "math/geometry.h"
#include "test_support.h"

namespace sarvon {
namespace {

using testing::captured;
using testing::DeplPtr;
using testing::make;
using testing::make_depl;
using testing::make_quat;
using testing::MatrixPtr;
using testing::QuaternionPtr;

// Compares component by component, so q and -q count as different although they are the same
// rotation. Callers whose result may have either sign have to settle it first.
void expect_quat(const Quaternion* q, double x, double y, double z, double w, double tolerance = 1e-12) {
  EXPECT_NEAR(q->v->x, x, tolerance);
  EXPECT_NEAR(q->v->y, y, tolerance);
  EXPECT_NEAR(q->v->z, z, tolerance);
  EXPECT_NEAR(q->w, w, tolerance);
}

// The operations return their output pointer, which lets the tests wrap a call in this check. The
// pointer is read without a test, so calls that are expected to return null are checked
// separately.
void expect_vect(const Vect3* v, double x, double y, double z, double tolerance = 1e-12) {
  EXPECT_NEAR(v->x, x, tolerance);
  EXPECT_NEAR(v->y, y, tolerance);
  EXPECT_NEAR(v->z, z, tolerance);
}

// Eigen's constructor takes w first, while the quaternions here are written x, y, z, w.
Eigen::Quaterniond to_eigen(const Quaternion* q) { return {q->w, q->v->x, q->v->y, q->v->z}; }

// ---- Vect3 ----

TEST(Vect3Ops, ArithmeticCrossAndClamp) {
  Vect3 a{1, 2, 3};
  Vect3 b{-2, 0.5, 4};
  Vect3 o;
  expect_vect(vect3_add(&a, &b, &o), -1, 2.5, 7);
  expect_vect(vect3_sub(&a, &b, &o), 3, 1.5, -1);
  expect_vect(vect3_neg(&a, &o), -1, -2, -3);
  expect_vect(vect3_scale(2, &a, &o), 2, 4, 6);
  // 1 * -2 + 2 * 0.5 + 3 * 4 = 11, exact in a double.
  EXPECT_EQ(vect3_dot(&a, &b), 11.0);
  // (2 * 4 - 3 * 0.5, 3 * -2 - 1 * 4, 1 * 0.5 - 2 * -2) = (6.5, -10, 4.5).
  expect_vect(vect3_cross(&a, &b, &o), 6.5, -10, 4.5);
  // Output on an operand.
  Vect3 c{1, 0, 0};
  Vect3 d{0, 1, 0};
  // Writing x before the rest is computed would spoil this: x becomes 0, and z = x * 1 - y * 0
  // would then be 0 instead of 1.
  expect_vect(vect3_cross(&c, &d, &c), 0, 0, 1);
  EXPECT_DOUBLE_EQ(vect3_norm(&b), std::sqrt(20.25));

  Vect3 v{3, 4, 0};
  // The length is 5, so the vector is scaled by 1 / 5 and keeps its direction. Below the limit, as
  // in the next call, it is copied unchanged.
  expect_vect(vect3_clamp(&v, 1.0, &o), 0.6, 0.8, 0);
  expect_vect(vect3_clamp(&v, 10.0, &o), 3, 4, 0);
  Vect3 zero;
  // Length and limit are both 0; dividing one by the other would give NaN.
  expect_vect(vect3_clamp(&zero, 0.0, &o), 0, 0, 0);
  EXPECT_EQ(vect3_add(&a, nullptr, &o), nullptr);
}

TEST(Vect3Ops, MatricesSkewOuterAndConversions) {
  Vect3 a{1, 2, 3};
  Vect3 b{4, 5, 6};
  MatrixPtr m(mat_create(3, 3));
  vect3_skew(&a, m.get());
  Vect3 o;
  vect3_mat_mul(m.get(), &b, &o);
  Vect3 cross;
  vect3_cross(&a, &b, &cross);
  // Multiplying by the skew matrix of a has to equal the cross product a x b = (-3, 6, -3).
  expect_vect(&o, cross.x, cross.y, cross.z);
  expect_vect(vect3_unskew(m.get(), &o), 1, 2, 3);
  const double in[3] = {4, 5, 6};
  double out[3];
  vect3_mat_tmul(m.get(), in, out);  // skew(a)t b = b x a
  EXPECT_EQ(out[0], -cross.x);
  EXPECT_EQ(out[2], -cross.z);
  vect3_outer(&a, &b, m.get());  // b at
  // Rows follow b and columns follow a: element (i, j) is b[i] * a[j]. Swapping the operands would
  // give the transpose.
  EXPECT_EQ(mat_get(m.get(), 0, 1), 4.0 * 2.0);
  EXPECT_EQ(mat_get(m.get(), 2, 0), 6.0 * 1.0);
  EXPECT_EQ(vect3_skew(&a, make(3, 1).get()), nullptr);

  // These values are exact in a float, so the conversions and the printed text can be compared
  // without a tolerance.
  const float f[3] = {1.5f, -2, 3};
  vect3_from_floats(&o, f);
  float back[3];
  vect3_to_floats(&o, back);
  EXPECT_EQ(back[1], -2.0f);
  EXPECT_EQ(captured([&](std::FILE* file) { vect3_print(&o, file); }), "1.500000 -2.000000 3.000000\n");
}

TEST(Vect3Ops, PairCopiesInAndOut) {
  Vect3Pair* p = vect3_pair_create();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flag, 0);
  Vect3 a{1, 2, 3};
  Vect3 b{4, 5, 6};
  vect3_pair_set_first(p, &a);
  vect3_pair_set_second(p, &b);
  // Changed after the pair was filled. The first vector must still read (1, 2, 3), which shows
  // that the pair keeps its own copy.
  a.x = 99;
  Vect3 o;
  expect_vect(vect3_pair_get_first(p, &o), 1, 2, 3);
  expect_vect(vect3_pair_get_second(p, &o), 4, 5, 6);
  vect3_pair_free(p);
}

// ---- quaternions ----

TEST(QuaternionAxisAngle, FromAndTo) {
  QuaternionPtr q(quat_create());
  expect_quat(q.get(), 0, 0, 0, 1);
  // A zero axis can't be normalised; it gives the identity whatever the angle.
  quat_from_axis_angle(q.get(), 0, 0, 0, 1.3);
  expect_quat(q.get(), 0, 0, 0, 1);
  // The axis is normalised first, and half of the angle is used: z = sin(pi / 2) = 1 and w =
  // cos(pi / 2) = 0.
  quat_from_axis_angle(q.get(), 0, 0, 2, M_PI);
  expect_quat(q.get(), 0, 0, 1, 0);
  double axis[3];
  double theta;
  // The axis has length 3, so it comes back as (1, 2, 2) / 3 with the angle unchanged.
  quat_from_axis_angle(q.get(), 1, 2, 2, 0.6);
  ASSERT_EQ(quat_to_axis_angle(q.get(), axis, &theta), 0);
  EXPECT_NEAR(axis[0], 1.0 / 3, 1e-12);
  EXPECT_NEAR(axis[2], 2.0 / 3, 1e-12);
  EXPECT_NEAR(theta, 0.6, 1e-12);
  quat_set(q.get(), 0, 0, 0, 1);
  // The identity has no axis of its own. Zeros are returned for axis and angle, where dividing by
  // sin(theta / 2) = 0 would give NaN.
  quat_to_axis_angle(q.get(), axis, &theta);
  EXPECT_EQ(axis[0], 0.0);
  EXPECT_EQ(axis[1], 0.0);
  EXPECT_EQ(axis[2], 0.0);
  EXPECT_EQ(theta, 0.0);
  EXPECT_EQ(quat_to_axis_angle(q.get(), nullptr, &theta), -1);
}

TEST(QuaternionProduct, HandDerivedProductsAndNormalisation) {
  QuaternionPtr i = make_quat(1, 0, 0, 0);
  QuaternionPtr j = make_quat(0, 1, 0, 0);
  QuaternionPtr o(quat_create());
  expect_quat(quat_multiply(i.get(), j.get(), o.get()), 0, 0, 1, 0);  // i j = k
  expect_quat(quat_multiply(j.get(), i.get(), o.get()), 0, 0, -1, 0);
  expect_quat(quat_multiply_conj(i.get(), j.get(), o.get()), 0, 0, -1, 0);  // i (-j) = -k
  expect_quat(quat_conj_multiply(i.get(), j.get(), o.get()), 0, 0, -1, 0);  // (-i) j = -k
  // Unnormalised operands give a unit result.
  QuaternionPtr a = make_quat(1, 2, 3, 4);
  QuaternionPtr b = make_quat(-1, 0.5, 2, 1);
  quat_multiply(a.get(), b.get(), o.get());
  // The operands have squared lengths 30 and 6.25, so the length 1 has to come from the product
  // routine itself.
  EXPECT_NEAR(quat_norm(o.get()), 1.0, 1e-15);
  Eigen::Quaterniond expected = (to_eigen(a.get()) * to_eigen(b.get())).normalized();
  expect_quat(o.get(), expected.x(), expected.y(), expected.z(), expected.w());
  // q with its conjugate is the identity; output on an operand.
  QuaternionPtr c(quat_create());
  quat_from_axis_angle(c.get(), 1, -1, 2, 0.9);
  QuaternionPtr conj(quat_create());
  quat_conjugate(c.get(), conj.get());
  // Each component of a product needs all four of both operands, so writing into c must wait until
  // the whole result is known.
  quat_multiply(c.get(), conj.get(), c.get());
  expect_quat(c.get(), 0, 0, 0, 1);
}

TEST(QuaternionProduct, InverseNormalizePositive) {
  QuaternionPtr q = make_quat(0, 0, 2, 2);
  QuaternionPtr o(quat_create());
  const double h = std::sqrt(0.5);
  // The length of q is sqrt(8), and 2 / sqrt(8) = sqrt(0.5). The result is the conjugate scaled to
  // unit length; the algebraic inverse, conjugate over squared length, would give 0.25 instead.
  expect_quat(quat_inverse(q.get(), o.get()), 0, 0, -h, h);
  expect_quat(quat_normalize(q.get(), o.get()), 0, 0, h, h);
  QuaternionPtr negative = make_quat(0.1, 0.2, 0.3, -0.9);
  // A negative w flips all four components, which leaves the rotation the same.
  expect_quat(quat_positive(negative.get(), o.get()), -0.1, -0.2, -0.3, 0.9);
  // With w already positive the values pass through, and they aren't normalised: the length is
  // still sqrt(8).
  expect_quat(quat_positive(q.get(), o.get()), 0, 0, 2, 2);
}

TEST(QuaternionRotation, RotateSmallRotationDerivativeAndError) {
  QuaternionPtr q(quat_create());
  quat_from_axis_angle(q.get(), 0, 0, 1, M_PI / 2);
  Vect3 x{1, 0, 0};
  Vect3 o;
  expect_vect(quat_rotate(q.get(), &x, &o), 0, 1, 0);
  expect_vect(quat_rotate_inverse(q.get(), &x, &o), 0, -1, 0);

  // quat_small_rotation(q, r) is the vector part of 2 r q*.
  QuaternionPtr r = make_quat(0.1, -0.2, 0.3, 0.5);
  // r isn't a unit quaternion (its squared length is 0.39), so this also shows that the product
  // isn't normalised before its vector part is taken.
  quat_small_rotation(q.get(), r.get(), &o);
  Eigen::Quaterniond e = to_eigen(r.get()) * to_eigen(q.get()).conjugate();
  expect_vect(&o, 2 * e.x(), 2 * e.y(), 2 * e.z());

  Vect3 omega{0, 0, 2};
  QuaternionPtr identity(quat_create());
  QuaternionPtr d(quat_create());
  // The derivative is half the product of omega, taken as a quaternion with w = 0, and q: (0, 0,
  // 2) / 2 at the identity. It is a rate, so it need not have unit length.
  expect_quat(quat_derivative(identity.get(), &omega, d.get()), 0, 0, 1, 0);

  // Error: vector part of positive(q r*), so a rotation back and forth by
  // small angles gives sin(angle / 2) of the difference.
  QuaternionPtr a(quat_create());
  QuaternionPtr b(quat_create());
  quat_from_axis_angle(a.get(), 1, 0, 0, 0.3);
  quat_from_axis_angle(b.get(), 1, 0, 0, 0.1);
  // The difference is 0.3 - 0.1 = 0.2 about x, and half of it goes into the sine.
  expect_vect(quat_error(a.get(), b.get(), &o), std::sin(0.1), 0, 0);
  quat_set(b.get(), -b->v->x, 0, 0, -b->w);  // the same rotation, other sign
  // Negating b negates the product, and the step that makes w positive undoes this. Without it the
  // error would point the other way.
  expect_vect(quat_error(a.get(), b.get(), &o), std::sin(0.1), 0, 0);
}

TEST(QuaternionMatrix, ToMatrixAgreesWithEigen) {
  QuaternionPtr q(quat_create());
  quat_from_axis_angle(q.get(), 0.3, -1, 0.5, 2.2);
  MatrixPtr m(mat_create(3, 3));
  ASSERT_NE(quat_to_matrix(q.get(), m.get()), nullptr);
  Eigen::Matrix3d expected = to_eigen(q.get()).toRotationMatrix();
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) EXPECT_NEAR(mat_get(m.get(), i, j), expected(i, j), 1e-15);
  // The output has to be exactly 3x3; a homogeneous 4x4 is refused.
  EXPECT_EQ(quat_to_matrix(q.get(), make(4, 4).get()), nullptr);
}

struct FromMatrixCase {
  const char* name;
  // The rotation matrix row by row.
  std::vector<double> r;
  // Expected components, compared without a tolerance, so they must be computed with the same
  // rounding as the branch taken.
  double x, y, z, w;
};

class QuaternionFromMatrix : public ::testing::TestWithParam<FromMatrixCase> {};

// Exact expectations: each case names which branch of the rule applies.
TEST_P(QuaternionFromMatrix, CaseChosenByStrictComparisons) {
  const FromMatrixCase& c = GetParam();
  MatrixPtr m(mat_create(3, 3));
  mat_from_doubles(m.get(), c.r.data());
  QuaternionPtr q(quat_create());
  ASSERT_NE(quat_from_matrix(m.get(), q.get()), nullptr);
  // Each branch starts from a sum such as tw = 1 + r00 + r11 + r22 or tx = 1 + r00 - r11 - r22,
  // which is four times the square of one component. The sign is fixed by taking the positive root
  // for that component.
  EXPECT_EQ(q->v->x, c.x);
  EXPECT_EQ(q->v->y, c.y);
  EXPECT_EQ(q->v->z, c.z);
  EXPECT_EQ(q->w, c.w);
}

const double kHalfRoot2 = std::sqrt(2.0) / 2;         // sqrt(t) / 2 with t = 2
// Mathematically equal to kHalfRoot2, as 2 / (4 * 0.7071) = 0.7071, but it is reached by a
// division and may differ in the last bit. The exact comparisons need it as a separate constant,
// defined after the one it uses.
const double kQuarterRoot2 = 2.0 / (4 * kHalfRoot2);  // the other components

// On a tie the later of w, x, y, z is used. For the quarter turn about x, tw = 1 + 1 + 0 + 0 = 2
// and tx = 1 + 1 - 0 - 0 = 2, so x is taken from the root and w from 2 / (4 * x). The cyclic
// matrix has a zero diagonal, which makes all four sums 1 and every component 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuaternionFromMatrix,
    ::testing::Values(
        FromMatrixCase{"identity_case1", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0, 0, 1},
        FromMatrixCase{"pi_about_x_case2", {1, 0, 0, 0, -1, 0, 0, 0, -1}, 1, 0, 0, 0},
        FromMatrixCase{"pi_about_y_case3", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, 0, 1, 0, 0},
        FromMatrixCase{"pi_about_z_case4", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, 0, 0, 1, 0},
        // tw = tx = 2: the tie goes to the x case.
        FromMatrixCase{"half_pi_about_x_tie_w_x", {1, 0, 0, 0, 0, -1, 0, 1, 0}, kHalfRoot2, 0, 0, kQuarterRoot2},
        // tx = ty = 2: the tie goes to the y case.
        FromMatrixCase{"pi_about_xy_tie_x_y", {0, 1, 0, 1, 0, 0, 0, 0, -1}, kQuarterRoot2, kHalfRoot2, 0, 0},
        // All four equal: the z case.
        FromMatrixCase{"cyclic_tie_all", {0, 0, 1, 1, 0, 0, 0, 1, 0}, 0.5, 0.5, 0.5, 0.5}),
    [](const ::testing::TestParamInfo<FromMatrixCase>& info) { return std::string(info.param.name); });

TEST(QuaternionMatrixRoundTrip, RandomRotationsComeBackUpToSign) {
  QuaternionPtr q(quat_create());
  QuaternionPtr back(quat_create());
  MatrixPtr m(mat_create(3, 3));
  for (int k = 0; k < 50; ++k) {
    // The angle runs from 0 to 0.13 * 49 = 6.37, a little over a full turn, so w takes both signs
    // and passes close to zero.
    quat_from_axis_angle(q.get(), std::sin(k * 1.3), std::cos(k * 0.7), 0.3 - 0.01 * k, 0.13 * k);
    quat_to_matrix(q.get(), m.get());
    quat_from_matrix(m.get(), back.get());
    // The sign comes from the dot product of all four components. Comparing the signs of w alone
    // would be unreliable near a half turn, where w is almost zero.
    double sign = (back->w * q->w + back->v->x * q->v->x + back->v->y * q->v->y + back->v->z * q->v->z) < 0 ? -1 : 1;
    expect_quat(back.get(), sign * q->v->x, sign * q->v->y, sign * q->v->z, sign * q->w, 1e-12);
  }
}

TEST(QuaternionMatrixNear, SignNearestTheReference) {
  MatrixPtr m(mat_create(3, 3));
  QuaternionPtr q(quat_create());
  quat_from_axis_angle(q.get(), 0, 1, 1, 1.0);
  quat_to_matrix(q.get(), m.get());
  QuaternionPtr out(quat_create());
  // The same rotation with the opposite sign; the result has to follow the reference even though
  // the matrix can't tell the two apart.
  QuaternionPtr reference = make_quat(-q->v->x, -q->v->y, -q->v->z, -q->w);
  quat_from_matrix_near(m.get(), reference.get(), out.get());
  expect_quat(out.get(), -q->v->x, -q->v->y, -q->v->z, -q->w);
  quat_from_matrix_near(m.get(), q.get(), out.get());
  expect_quat(out.get(), q->v->x, q->v->y, q->v->z, q->w);
  // w = 0 branches: pi about x, about y, about z.
  MatrixPtr about_x = make(3, 3, {1, 0, 0, 0, -1, 0, 0, 0, -1});
  QuaternionPtr identity(quat_create());
  // For a half turn w is 0, so the dot product with the identity is 0 and the reference doesn't
  // decide the sign. The positive component is expected then.
  expect_quat(quat_from_matrix_near(about_x.get(), identity.get(), out.get()), 1, 0, 0, 0);
  MatrixPtr about_y = make(3, 3, {-1, 0, 0, 0, 1, 0, 0, 0, -1});
  expect_quat(quat_from_matrix_near(about_y.get(), identity.get(), out.get()), 0, 1, 0, 0);
  MatrixPtr about_z = make(3, 3, {-1, 0, 0, 0, -1, 0, 0, 0, 1});
  expect_quat(quat_from_matrix_near(about_z.get(), identity.get(), out.get()), 0, 0, 1, 0);
  QuaternionPtr minus_z = make_quat(0, 0, -1, 0);
  // Here the reference does decide: its dot product with (0, 0, 1, 0) is -1, so the result is
  // flipped.
  expect_quat(quat_from_matrix_near(about_z.get(), minus_z.get(), out.get()), 0, 0, -1, 0);
}

TEST(QuaternionConversions, FloatsDoublesAndPrint) {
  QuaternionPtr q(quat_create());
  const float f[4] = {0.5f, -0.5f, 0.5f, 0.5f};
  quat_from_floats(q.get(), f);
  double d[4];
  quat_to_doubles(q.get(), d);
  EXPECT_EQ(d[1], -0.5);
  EXPECT_EQ(d[3], 0.5);
  // The text puts the scalar part first, although the arrays store it last.
  EXPECT_EQ(captured([&](std::FILE* file) { quat_print(q.get(), file); }),
            "partie scal : 0.500000 ; partie vect : 0.500000 -0.500000 0.500000\n");
}

// ---- displacements ----

TEST(Displacement, InverseAndCompositionsAreIdentities) {
  // The arguments are the translation, the rotation axis and the angle; the axis need not have
  // unit length.
  DeplPtr a = make_depl(1, -2, 0.5, 0.2, 1, -0.4, 1.1);
  DeplPtr inverse(depl_create());
  DeplPtr o(depl_create());
  depl_inverse(a.get(), inverse.get());
  depl_compose(a.get(), inverse.get(), o.get());
  expect_vect(o->t, 0, 0, 0);
  // The composed rotation may come out as the identity or its negative, which are the same
  // rotation, so the sign of w is ignored.
  EXPECT_NEAR(std::fabs(o->q->w), 1.0, 1e-12);
  depl_inverse_compose(a.get(), a.get(), o.get());
  expect_vect(o->t, 0, 0, 0);
  EXPECT_NEAR(std::fabs(o->q->w), 1.0, 1e-12);
  depl_compose_inverse(a.get(), a.get(), o.get());
  expect_vect(o->t, 0, 0, 0);
  EXPECT_NEAR(std::fabs(o->q->w), 1.0, 1e-12);
}

TEST(Displacement, HandDerivedInverseAndCompose) {
  // Quarter turn about z, then translate by (1, 0, 0).
  DeplPtr a = make_depl(1, 0, 0, 0, 0, 1, M_PI / 2);
  DeplPtr inverse(depl_create());
  depl_inverse(a.get(), inverse.get());
  // The inverse translation is -(R^-1 t). Turning (1, 0, 0) back by a quarter gives (0, -1, 0),
  // and the minus sign makes it (0, 1, 0).
  expect_vect(inverse->t, 0, 1, 0);
  expect_quat(inverse->q, 0, 0, -std::sqrt(0.5), std::sqrt(0.5));
  DeplPtr b = make_depl(0, 2, 0, 0, 0, 0, 0);
  DeplPtr o(depl_create());
  depl_compose(a.get(), b.get(), o.get());  // a(b(p)): b's (0, 2, 0) turned to (-2, 0, 0)
  // (1, 0, 0) + (-2, 0, 0) = (-1, 0, 0).
  expect_vect(o->t, -1, 0, 0);
  // Output on an operand.
  depl_compose(a.get(), b.get(), a.get());
  expect_vect(a->t, -1, 0, 0);
  DeplPtr c(depl_create());
  depl_compose_inverse(o.get(), b.get(), c.get());  // back to the quarter turn at (1, 0, 0)
  expect_vect(c->t, 1, 0, 0);
  // c is both an operand and the output, so its old rotation and translation must be used up
  // before either is overwritten.
  depl_inverse_compose(c.get(), o.get(), c.get());  // c^-1 o = b
  expect_vect(c->t, 0, 2, 0);
}

TEST(Displacement, ChainDifferenceErrorAndWithin) {
  DeplPtr a = make_depl(1, 0, 0, 0, 0, 1, 0.5);
  DeplPtr b = make_depl(0, 1, 0, 1, 0, 0, 0.25);
  DeplPtr c = make_depl(0, 0, 1, 0, 1, 0, -0.75);
  const Depl* list[3] = {a.get(), b.get(), c.get()};
  DeplPtr w0(depl_create()), w1(depl_create()), w2(depl_create());
  Depl* work[3] = {w0.get(), w1.get(), w2.get()};
  Depl* result = depl_chain(list, 0, 2, work);
  ASSERT_EQ(result, w2.get());
  DeplPtr ab(depl_create());
  depl_compose(a.get(), b.get(), ab.get());
  DeplPtr abc(depl_create());
  depl_compose(ab.get(), c.get(), abc.get());
  expect_vect(result->t, abc->t->x, abc->t->y, abc->t->z);
  // With equal indices there is nothing to compose: the single displacement is copied to the work
  // entry of the same index.
  EXPECT_EQ(depl_chain(list, 1, 1, work), w1.get());
  expect_vect(w1->t, 0, 1, 0);
  EXPECT_EQ(depl_chain(list, 2, 0, work), nullptr);

  DeplPtr diff(depl_create());
  depl_difference(a.get(), b.get(), diff.get());
  // The translations are subtracted component by component, (1, 0, 0) - (0, 1, 0). This isn't the
  // translation of a composed with the inverse of b, which would also involve the rotations.
  expect_vect(diff->t, 1, -1, 0);
  EXPECT_GE(diff->q->w, 0.0);

  Vect3 dt, dr;
  // Off from a by 0.001 along x and by 0.01 in angle.
  DeplPtr near = make_depl(1.001, 0, 0, 0, 0, 1, 0.51);
  ASSERT_EQ(depl_error(near.get(), a.get(), &dt, &dr), 0);
  expect_vect(&dt, 0.001, 0, 0, 1e-12);
  // The rotation error is the vector part of a quaternion, hence the sine of half the angle
  // difference: 0.01 / 2 = 0.005.
  EXPECT_NEAR(dr.z, std::sin(0.005), 1e-12);
  EXPECT_EQ(depl_within(near.get(), a.get(), 0.002, 0.02, &dt, &dr), 0);
  // Both limits have to hold. This call breaks the translation limit and the next one the rotation
  // limit.
  EXPECT_EQ(depl_within(near.get(), a.get(), 0.0005, 0.02, &dt, &dr), -1);
  EXPECT_EQ(depl_within(near.get(), a.get(), 0.002, 0.001, &dt, &dr), -1);
  // The limits are wide enough here, so the -1 comes from the null output alone.
  EXPECT_EQ(depl_within(near.get(), a.get(), 1, 1, nullptr, &dr), -1);
  EXPECT_EQ(depl_within(near.get(), a.get(), 1, 1, &dt, nullptr), -1);
}

TEST(Displacement, PosesAsSevenValues) {
  const float pose[7] = {1, 2, 3, 0, 0, 0.6f, 0.8f};
  DeplPtr d(depl_create());
  depl_from_floats(d.get(), pose);
  // The float is widened and not normalised again. 0.6f isn't equal to the double 0.6, hence the
  // cast in the expected value.
  EXPECT_EQ(d->q->v->z, static_cast<double>(0.6f));  // taken as given
  float back[7];
  depl_to_floats(d.get(), back);
  // Float to double and back loses nothing, so exact equality is right.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(back[i], pose[i]);
  const double pose_d[7] = {0, 0, 0, 0, 0, 0, 2};  // not normalised
  depl_from_doubles(d.get(), pose_d);
  EXPECT_EQ(d->q->w, 2.0);
  double back_d[7];
  depl_to_doubles(d.get(), back_d);
  EXPECT_EQ(back_d[6], 2.0);
  depl_set_identity(d.get());
  EXPECT_EQ(d->q->w, 1.0);
  EXPECT_EQ(depl_translation_norm(d.get()), 0.0);
}

TEST(Displacement, PoseToSixteenFloatsAndBack) {
  // Quarter turn about z at (1, 2, 3).
  const float pose[7] = {1, 2, 3, 0, 0, static_cast<float>(std::sqrt(0.5)), static_cast<float>(std::sqrt(0.5))};
  DeplPtr d(depl_create());
  depl_from_floats(d.get(), pose);
  float h[16];
  ASSERT_NE(depl_to_homogeneous_floats(d.get(), h), nullptr);
  // Each group of four is one column: (0, 1, 0, 0) is where the x axis goes, and the last group is
  // the translation with its 1.
  const float expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};  // column order
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(h[k], expected[k], 1e-6) << "index " << k;
  DeplPtr back(depl_create());
  // Starts from the exact array instead of h, so rounding in the forward conversion can't hide an
  // error in this one.
  ASSERT_NE(depl_from_homogeneous_floats(back.get(), expected), nullptr);
  expect_vect(back->t, 1, 2, 3);
  expect_quat(back->q, 0, 0, std::sqrt(0.5), std::sqrt(0.5), 1e-7);
  MatrixPtr m(mat4_create());
  depl_to_homogeneous(d.get(), m.get());
  EXPECT_EQ(mat_get(m.get(), 3, 3), 1.0);
  EXPECT_EQ(mat_get(m.get(), 0, 3), 1.0);
  EXPECT_EQ(depl_to_homogeneous(d.get(), make(3, 3).get()), nullptr);
}

TEST(Displacement, AdjointsAreInversesAndLeaveTheirZeroBlock) {
  DeplPtr d = make_depl(0.5, -1, 2, 1, 1, 0, 0.7);
  MatrixPtr twist(mat_create(6, 6));
  MatrixPtr twist_inverse(mat_create(6, 6));
  MatrixPtr wrench(mat_create(6, 6));
  MatrixPtr wrench_inverse(mat_create(6, 6));
  depl_twist_adjoint(d.get(), twist.get());
  depl_twist_adjoint_inverse(d.get(), twist_inverse.get());
  depl_wrench_adjoint(d.get(), wrench.get());
  depl_wrench_adjoint_inverse(d.get(), wrench_inverse.get());
  MatrixPtr product(mat_create(6, 6));
  MatrixPtr identity(mat_identity(6));
  // An adjoint times its inverse must be the identity, which also needs the block that isn't
  // written to be zero; the matrices from mat_create supply that.
  EXPECT_EQ(mat_equal(mat_mul(twist.get(), twist_inverse.get(), product.get()), identity.get()), 1);
  EXPECT_EQ(mat_equal(mat_mul(wrench.get(), wrench_inverse.get(), product.get()), identity.get()), 1);
  MatrixPtr transposed(mat_create(6, 6));
  mat_transpose(twist.get(), transposed.get());
  // Twists and wrenches are dual: their product, the power, is the same in both frames. That
  // requires the inverse wrench adjoint to be the transpose of the twist adjoint.
  EXPECT_EQ(mat_equal(transposed.get(), wrench_inverse.get()), 1);

  MatrixPtr marked(mat_create(6, 6));
  mat_fill(marked.get(), 7.0);
  depl_twist_adjoint(d.get(), marked.get());
  // Row 4, column 1 lies in the lower left block, which the twist adjoint doesn't write. A caller
  // who reuses a matrix must have zeros there already; element (1, 4), in the upper right block,
  // is filled.
  EXPECT_EQ(mat_get(marked.get(), 4, 1), 7.0);
  EXPECT_NE(mat_get(marked.get(), 1, 4), 7.0);
  mat_fill(marked.get(), 7.0);
  depl_wrench_adjoint_inverse(d.get(), marked.get());
  // For wrenches the untouched block is the upper right one.
  EXPECT_EQ(mat_get(marked.get(), 1, 4), 7.0);
  EXPECT_EQ(depl_twist_adjoint(d.get(), make(6, 5).get()), nullptr);
}

TEST(Displacement, RotationAngleFoldsIntoZeroToPi) {
  DeplPtr d(depl_create());
  // w = -1 is the identity with the other sign. 2 * acos(-1) would be a full turn, and the folded
  // angle is 0.
  quat_set(d->q, 0, 0, 0, -1);
  EXPECT_NEAR(depl_rotation_angle(d.get()), 0.0, 1e-12);
  // Rounding can push w slightly above 1, where acos gives NaN; the angle has to be exactly 0
  // instead.
  quat_set(d->q, 0, 0, 0, 1.0 + 1e-15);
  EXPECT_EQ(depl_rotation_angle(d.get()), 0.0);
  // Three quarters of a turn one way equal one quarter the other way: 2 pi - 1.5 pi = 0.5 pi.
  depl_set_axis_angle(d.get(), 0, 1, 0, 1.5 * M_PI);
  EXPECT_NEAR(depl_rotation_angle(d.get()), 0.5 * M_PI, 1e-12);
  depl_set_axis_angle(d.get(), 0, 1, 0, 0.4);
  EXPECT_NEAR(depl_rotation_angle(d.get()), 0.4, 1e-12);
}

TEST(Displacement, AxisAngleAccessorsAndPrint) {
  DeplPtr d = make_depl(1, 2, 3, 0, 0, 5, 0.5);
  double t[3], axis[3], theta;
  ASSERT_EQ(depl_to_translation_axis_angle(d.get(), t, axis, &theta), 0);
  EXPECT_EQ(t[2], 3.0);
  // The axis was given with length 5 and comes back with length 1.
  EXPECT_NEAR(axis[2], 1.0, 1e-12);
  EXPECT_NEAR(theta, 0.5, 1e-12);
  depl_set_translation(d.get(), 4, 5, 6);
  Vect3 translation;
  expect_vect(depl_get_translation(d.get(), &translation), 4, 5, 6);
  depl_set_identity(d.get());
  EXPECT_EQ(captured([&](std::FILE* f) { depl_print(d.get(), f); }),
            " trans = 0.000000 0.000000 0.000000\n rot = partie scal : 1.000000 ; partie vect : 0.000000 "
            "0.000000 0.000000\n");
  // Three decimals, with a tab after each number, the last one in a row included.
  EXPECT_EQ(captured([&](std::FILE* f) { depl_print_homogeneous(d.get(), f); }),
            "1.000\t0.000\t0.000\t0.000\t\n0.000\t1.000\t0.000\t0.000\t\n0.000\t0.000\t1.000\t0.000\t\n"
            "0.000\t0.000\t0.000\t1.000\t\n");
}

}  // namespace
}  // namespace sarvon
