// Twists, wrenches, the spring wrench, the spatial spring and the stiffness
// pair.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <random>
#include <type_traits>
#include <string>

#include "math/spatial.h"
#include "test_support.h"

namespace sarvon {
namespace {

using testing::captured;
using testing::DeplPtr;
using testing::make;
using testing::make_depl;
using testing::MatrixPtr;
using testing::Vect6Ptr;

using Matrix6 = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;

// Writes the values in storage order, top half first. The list must not hold more than six values,
// since nothing here checks its length.
Vect6Ptr make6(std::initializer_list<double> values) {
  Vect6Ptr v(vect6_create());
  int k = 0;
  for (double x : values) v->matrix->data[k++] = x;
  return v;
}

// Takes the pointer an operation returns, so a refusal reported as null fails here instead of
// being dereferenced. The ASSERT leaves only this helper; the calling test goes on.
void expect6(const Vect6* v, std::initializer_list<double> expected, double tolerance = 1e-12) {
  ASSERT_NE(v, nullptr);
  int k = 0;
  for (double e : expected) {
    EXPECT_NEAR(v->matrix->data[k], e, tolerance) << "element " << k;
    ++k;
  }
}

// Eigen's constructor takes w first, then x, y, z. The tests use this as a second way to compute
// rotations, independent of the functions under test.
Eigen::Matrix3d rotation_of(const Depl* d) {
  return Eigen::Quaterniond(d->q->w, d->q->v->x, d->q->v->y, d->q->v->z).toRotationMatrix();
}
Eigen::Vector3d translation_of(const Depl* d) { return {d->t->x, d->t->y, d->t->z}; }

// Builds a symmetric 6 x 6 stiffness with a full coupling block. The fixed seed gives the same
// matrix on every run of a build.
MatrixPtr random_stiffness(unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Matrix6 r;
  for (int i = 0; i < 36; ++i) r.data()[i] = uniform(generator);
  Matrix6 k = r * r.transpose() + 3.0 * Matrix6::Identity();
  // A spring's coupling block is symmetric.
  Eigen::Matrix3d coupling = 0.5 * (k.block<3, 3>(0, 3) + k.block<3, 3>(0, 3).transpose());
  // The same block goes into both corners. It equals its own transpose, so the whole matrix stays
  // symmetric.
  k.block<3, 3>(0, 3) = coupling;
  k.block<3, 3>(3, 0) = coupling;
  MatrixPtr m(mat_create(6, 6));
  std::copy(k.data(), k.data() + 36, m->data);
  return m;
}

MatrixPtr diagonal6(std::initializer_list<double> values) {
  MatrixPtr m(mat_create(6, 6));
  int i = 0;
  for (double v : values) {
    mat_set(m.get(), i, i, v);
    ++i;
  }
  return m;
}

// ---- Vect6 ----

TEST(Vect6Layout, TopAndBottomPointIntoTheMatrix) {
  Vect6Ptr v(vect6_create());
  ASSERT_NE(v, nullptr);
  // top and bottom are views into the matrix storage, not arrays of their own, so writing through
  // either side changes the same six numbers.
  EXPECT_EQ(v->top, v->matrix->data);
  EXPECT_EQ(v->bottom, v->matrix->data + 3);
  EXPECT_EQ(mat_is_zero(v->matrix), 1);
  // A member-wise copy would leave top and bottom pointing into the source's matrix. Copying is
  // therefore ruled out when the test compiles.
  static_assert(!std::is_copy_constructible_v<Vect6>);
  static_assert(!std::is_copy_assignable_v<SpatialSpring>);
  static_assert(!std::is_copy_constructible_v<Depl>);
  static_assert(!std::is_copy_constructible_v<Matrix>);
}

TEST(Vect6Conversions, InterfaceOrderAndSwappedWrenches) {
  const float force_moment[6] = {1, 2, 3, 4, 5, 6};
  Vect6Ptr w(vect6_create());
  // The interface order is force then moment, while a wrench in a Vect6 keeps the moment on top.
  // The swapped functions exchange the halves on the way in and again on the way out, so a round
  // trip restores the order.
  vect6_from_floats_swapped(w.get(), force_moment);
  expect6(w.get(), {4, 5, 6, 1, 2, 3});  // moment on top
  float back[6];
  vect6_to_floats_swapped(w.get(), back);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], force_moment[i]);
  vect6_from_floats(w.get(), force_moment);
  expect6(w.get(), {1, 2, 3, 4, 5, 6});
  vect6_to_floats(w.get(), back);
  EXPECT_EQ(back[3], 4.0f);
  const double d[6] = {6, 5, 4, 3, 2, 1};
  vect6_from_doubles_swapped(w.get(), d);
  expect6(w.get(), {3, 2, 1, 6, 5, 4});
  double out[6];
  vect6_to_doubles(w.get(), out);
  EXPECT_EQ(out[0], 3.0);
  vect6_to_doubles_swapped(w.get(), out);
  EXPECT_EQ(out[0], 6.0);
  vect6_from_doubles(w.get(), d);
  const double half[3] = {7, 8, 9};
  // Setting one half must leave the other alone: the bottom still reads 3, 2, 1 until it is set in
  // turn.
  vect6_set_top(w.get(), half);
  expect6(w.get(), {7, 8, 9, 3, 2, 1});
  vect6_set_bottom(w.get(), half);
  expect6(w.get(), {7, 8, 9, 7, 8, 9});
}

