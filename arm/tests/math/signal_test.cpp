// First-order filters, filtered derivatives, bounded integrators and the clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "math/signal.h"
#include "test_support.h"

namespace sarvon {
namespace {

using testing::make;
using testing::MatrixPtr;

// Filters come from the library as raw pointers and must go back through its own destroy call, so
// FilterPtr carries this deleter. unique_ptr skips the deleter on null, so a refused creation
// needs no special case.
struct FilterDeleter {
  void operator()(TsigFilter* f) const { TSIG_detruire_filtre_1er_ordre(f); }
};
struct DerivativeDeleter {
  void operator()(TsigDerivativeFilter* f) const { TSIG_detruire_derivateur(f); }
};
struct IntegratorDeleter {
  void operator()(TsigBoundedIntegrator* f) const { TSIG_detruire_integrateur_borne(f); }
};
using FilterPtr = std::unique_ptr<TsigFilter, FilterDeleter>;
using DerivativePtr = std::unique_ptr<TsigDerivativeFilter, DerivativeDeleter>;
using IntegratorPtr = std::unique_ptr<TsigBoundedIntegrator, IntegratorDeleter>;

// ---- low-pass filter ----

TEST(LowPass, CoefficientsOfHalfAHertzAtOneKilohertz) {
  // One channel at 0.5 Hz, sampled every 1 ms.
  MatrixPtr fc = make(1, 1, {0.5});
  FilterPtr f(TSIG_creer_filtre_1er_ordre(fc.get(), 0.001));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->n, 1u);
  EXPECT_EQ(TSIG_periode_filtre(f.get()), 0.001);
  // tau = 1 / (2 pi fc), which for fc = 0.5 reduces to 1 / pi. With k = 2 tau / T = 636.62, b is 1
  // / 637.62 = 0.0015683 and a is (k - 1) / (k + 1) = 635.62 / 637.62 = 0.99686. Note that a + 2b
  // = 1, which gives the filter unit gain on a constant.
  const double tau = 1.0 / std::numbers::pi;
  const double k = 2.0 * tau / 0.001;
  EXPECT_NEAR(f->tau[0], 0.3183098861837907, 1e-15);
  EXPECT_NEAR(k, 636.6197723675814, 1e-10);
  EXPECT_NEAR(f->b[0], 1.0 / (k + 1.0), 1e-18);
  EXPECT_NEAR(f->b[0], 0.0015683, 1e-7);
  EXPECT_NEAR(f->a[0], 0.99686, 1e-5);
  // A new filter starts from zero history. The step response test below depends on this for its
  // first sample.
  EXPECT_EQ(f->previous_input[0], 0.0);
  EXPECT_EQ(f->previous_output[0], 0.0);
}

// The expected curve follows from y = a y_prev + b (x + x_prev). The first sample sees x_prev = 0
// and gives b. After that each step adds 2b = 1 - a, so the gap to 1 shrinks by the factor a every
// step.
TEST(LowPass, StepResponseRisesTowardsOne) {
  MatrixPtr fc = make(2, 1, {0.5, 5.0});
  FilterPtr f(TSIG_creer_filtre_1er_ordre(fc.get(), 0.001));
  MatrixPtr in = make(2, 1, {1.0, 1.0});
  MatrixPtr out(mat_create(2, 1));
  const double b = f->b[0];
  const double a = f->a[0];
  double previous = 0.0;
  // 3000 steps are 3 s, about 9.4 time constants of the 0.5 Hz channel. Its gap to 1 is then still
  // near 8e-5, so the strict comparisons in the loop hold to the last step. The 5 Hz channel has
  // passed about 94 time constants by then.
  for (int n = 1; n <= 3000; ++n) {
    ASSERT_EQ(TSIG_filtrer_1er_ordre(f.get(), in.get(), out.get()), 0);
    if (n == 1) {
      EXPECT_DOUBLE_EQ(out->data[0], b);
    }
    // y_n = 1 - (1 - b) a^(n - 1)
    EXPECT_NEAR(out->data[0], 1.0 - (1.0 - b) * std::pow(a, n - 1), 1e-12);
    EXPECT_GT(out->data[0], previous);
    EXPECT_LT(out->data[0], 1.0);
    previous = out->data[0];
  }
  EXPECT_GT(out->data[1], 0.999999);  // the faster channel has settled
}

TEST(LowPass, InitialisedFilterHoldsItsValue) {
  MatrixPtr fc = make(1, 1, {2.0});
  FilterPtr f(TSIG_creer_filtre_1er_ordre(fc.get(), 0.01));
  MatrixPtr value = make(1, 1, {3.5});
  // Holding from the very first sample needs both the previous input and the previous output at
  // 3.5: a * 3.5 + b * (3.5 + 3.5) = 3.5, because a + 2b = 1. With a zero previous input the first
  // output would dip.
  ASSERT_EQ(TSIG_init_filtre_1er_ordre(f.get(), value.get()), 0);
  MatrixPtr out(mat_create(1, 1));
  for (int n = 0; n < 10; ++n) {
    TSIG_filtrer_1er_ordre(f.get(), value.get(), out.get());
    EXPECT_NEAR(out->data[0], 3.5, 1e-14);
  }
  // Output on the input.
  TSIG_filtrer_1er_ordre(f.get(), value.get(), value.get());
  EXPECT_NEAR(value->data[0], 3.5, 1e-14);
}

TEST(LowPass, CutOffAtTheLimitIsAcceptedAboveItRefusedWithMessage) {
  const double tech = 0.001;
  // The limit is 2 / 0.001 = 2000 Hz, and it is inclusive.
  MatrixPtr at_limit = make(1, 1, {2.0 / tech});
  FilterPtr f(TSIG_creer_filtre_1er_ordre(at_limit.get(), tech));
  EXPECT_NE(f, nullptr);
  // nextafter gives the smallest double above 2000. It sits in the second channel beside a valid 1
  // Hz, so a single bad channel refuses the whole filter.
  MatrixPtr above = make(2, 1, {1.0, std::nextafter(2.0 / tech, 1e9)});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TSIG_creer_filtre_1er_ordre(above.get(), tech), nullptr);
  std::string message = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 can only match at the start, so this is a prefix test. The text after
  // the prefix is left open, apart from the final newline.
  EXPECT_EQ(message.rfind("TSIG_creer_filtre_1er_ordre : (Fc > 2.0/Tech) ||(Fc < DBL_EPSILON : ", 0), 0u) << message;
  EXPECT_EQ(message.back(), '\n');