TEST(Vect6Ops, ShiftRotateAndToFrame) {
  Vect6Ptr twist = make6({0, 0, 0, 0, 0, 1});
  Vect3 p{1, 0, 0};
  Vect6Ptr o(vect6_create());
  // The shift adds bottom x p to the top: (0, 0, 1) x (1, 0, 0) = (0, 1, 0). The bottom half does
  // not change.
  expect6(vect6_shift(twist.get(), &p, o.get()), {0, 1, 0, 0, 0, 1});
  vect6_shift(twist.get(), &p, twist.get());  // output on the operand
  expect6(twist.get(), {0, 1, 0, 0, 0, 1});

  DeplPtr quarter = make_depl(0, 0, 0, 0, 0, 1, M_PI / 2);
  Vect6Ptr a = make6({1, 0, 0, 0, 1, 0});
  // Each half turns on its own, with no coupling by the translation: x goes to y, and y goes to
  // -x.
  expect6(vect6_rotate(a.get(), quarter.get(), o.get()), {0, 1, 0, -1, 0, 0});

  // to_frame: shift by the translation, then rotate back.
  DeplPtr d = make_depl(1, 0, 0, 0, 0, 1, M_PI / 2);
  Vect6Ptr w = make6({0, 0, 0, 0, 0, 1});
  // The shift by (1, 0, 0) first gives a top of (0, 1, 0), and turning back by a quarter turn
  // takes y to x. In the other order the top would come out different.
  expect6(vect6_to_frame(w.get(), d.get(), o.get()), {1, 0, 0, 0, 0, 1});
}

TEST(Vect6Ops, ArithmeticAndMatrices) {
  Vect6Ptr a = make6({1, -2, 3, -4, 5, -6});
  Vect6Ptr b = make6({1, 1, 1, 2, 2, 2});
  Vect6Ptr o(vect6_create());
  expect6(vect6_add(a.get(), b.get(), o.get()), {2, -1, 4, -2, 7, -4});
  expect6(vect6_sub(a.get(), b.get(), o.get()), {0, -3, 2, -6, 3, -8});
  expect6(vect6_scale(2, a.get(), o.get()), {2, -4, 6, -8, 10, -12});
  expect6(vect6_neg(a.get(), o.get()), {-1, 2, -3, 4, -5, 6});
  expect6(vect6_abs(a.get(), o.get()), {1, 2, 3, 4, 5, 6});
  expect6(vect6_swap(a.get(), o.get()), {-4, 5, -6, 1, -2, 3});
  vect6_swap(a.get(), a.get());
  expect6(a.get(), {-4, 5, -6, 1, -2, 3});
  // The second in-place swap restores a, which the checks below use in its first form.
  vect6_swap(a.get(), a.get());
  // a.bottom . b.top + a.top . b.bottom
  EXPECT_EQ(vect6_reciprocal_product(a.get(), b.get()), (-4 + 5 - 6) + 2.0 * (1 - 2 + 3));

  MatrixPtr m(mat_create(6, 6));
  for (uint32_t i = 0; i < 6; ++i) mat_set(m.get(), i, 5 - i, 1.0);  // reverses
  expect6(vect6_mat_mul(a.get(), m.get(), o.get()), {-6, 5, -4, 3, -2, 1});
  MatrixPtr identity(mat_identity(6));
  expect6(vect6_transform_wrench(a.get(), identity.get(), o.get()), {1, -2, 3, -4, 5, -6});
  MatrixPtr column(mat6_create());
  // With the identity as matrix only the exchange of halves is left: the old bottom starts at
  // element 0 and the old top at element 3.
  ASSERT_NE(vect6_mul_swapped(a.get(), identity.get(), column.get()), nullptr);
  EXPECT_EQ(column->data[0], -4.0);
  EXPECT_EQ(column->data[3], 1.0);
  // A 6 x 1 matrix in place of a 6 x 6 one is refused with null.
  EXPECT_EQ(vect6_mat_mul(a.get(), make(6, 1).get(), o.get()), nullptr);
}

TEST(Vect6Ops, TransformWrenchMovesAWrenchLikeTheAdjoint) {
  // A force f at the origin of D seen at the base: moment t x (R f).
  DeplPtr d = make_depl(0.3, -1, 2, 1, 0, 1, 0.8);
  MatrixPtr adjoint(mat_create(6, 6));
  // Power must come out the same in both frames, so a wrench moves with the transpose of the
  // inverse twist adjoint. That is why this matrix is the one handed to vect6_transform_wrench.
  depl_twist_adjoint_inverse(d.get(), adjoint.get());
  Vect6Ptr w = make6({0.1, 0.2, 0.3, 1, 2, 3});  // moment, force
  Vect6Ptr o(vect6_create());
  vect6_transform_wrench(w.get(), adjoint.get(), o.get());
  Eigen::Matrix3d r = rotation_of(d.get());
  Eigen::Vector3d f = r * Eigen::Vector3d(1, 2, 3);
  Eigen::Vector3d m = r * Eigen::Vector3d(0.1, 0.2, 0.3) + translation_of(d.get()).cross(f);
  expect6(o.get(), {m.x(), m.y(), m.z(), f.x(), f.y(), f.z()});
}

TEST(Vect6Ops, ClampEachAndNormalizeRatio) {
  Vect6Ptr hi = make6({1, 1, 1, 2, 2, 2});
  Vect6Ptr lo = make6({-1, -1, -1, -2, -2, -2});
  Vect6Ptr a = make6({3, -0.5, -4, 1, 2.5, -3});
  // The upper limits come before the lower ones. Each element is cut on its own, so the direction
  // of the vector may change, unlike in the ratio form below.
  expect6(vect6_clamp_each(a.get(), hi.get(), lo.get()), {1, -0.5, -1, 1, 2, -2});

  Vect6Ptr b = make6({2, 0, -1, 1, -1, 0.5});
  // Each half is scaled as a whole by its worst ratio to the limits, which keeps its direction.
  // The top reaches 2 / 1 = 2 and is halved; the bottom's largest ratio is 1 / 2, so it stays. The
  // return value 1 reports that something was scaled.
  EXPECT_EQ(vect6_normalize_ratio(b.get(), hi.get(), lo.get()), 1);
  expect6(b.get(), {1, 0, -0.5, 1, -1, 0.5});  // top divided by 2, bottom as it was
  Vect6Ptr c = make6({0.5, 0, 0, 0, 0, -4});
  // Here the bottom is the half that exceeds: -4 against -2 is a ratio of 2. The top stays at 0.5.
  EXPECT_EQ(vect6_normalize_ratio(c.get(), hi.get(), lo.get()), 1);
  expect6(c.get(), {0.5, 0, 0, 0, 0, -2});
  Vect6Ptr inside = make6({0.5, 0, 0, 0, 0, 1});
  EXPECT_EQ(vect6_normalize_ratio(inside.get(), hi.get(), lo.get()), 0);
  expect6(inside.get(), {0.5, 0, 0, 0, 0, 1});
  Vect6Ptr zero_hi = make6({0, 1, 1, 2, 2, 2});
  Vect6Ptr d = make6({3, 0.5, 0, 0, 0, 0});
  // A limit of zero allows no ratio, so that element is set to 0 and the rest of its half is not
  // scaled: 0.5 stays. This does not count as scaling, and the result is 0.
  EXPECT_EQ(vect6_normalize_ratio(d.get(), zero_hi.get(), lo.get()), 0);
  expect6(d.get(), {0, 0.5, 0, 0, 0, 0});
}