  // 1e-17 is positive but below DBL_EPSILON (about 2.2e-16), so the lower limit refuses it with
  // the same message as the upper one.
  MatrixPtr too_low = make(1, 1, {1e-17});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TSIG_creer_filtre_1er_ordre(too_low.get(), tech), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("(Fc > 2.0/Tech)"), std::string::npos);

  // Comparisons with NaN are false, so a test for "too large or too small" alone would let it
  // through. Creation has to refuse it all the same. The capture only keeps the output quiet here;
  // its text is not checked.
  MatrixPtr nan = make(1, 1, {NAN});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TSIG_creer_filtre_1er_ordre(nan.get(), tech), nullptr);
  ::testing::internal::GetCapturedStderr();
}

TEST(LowPass, PeriodBelowEpsilonIsRefusedWithMessage) {
  MatrixPtr fc = make(1, 1, {1.0});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TSIG_creer_filtre_1er_ordre(fc.get(), 1e-17), nullptr);
  std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message.rfind("TSIG_creer_filtre_1er_ordre :Tech < DBL_EPSILON : ", 0), 0u) << message;
  // Null and a 1 x 2 row are refused too: cut-offs come as a column, one row per channel.
  EXPECT_EQ(TSIG_creer_filtre_1er_ordre(nullptr, 0.001), nullptr);
  EXPECT_EQ(TSIG_creer_filtre_1er_ordre(make(1, 2, {1, 1}).get(), 0.001), nullptr);
}

TEST(LowPass, ChangingTheCutOffChecksIndexAndBounds) {
  MatrixPtr fc = make(2, 1, {1.0, 1.0});
  FilterPtr f(TSIG_creer_filtre_1er_ordre(fc.get(), 0.01));
  // Only channel 1 moves to 0.5 Hz, where tau = 1 / pi. Channel 0 must keep the 1 / (2 pi) of its
  // 1 Hz.
  EXPECT_EQ(TSIG_modifier_fc_filtre_1er_ordre(f.get(), 1, 0.5), 0);
  EXPECT_NEAR(f->tau[1], 1.0 / std::numbers::pi, 1e-15);
  EXPECT_NEAR(f->tau[0], 1.0 / (2.0 * std::numbers::pi), 1e-15);
  EXPECT_EQ(TSIG_modifier_fc_filtre_1er_ordre(f.get(), 2, 0.5), -1);
  // 0xFFFFFFFF is what -1 becomes as an unsigned 32-bit index, so a negative index from a caller
  // is refused like any other index past the end.
  EXPECT_EQ(TSIG_modifier_fc_filtre_1er_ordre(f.get(), 0xFFFFFFFFu, 0.5), -1);
  // With a 0.01 s period the limit is 2 / 0.01 = 200 Hz: 200.1 is refused, 200.0 accepted, the
  // same inclusive bound as at creation.
  EXPECT_EQ(TSIG_modifier_fc_filtre_1er_ordre(f.get(), 0, 200.1), -1);
  EXPECT_EQ(TSIG_modifier_fc_filtre_1er_ordre(f.get(), 0, 200.0), 0);
  EXPECT_EQ(TSIG_modifier_fc_filtre_1er_ordre(f.get(), 0, 0.0), -1);
  EXPECT_EQ(TSIG_modifier_fc_filtre_1er_ordre(nullptr, 0, 1.0), -1);
}