TEST(Vect6Exp, PureTranslationAndScrew) {
  Vect6Ptr xi = make6({1, 2, 3, 0, 0, 0});
  DeplPtr d(depl_create());
  // The twist is multiplied by the second argument, so (1, 2, 3) over 2 gives (2, 4, 6). Without
  // rotation the quaternion is exactly the identity.
  ASSERT_NE(vect6_exp(xi.get(), 2.0, d.get()), nullptr);
  EXPECT_EQ(d->t->x, 2.0);
  EXPECT_EQ(d->t->y, 4.0);
  EXPECT_EQ(d->t->z, 6.0);
  EXPECT_EQ(d->q->w, 1.0);
  // A real rotation by 5e-8 would give w = cos(2.5e-8), about 3e-16 below 1, which a double can
  // tell from 1. The exact comparison shows that so small a rotation is dropped.
  Vect6Ptr tiny = make6({1, 0, 0, 0, 0, 5e-8});
  vect6_exp(tiny.get(), 1.0, d.get());
  EXPECT_EQ(d->q->w, 1.0);
  // Half a turn about the z axis through (1, 0, 0).
  Vect6Ptr screw = make6({0, -1, 0, 0, 0, 1});
  vect6_exp(screw.get(), M_PI, d.get());
  EXPECT_NEAR(d->t->x, 2.0, 1e-14);
  EXPECT_NEAR(d->t->y, 0.0, 1e-14);
  // q and -q are the same rotation, so only the size of z is checked.
  EXPECT_NEAR(std::fabs(d->q->v->z), 1.0, 1e-14);
  EXPECT_NEAR(d->q->w, 0.0, 1e-14);
}

TEST(Vect6Print, LabelsInBothOrders) {
  Vect6Ptr a = make6({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(captured([&](std::FILE* f) { vect6_print(a.get(), f); }),
            " v_trans : 1.000000 2.000000 3.000000\n v_rot : 4.000000 5.000000 6.000000\n");
  // The wrench print names the bottom half first, since the force is stored there; the twist print
  // keeps the storage order.
  EXPECT_EQ(captured([&](std::FILE* f) { vect6_print_wrench(a.get(), f); }),
            " Forces : 4.000000 5.000000 6.000000\n Moments : 1.000000 2.000000 3.000000\n");
}

TEST(Vect6FilteredError, ErrorRateThroughAPrimedFilter) {
  const double tech = 0.01;
  MatrixPtr fc(mat_create(6, 1));
  mat_fill(fc.get(), 5.0);
  TsigFilter* filter = TSIG_creer_filtre_1er_ordre(fc.get(), tech);
  ASSERT_NE(filter, nullptr);
  DeplPtr a = make_depl(1, 2, 0, 0, 0, 1, M_PI / 2);
  DeplPtr b = make_depl(0.999, 2, 0, 0, 0, 1, M_PI / 2 - 0.002);
  // The poses differ by 1 mm along x and 2 mrad about z. The rotation error is the quaternion's
  // vector part, the sine of half the angle, hence sin(0.001) and not 0.002. Both rates come to
  // about 0.1.
  const double et = 0.001 / tech;
  const double er = std::sin(0.001) / tech;
  MatrixPtr primed = make(6, 1, {et, 0, 0, 0, 0, er});
  // Priming with the very error the two poses produce makes the filter pass it through at once.
  // The expected result can then be written in closed form, without a settling phase.
  TSIG_init_filtre_1er_ordre(filter, primed.get());  // a constant input passes unchanged
  Vect6Ptr o(vect6_create());
  ASSERT_NE(vect6_filtered_error(a.get(), b.get(), filter, o.get()), nullptr);
  // Rotation about z leaves e_r; the adjoint adds t_A x e_r to the top.
  Eigen::Vector3d top = Eigen::Vector3d(et, 0, 0) + Eigen::Vector3d(1, 2, 0).cross(Eigen::Vector3d(0, 0, er));
  expect6(o.get(), {top.x(), top.y(), top.z(), 0, 0, er}, 1e-9);
  TSIG_detruire_filtre_1er_ordre(filter);
}

// ---- spring wrench ----

TEST(SpringWrench, IdentityDisplacementGivesZero) {
  DeplPtr identity(depl_create());
  Vect6Ptr o(vect6_create());
  for (unsigned seed = 1; seed <= 5; ++seed) {
    // A full coupling block is used on purpose: a zero displacement has to give zero through every
    // block, not just along the diagonal.
    MatrixPtr k = random_stiffness(seed);
    spring_wrench(k.get(), identity.get(), o.get());
    expect6(o.get(), {0, 0, 0, 0, 0, 0}, 1e-15);
  }
}

TEST(SpringWrench, TranslationalAndRotationalStiffness) {
  const double k = 250.0;
  // The rotational stiffness fills the first three rows and the translational stiffness the last
  // three, matching the moment on top and the force below.
  MatrixPtr translational = diagonal6({0, 0, 0, k, k, k});
  DeplPtr shifted = make_depl(0.01, -0.02, 0.03, 0, 0, 0, 0);
  Vect6Ptr o(vect6_create());
  spring_wrench(translational.get(), shifted.get(), o.get());
  // 250 times the displacement gives a force of (2.5, -5, 7.5), without any moment.
  expect6(o.get(), {0, 0, 0, k * 0.01, -k * 0.02, k * 0.03});

  MatrixPtr rotational = diagonal6({k, k, k, 0, 0, 0});
  DeplPtr turned = make_depl(0, 0, 0, 0, 0, 1, 0.1);
  spring_wrench(rotational.get(), turned.get(), o.get());
  // The moment follows the sine of the angle, not the angle: 250 * sin(0.1) = 24.96, against 25
  // for a linear spring.
  expect6(o.get(), {0, 0, k * std::sin(0.1), 0, 0, 0});
}

TEST(SpringWrench, HomogeneousFormAgreesWithTheDisplacementForm) {
  MatrixPtr k = random_stiffness(11);
  DeplPtr e = make_depl(0.1, -0.3, 0.2, 1, 2, -1, 0.4);
  Vect6Ptr o(vect6_create());
  spring_wrench(k.get(), e.get(), o.get());
  MatrixPtr h(homog_create());
  depl_to_homogeneous(e.get(), h.get());
  Vect3Pair* pair = vect3_pair_create();
  ASSERT_NE(mat_spring_wrench_homog(k.get(), h.get(), pair), nullptr);
  // first holds the moment and second the force, the top and bottom of the Vect6 form.
  EXPECT_NEAR(pair->first->x, o->top[0], 1e-14);
  EXPECT_NEAR(pair->first->z, o->top[2], 1e-14);
  EXPECT_NEAR(pair->second->y, o->bottom[1], 1e-14);
  // The 6 x 6 stiffness stands in for the homogeneous matrix, and its shape alone gets it refused.
  EXPECT_EQ(mat_spring_wrench_homog(k.get(), k.get(), pair), nullptr);
  vect3_pair_free(pair);
}

// ---- spatial spring ----

struct SpringDeleter {
  void operator()(SpatialSpring* s) const { spring_free(s); }
};

TEST(SpatialSpringRecord, PureTranslationPullsBack) {
  std::unique_ptr<SpatialSpring, SpringDeleter> s(spring_create());
  ASSERT_NE(s, nullptr);
  const double k = 100.0;
  MatrixPtr stiffness = diagonal6({0, 0, 0, k, k, k});
  ASSERT_EQ(spring_set_stiffness(s.get(), stiffness.get()), 0);
  DeplPtr d3 = make_depl(0.02, 0, -0.01, 0, 0, 0, 0);
  ASSERT_EQ(spring_set_d3(s.get(), d3.get()), 0);
  const Vect6* w = spring_get_wrench(s.get());
  // The spring pulls against the displacement, so the signs are the reverse of spring_wrench: 0.02
  // along x gives -2, and -0.01 along z gives +1.
  expect6(w, {0, 0, 0, -k * 0.02, 0, k * 0.01});  // moment, force
}

TEST(SpatialSpringRecord, RecomputedOnlyWhenStale) {
  std::unique_ptr<SpatialSpring, SpringDeleter> s(spring_create());
  MatrixPtr stiffness = diagonal6({0, 0, 0, 10, 10, 10});
  DeplPtr d3 = make_depl(1, 0, 0, 0, 0, 0, 0);
  spring_set_stiffness(s.get(), stiffness.get());
  spring_set_d3(s.get(), d3.get());
  const Vect6* first = spring_get_wrench(s.get());
  EXPECT_EQ(s->computed, 1);
  // The first request computes and stores the wrench and sets computed. Later requests return the
  // stored one until a setter clears the flag.
  EXPECT_EQ(first->bottom[0], -10.0);
  // Changed behind the setters' back: nothing recomputes.
  s->d3->t->x = 2.0;
  EXPECT_EQ(spring_get_wrench(s.get())->bottom[0], -10.0);
  // A setter marks it stale.
  spring_set_d3(s.get(), d3.get());
  EXPECT_EQ(s->computed, 0);
  d3->t->x = 3.0;
  spring_set_d3(s.get(), d3.get());
  EXPECT_EQ(spring_get_wrench(s.get())->bottom[0], -30.0);
  // The same address comes back after a recomputation: the wrench lives in the record and is
  // overwritten in place. A caller who needs the old values must copy them first.
  EXPECT_EQ(spring_get_wrench(s.get()), first);
  // The temporary matrix is freed at the end of this statement, yet the next request still uses
  // its values. The setter therefore has to copy the stiffness instead of keeping the pointer. D3
  // is still 3, so the force is -3.
  spring_set_stiffness(s.get(), diagonal6({0, 0, 0, 1, 1, 1}).get());
  EXPECT_EQ(s->computed, 0);
  EXPECT_EQ(spring_get_wrench(s.get())->bottom[0], -3.0);
  EXPECT_EQ(spring_set_stiffness(s.get(), make(6, 5).get()), -1);
  EXPECT_EQ(spring_set_d3(s.get(), nullptr), -1);
}

TEST(SpatialSpringRecord, FramesComposeAndTheResultMovesByD0) {
  std::unique_ptr<SpatialSpring, SpringDeleter> s(spring_create());
  MatrixPtr k = random_stiffness(21);
  DeplPtr d0 = make_depl(0.2, 0.1, -0.3, 0, 1, 0, 0.3);
  DeplPtr d1 = make_depl(-0.1, 0.4, 0.0, 1, 0, 0, -0.2);
  DeplPtr d3 = make_depl(0.05, -0.02, 0.01, 1, 1, 1, 0.15);
  ASSERT_EQ(spring_set_all(s.get(), k.get(), d0.get(), d1.get()), 0);
  spring_set_d3(s.get(), d3.get());
  // D2 is D1's inverse.
  DeplPtr check(depl_create());
  // D2 is derived from D1 by the record itself, so it has to follow whenever D1 is set. The
  // product must be the identity up to rounding.
  depl_compose(s->d1, s->d2, check.get());
  EXPECT_NEAR(check->t->x, 0.0, 1e-15);
  EXPECT_NEAR(std::fabs(check->q->w), 1.0, 1e-15);

  DeplPtr inverse1(depl_create()), e1(depl_create()), e2(depl_create());
  depl_inverse(d1.get(), inverse1.get());
  depl_compose(inverse1.get(), d3.get(), e1.get());
  // The displacement seen by the spring is D1^-1 D3 D0, in that order; these rotations do not
  // commute.
  depl_compose(e1.get(), d0.get(), e2.get());
  Vect6Ptr raw(vect6_create());
  spring_wrench(k.get(), e2.get(), raw.get());
  Eigen::Vector3d m = -Eigen::Vector3d(raw->top[0], raw->top[1], raw->top[2]);
  Eigen::Vector3d f = -Eigen::Vector3d(raw->bottom[0], raw->bottom[1], raw->bottom[2]);
  Eigen::Matrix3d r0 = rotation_of(d0.get());
  // The negated wrench is expressed at D0 and is moved from there: both parts are turned by D0's
  // rotation, then the moment gains the translation crossed with the turned force. The force must
  // be turned first because the moment uses it.
  Eigen::Vector3d force = r0 * f;
  Eigen::Vector3d moment = r0 * m + translation_of(d0.get()).cross(force);
  expect6(spring_get_wrench(s.get()), {moment.x(), moment.y(), moment.z(), force.x(), force.y(), force.z()}, 1e-13);
}

// ---- stiffness pair ----

struct PairDeleter {
  void operator()(StiffnessPair* p) const { stiffness_pair_free(p); }
};

// Reads the storage row by row. The order does not matter for a symmetric stiffness, but it does
// for the adjoints, which are not symmetric.
Matrix6 to_eigen6(const Matrix* m) { return Eigen::Map<const Matrix6>(m->data); }

TEST(StiffnessPairRecord, CombinesBothStiffnessesThroughTheFrames) {
  std::unique_ptr<StiffnessPair, PairDeleter> p(stiffness_pair_create());
  ASSERT_NE(p, nullptr);
  MatrixPtr k1 = random_stiffness(31);
  MatrixPtr k2 = random_stiffness(32);
  // All frames identity: the mean.
  ASSERT_EQ(stiffness_pair_set_k1(p.get(), k1.get()), 0);
  ASSERT_EQ(stiffness_pair_set_k2(p.get(), k2.get()), 0);
  // With identity frames the adjoints drop out and the result is (K1 + K2) / 2.
  EXPECT_LT((to_eigen6(stiffness_pair_get_kc(p.get())) - 0.5 * (to_eigen6(k1.get()) + to_eigen6(k2.get()))).norm(),
            1e-13);
  EXPECT_EQ(p->computed, 1);

  DeplPtr d0 = make_depl(0.1, 0.2, 0.3, 0, 0, 1, 0.5);
  DeplPtr d1 = make_depl(-0.2, 0, 0.1, 1, 0, 0, 0.25);
  DeplPtr d2 = make_depl(0, 0.3, 0, 0, 1, 0, -0.4);
  ASSERT_EQ(stiffness_pair_set_all(p.get(), k1.get(), k2.get(), d0.get(), d1.get()), 0);
  ASSERT_EQ(stiffness_pair_set_d2(p.get(), d2.get()), 0);
  // The setters only mark the result stale; the work is done by the next stiffness_pair_get_kc.
  EXPECT_EQ(p->computed, 0);
  MatrixPtr j0(mat_create(6, 6)), j1(mat_create(6, 6)), t(mat_create(6, 6));
  depl_wrench_adjoint_inverse(d0.get(), j0.get());
  depl_wrench_adjoint_inverse(d1.get(), j1.get());
  depl_wrench_adjoint(d2.get(), t.get());
  // K1 is carried through D0 and K2 through D1 as J^T K J, a form that keeps a symmetric matrix
  // symmetric.
  Matrix6 k1p = to_eigen6(j0.get()).transpose() * to_eigen6(k1.get()) * to_eigen6(j0.get());
  Matrix6 k2p = to_eigen6(j1.get()).transpose() * to_eigen6(k2.get()) * to_eigen6(j1.get());
  // K2' needs a second transport through D2 before it can be averaged with K1', since both must be
  // expressed in the same frame.
  Matrix6 expected = 0.5 * (k1p + to_eigen6(t.get()).transpose() * k2p * to_eigen6(t.get()));
  EXPECT_LT((to_eigen6(stiffness_pair_get_kc(p.get())) - expected).norm(), 1e-12);

  // Moving D0 alone recomputes K1'.
  DeplPtr identity(depl_create());
  stiffness_pair_set_d0(p.get(), identity.get());
  // With D0 at the identity K1' is K1 again, while K2' and D2 keep their earlier values. A
  // recomputation that dropped or reset them would miss this sum.
  Matrix6 expected2 = 0.5 * (to_eigen6(k1.get()) + to_eigen6(t.get()).transpose() * k2p * to_eigen6(t.get()));
  EXPECT_LT((to_eigen6(stiffness_pair_get_kc(p.get())) - expected2).norm(), 1e-12);
  EXPECT_EQ(stiffness_pair_set_k1(p.get(), make(3, 3).get()), -1);
}

}  // namespace
}  // namespace sarvon