TEST(LowPass, MisshapenMatricesAreRefused) {
  MatrixPtr fc = make(2, 1, {1.0, 1.0});
  FilterPtr f(TSIG_creer_filtre_1er_ordre(fc.get(), 0.01));
  MatrixPtr three(mat_create(3, 1));
  MatrixPtr two(mat_create(2, 1));
  // Each call has just one wrong argument, so the input check and the output check are exercised
  // separately.
  EXPECT_EQ(TSIG_filtrer_1er_ordre(f.get(), three.get(), two.get()), -1);
  EXPECT_EQ(TSIG_filtrer_1er_ordre(f.get(), two.get(), three.get()), -1);
  EXPECT_EQ(TSIG_init_filtre_1er_ordre(f.get(), three.get()), -1);
  EXPECT_EQ(TSIG_filtrer_1er_ordre(f.get(), two.get(), nullptr), -1);
}

TEST(LowPass, FiltersOnManyThreadsShareTheLockSafely) {
  std::vector<std::thread> threads;
  // One int per thread: each thread writes only its own element, which is free of data races.
  // vector<bool> would pack the flags into shared words and lose that.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. ok can be captured
    // by reference since the threads are joined before it goes out of scope.
    threads.emplace_back([t, &ok] {
      MatrixPtr fc = make(1, 1, {1.0 + t});
      FilterPtr f(TSIG_creer_filtre_1er_ordre(fc.get(), 0.001));
      MatrixPtr value = make(1, 1, {static_cast<double>(t)});
      MatrixPtr out(mat_create(1, 1));
      TSIG_init_filtre_1er_ordre(f.get(), value.get());
      bool good = f != nullptr;
      for (int n = 0; n < 2000 && good; ++n) {
        TSIG_filtrer_1er_ordre(f.get(), value.get(), out.get());
        // Every thread has its own cut-off and its own value to hold, so state leaking from one
        // filter into another would show as a drift away from t.
        good = std::fabs(out->data[0] - t) < 1e-12;
      }
      ok[t] = good ? 1 : 0;
    });
  }
  // The joins make the writes to ok visible here, so the flags are read only afterwards. Checking
  // on the main thread lets the message name the thread.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << "thread " << t;
}

// ---- derivative ----

TEST(Derivative, RampOfSlopeOneSettlesAtOne) {
  const double tech = 0.001;
  MatrixPtr fc = make(1, 1, {20.0});
  DerivativePtr d(TSIG_creer_derivateur_avec_filtre_1er_ordre(fc.get(), tech));
  ASSERT_NE(d, nullptr);
  // k = 2 tau / T = 15.9 for 20 Hz at 1 ms. That gives b = 2000 / 16.9 = 118.2 and a = 14.9 / 16.9
  // = 0.882.
  const double k = 2.0 / (2.0 * std::numbers::pi * 20.0) / tech;
  EXPECT_NEAR(d->b[0], (2.0 / tech) / (k + 1.0), 1e-12);
  EXPECT_NEAR(d->a[0], (k - 1.0) / (k + 1.0), 1e-15);
  MatrixPtr in(mat_create(1, 1));
  MatrixPtr out(mat_create(1, 1));
  // On the ramp each input difference is T, so the output settles at b T / (1 - a). Both b T and 1
  // - a equal 2 / (k + 1), hence 1. After 2000 steps the start-up term a^n has vanished and only
  // rounding is left.
  for (int n = 1; n <= 2000; ++n) {
    in->data[0] = n * tech;
    ASSERT_EQ(TSIG_deriver(d.get(), in.get(), out.get()), 0);
  }
  EXPECT_NEAR(out->data[0], 1.0, 1e-9);
}

TEST(Derivative, InitialisedOnTheRampStartsSettled) {
  const double tech = 0.01;
  MatrixPtr fc = make(2, 1, {1.0, 1.0});
  DerivativePtr d(TSIG_creer_derivateur_avec_filtre_1er_ordre(fc.get(), tech));
  MatrixPtr previous_in = make(2, 1, {0.0, 5.0});
  MatrixPtr previous_out = make(2, 1, {2.0, 0.0});
  ASSERT_EQ(TSIG_init_derivateur(d.get(), previous_in.get(), previous_out.get()), 0);
  // Channel 0 steps by 0.02 from a previous input of 0: with a = 0.939 and b = 6.09 the output is
  // 0.939 * 2 + 6.09 * 0.02 = 2. Channel 1 stays at 5 and must give 0; without its stored previous
  // input it would jump to about 30.
  MatrixPtr in = make(2, 1, {2.0 * tech, 5.0});
  MatrixPtr out(mat_create(2, 1));
  TSIG_deriver(d.get(), in.get(), out.get());
  EXPECT_NEAR(out->data[0], 2.0, 1e-12);  // slope 2 on a filter already at 2
  EXPECT_NEAR(out->data[1], 0.0, 1e-12);
  EXPECT_EQ(TSIG_modifier_fc_derivateur(d.get(), 2, 1.0), -1);
  EXPECT_EQ(TSIG_modifier_fc_derivateur(d.get(), 1, 200.0), 0);
  EXPECT_EQ(TSIG_modifier_fc_derivateur(d.get(), 1, 200.5), -1);
}

TEST(Derivative, CreationChecksPrintTheirMessages) {
  EXPECT_EQ(TSIG_creer_derivateur_avec_filtre_1er_ordre(make(1, 1, {1.0}).get(), 0.0), nullptr);
  MatrixPtr fc = make(1, 1, {300.0});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TSIG_creer_derivateur_avec_filtre_1er_ordre(fc.get(), 0.01), nullptr);
  // Both captures end before the checks, so failure messages reach the console. The diagnostic is
  // split: the rejected values go to stdout, the broken rule to stderr.
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  TSIG_creer_derivateur_avec_filtre_1er_ordre :FC =300 Tech =0.01 \n");
  EXPECT_EQ(err.rfind("  TSIG_creer_derivateur_avec_filtre_1er_ordre : Fc > 2.0/Tech || Fc  < DBL_EPSILON: ", 0), 0u)
      << err;
}

// ---- bounded integrator ----

TEST(BoundedIntegrator, StartsInTheMiddleAndIntegratesTrapezoids) {
  MatrixPtr lower = make(2, 1, {0.0, -10.0});
  MatrixPtr upper = make(2, 1, {1.0, 10.0});
  IntegratorPtr integrator(TSIG_creer_integrateur_borne(lower.get(), upper.get(), 0.5));
  ASSERT_NE(integrator, nullptr);
  // The state starts midway between the bounds: (0 + 1) / 2 = 0.5 and (-10 + 10) / 2 = 0.
  EXPECT_EQ(integrator->state[0], 0.5);
  EXPECT_EQ(integrator->state[1], 0.0);
  MatrixPtr in = make(2, 1, {0.2, 2.0});
  MatrixPtr out(mat_create(2, 1));
  ASSERT_EQ(TSIG_integrer_borne(integrator.get(), in.get(), out.get()), 0);
  // The first trapezoid averages the input with a previous input of 0: (0 + 0.2) / 2 * 0.5 = 0.05
  // on top of 0.5.
  EXPECT_DOUBLE_EQ(out->data[0], 0.5 + 0.1 * 0.5);
  EXPECT_DOUBLE_EQ(out->data[1], 0.5);
  TSIG_integrer_borne(integrator.get(), in.get(), out.get());
  EXPECT_DOUBLE_EQ(out->data[1], 0.5 + 2.0 * 0.5);  // (2 + 2) / 2 * 0.5
  EXPECT_EQ(in->data[1], 2.0);                      // not limited, not changed
}