namespace sarvon {
namespace {

using testing::DeplPtr;
using testing::make_depl;
using testing::Vect6Ptr;

// Displacement and 6-vector operations written onto one of their operands
// give the same result as with a separate output.
struct DeplAliasCase {
  const char* name;
  // Runs one operation on two operands and returns its output pointer, so the test can check for
  // null and that the result landed where it was asked to. Operations with a single operand ignore
  // b.
  std::function<Depl*(const Depl* a, const Depl* b, Depl* o)> run;
  // Selects the operand that gets overwritten. An operation may read its operands at different
  // moments, so writing onto a and writing onto b are separate cases.
  bool output_is_b;
};

class DeplAliasing : public ::testing::TestWithParam<DeplAliasCase> {};

TEST_P(DeplAliasing, SameResultAsASeparateOutput) {
  const DeplAliasCase& c = GetParam();
  DeplPtr a = make_depl(0.3, -0.1, 0.7, 1, 2, 3, 0.9);
  DeplPtr b = make_depl(-0.4, 0.2, 0.1, -1, 0, 2, -0.6);
  DeplPtr separate(depl_create());
  // The separate result has to be computed first, because the second run destroys one of its
  // operands.
  ASSERT_NE(c.run(a.get(), b.get(), separate.get()), nullptr);
  Depl* target = c.output_is_b ? b.get() : a.get();
  ASSERT_EQ(c.run(a.get(), b.get(), target), target);
  double expected[7], actual[7];
  depl_to_doubles(separate.get(), expected);
  depl_to_doubles(target, actual);
  // The comparison is exact: both runs do the same arithmetic on the same values, so any
  // difference means an operand was read after being overwritten.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(actual[i], expected[i]) << c.name << " element " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DeplAliasing,
    ::testing::Values(
        DeplAliasCase{"compose_a", [](const Depl* a, const Depl* b, Depl* o) { return depl_compose(a, b, o); }, false},
        DeplAliasCase{"compose_b", [](const Depl* a, const Depl* b, Depl* o) { return depl_compose(a, b, o); }, true},
        DeplAliasCase{"compose_inverse_a",
                      [](const Depl* a, const Depl* b, Depl* o) { return depl_compose_inverse(a, b, o); }, false},
        DeplAliasCase{"compose_inverse_b",
                      [](const Depl* a, const Depl* b, Depl* o) { return depl_compose_inverse(a, b, o); }, true},
        DeplAliasCase{"inverse_compose_a",
                      [](const Depl* a, const Depl* b, Depl* o) { return depl_inverse_compose(a, b, o); }, false},
        DeplAliasCase{"inverse_compose_b",
                      [](const Depl* a, const Depl* b, Depl* o) { return depl_inverse_compose(a, b, o); }, true},
        DeplAliasCase{"difference_b", [](const Depl* a, const Depl* b, Depl* o) { return depl_difference(a, b, o); },
                      true},
        DeplAliasCase{"inverse", [](const Depl* a, const Depl*, Depl* o) { return depl_inverse(a, o); }, false},
        DeplAliasCase{"exp_of_twist",
                      [](const Depl* a, const Depl*, Depl* o) {
                        // The twist is copied out of a before vect6_exp writes the output, so o
                        // may be a itself here.
                        Vect6Ptr xi(vect6_create());
                        const double twist[6] = {a->t->x, a->t->y, a->t->z, 0.1, 0.2, 0.3};
                        vect6_from_doubles(xi.get(), twist);
                        return vect6_exp(xi.get(), 0.5, o);
                      },
                      false}),
    [](const ::testing::TestParamInfo<DeplAliasCase>& info) { return std::string(info.param.name); });

struct Vect6AliasCase {
  const char* name;
  // a is const only through this pointer. In the second run o is the same object, and a changes
  // while the operation still reads it.
  std::function<Vect6*(const Vect6* a, Vect6* o)> run;
};

class Vect6Aliasing : public ::testing::TestWithParam<Vect6AliasCase> {};

TEST_P(Vect6Aliasing, SameResultAsASeparateOutput) {
  const Vect6AliasCase& c = GetParam();
  Vect6Ptr a(vect6_create());
  const double values[6] = {0.5, -1, 2, 0.25, 3, -0.75};
  vect6_from_doubles(a.get(), values);
  Vect6Ptr separate(vect6_create());
  ASSERT_NE(c.run(a.get(), separate.get()), nullptr);
  // Runs last, since a holds the result afterwards and the original values are gone.
  ASSERT_EQ(c.run(a.get(), a.get()), a.get());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a->matrix->data[i], separate->matrix->data[i]) << c.name << " element " << i;
}

const Depl* sample_depl() {
  // Made at the first call and released from its owner, so it lives until the process ends. The
  // case lambdas can then share one displacement without managing it.
  static Depl* d = make_depl(0.2, -0.5, 1, 0, 1, 1, 0.8).release();
  return d;
}

const Matrix* sample_matrix() {
  static Matrix* m = [] {
    Matrix* k = mat_create(6, 6);
    // The sines give a matrix with no symmetry and no zeros, so mixed-up rows and columns or an
    // operand overwritten too early change the result.
    for (uint32_t i = 0; i < 36; ++i) k->data[i] = std::sin(1.0 + i);
    return k;
  }();
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Vect6Aliasing,
    ::testing::Values(
        Vect6AliasCase{"rotate", [](const Vect6* a, Vect6* o) { return vect6_rotate(a, sample_depl(), o); }},
        Vect6AliasCase{"to_frame", [](const Vect6* a, Vect6* o) { return vect6_to_frame(a, sample_depl(), o); }},
        Vect6AliasCase{"shift", [](const Vect6* a, Vect6* o) { return vect6_shift(a, sample_depl()->t, o); }},
        Vect6AliasCase{"mat_mul", [](const Vect6* a, Vect6* o) { return vect6_mat_mul(a, sample_matrix(), o); }},
        Vect6AliasCase{"transform_wrench",
                       [](const Vect6* a, Vect6* o) { return vect6_transform_wrench(a, sample_matrix(), o); }},
        Vect6AliasCase{"swap", [](const Vect6* a, Vect6* o) { return vect6_swap(a, o); }},
        Vect6AliasCase{"add_self", [](const Vect6* a, Vect6* o) { return vect6_add(a, a, o); }}),
    [](const ::testing::TestParamInfo<Vect6AliasCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sarvon