TEST(BoundedIntegrator, HittingTheBoundsLimitsTheInput) {
  MatrixPtr lower = make(1, 1, {0.0});
  MatrixPtr upper = make(1, 1, {1.0});
  IntegratorPtr integrator(TSIG_creer_integrateur_borne(lower.get(), upper.get(), 1.0));
  MatrixPtr in = make(1, 1, {10.0});
  MatrixPtr out(mat_create(1, 1));
  TSIG_integrer_borne(integrator.get(), in.get(), out.get());
  // e = 0.5 + 5 > 1: the input becomes (1 - 0.5) * 2 - 0 = 1, the state 1.
  EXPECT_EQ(out->data[0], 1.0);
  // The input matrix is written as well as read: the caller gets back the input that lands exactly
  // on the bound. Here (1 + 0) / 2 added to 0.5 gives 1.
  EXPECT_EQ(in->data[0], 1.0);
  // The limited input goes into the history, not the 10 that was asked for. The next trapezoid
  // therefore starts from 1.
  EXPECT_EQ(integrator->previous_input[0], 1.0);
  in->data[0] = -10.0;
  TSIG_integrer_borne(integrator.get(), in.get(), out.get());
  // e = 1 + (-10 + 1) / 2 < 0: the input becomes min((0 - 1) * 2 - 1, 0) = -3.
  EXPECT_EQ(out->data[0], 0.0);
  EXPECT_EQ(in->data[0], -3.0);
  // Above the bound already with x_p large: the limited input is not negative.
  MatrixPtr start = make(1, 1, {0.9});
  // Initialising sets the state and clears the previous input, so the -3 from the last step does
  // not enter the next trapezoid.
  TSIG_init_integrateur_borne(integrator.get(), start.get());
  EXPECT_EQ(integrator->previous_input[0], 0.0);
  in->data[0] = 5.0;
  TSIG_integrer_borne(integrator.get(), in.get(), out.get());
  EXPECT_EQ(out->data[0], 1.0);
  // (1 - 0.9) * 2 - 0 = 0.2. The comparison has a tolerance because 0.9 has no exact binary form.
  EXPECT_NEAR(in->data[0], 0.2, 1e-15);
}

TEST(BoundedIntegrator, CreationAndBoundChangesAreChecked) {
  // Channel 1 has its lower bound 2 above its upper bound 1, which refuses the whole integrator.
  MatrixPtr lower = make(2, 1, {0.0, 2.0});
  MatrixPtr upper = make(2, 1, {1.0, 1.0});
  EXPECT_EQ(TSIG_creer_integrateur_borne(lower.get(), upper.get(), 0.1), nullptr);
  // With the bounds now in order, the next two refusals come from the zero period alone and from
  // the mismatched shape alone.
  upper->data[1] = 3.0;
  EXPECT_EQ(TSIG_creer_integrateur_borne(lower.get(), upper.get(), 0.0), nullptr);
  EXPECT_EQ(TSIG_creer_integrateur_borne(lower.get(), make(3, 1).get(), 0.1), nullptr);
  IntegratorPtr integrator(TSIG_creer_integrateur_borne(lower.get(), upper.get(), 0.1));
  ASSERT_NE(integrator, nullptr);
  // Refused for an index past the last channel, then for a lower bound above the upper one. Only
  // the third call changes the bounds.
  EXPECT_EQ(TSIG_modifier_bornes(integrator.get(), 2, 0.0, 1.0), -1);
  EXPECT_EQ(TSIG_modifier_bornes(integrator.get(), 1, 1.0, 0.0), -1);
  EXPECT_EQ(TSIG_modifier_bornes(integrator.get(), 1, -1.0, 0.0), 0);
  EXPECT_EQ(integrator->lower[1], -1.0);
  MatrixPtr wrong(mat_create(1, 1));
  EXPECT_EQ(TSIG_integrer_borne(integrator.get(), wrong.get(), wrong.get()), -1);
  EXPECT_EQ(TSIG_init_integrateur_borne(integrator.get(), wrong.get()), -1);
}

// ---- clamp ----

TEST(Saturation, ClampsEachChannel) {
  // One channel lies below its range, one inside and one above, each with its own bounds.
  MatrixPtr x = make(3, 1, {-5, 0.5, 7});
  MatrixPtr lower = make(3, 1, {-1, 0, 0});
  MatrixPtr upper = make(3, 1, {1, 1, 6});
  MatrixPtr out(mat_create(3, 1));
  ASSERT_EQ(TSIG_saturer(x.get(), out.get(), lower.get(), upper.get()), 0);
  EXPECT_EQ(out->data[0], -1.0);
  EXPECT_EQ(out->data[1], 0.5);
  EXPECT_EQ(out->data[2], 6.0);
  EXPECT_EQ(TSIG_saturer(x.get(), out.get(), lower.get(), make(2, 1).get()), -1);
}

}  // namespace
}  // namespace sarvon
