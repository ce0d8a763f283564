/*
 * Filters sampled signals one channel at a time, with coefficients worked out in advance and a
 * short recurrence left for each step. Creation checks the period and the cut-offs or bounds,
 * allocates a zeroed record and fills it; a step combines the new sample with the values kept from
 * the last call and stores the new ones. Steps must therefore come in time order, once per period,
 * with one filter per set of signals. Creation and destruction do not hold the shared lock, so the
 * caller must make sure that no thread still uses a filter being destroyed.
 */
#include "math/signal.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <numbers>

namespace sarvon {
namespace {

// The one lock of every filter, made on first use and never released.
std::mutex& filters_lock() {
  static std::mutex lock;
  return lock;
}

bool column_of(const Matrix* v, uint32_t n) {
  return v != nullptr && v->data != nullptr && v->rows == n && v->columns == 1;
}

bool column(const Matrix* v) { return v != nullptr && v->data != nullptr && v->columns == 1 && v->rows > 0; }

// Both comparisons are false for NaN, so a NaN cut-off is refused. With tech = 0.001 the upper
// limit is 2000 Hz, where k is 1 / (2 pi), about 0.159.
bool cutoff_allowed(double fc, double tech) { return fc >= kTsigEpsilon && fc <= 2.0 / tech; }

// k = 2 tau / Tech with tau = 1 / (2 pi Fc).
double time_constant(double fc) { return 1.0 / (2.0 * std::numbers::pi * fc); }

// tau must be stored before k is computed, and b before a, since each feeds the next. Example: k =
// 3 gives b = 0.25 and a = 0.5, and a constant input of 1 holds the output at 2 * 0.25 + 0.5 * 1 =
// 1.
void set_low_pass(TsigFilter* f, uint32_t i, double fc) {
  f->tau[i] = time_constant(fc);
  const double k = 2.0 * f->tau[i] / f->tech;
  f->b[i] = 1.0 / (k + 1.0);
  f->a[i] = (k - 1.0) * f->b[i];
}

// Same a as the low-pass, but b carries 2 / tech so that a difference of samples becomes a rate.
// With tech = 0.001 and k = 3, b is 500 and a is 0.5.
void set_derivative(TsigDerivativeFilter* f, uint32_t i, double fc) {
  f->tau[i] = time_constant(fc);
  const double k = 2.0 * f->tau[i] / f->tech;
  f->b[i] = (2.0 / f->tech) / (k + 1.0);
  f->a[i] = (k - 1.0) / (k + 1.0);
}

// The trailing parentheses zero the array, which gives a new filter a history of zeros.
double* new_array(uint32_t n) { return new (std::nothrow) double[n](); }

// Accepts null and half-built records, because delete[] on a null array does nothing;
// allocate_filter relies on this when an allocation fails.
template <typename Filter>
void free_filter(Filter* f) {
  if (f == nullptr) return;
  delete[] f->tau;
  delete[] f->b;
  delete[] f->a;
  delete[] f->previous_input;
  delete[] f->previous_output;
  delete f;
}

// The record and its five arrays, or null.
template <typename Filter>
Filter* allocate_filter(uint32_t n, double tech) {
  auto* f = new (std::nothrow) Filter();
  if (f == nullptr) return nullptr;
  f->n = n;
  f->tech = tech;
  f->tau = new_array(n);
  f->b = new_array(n);
  f->a = new_array(n);
  f->previous_input = new_array(n);
  f->previous_output = new_array(n);
  if (f->tau == nullptr || f->b == nullptr || f->a == nullptr || f->previous_input == nullptr ||
      f->previous_output == nullptr) {
    free_filter(f);
    return nullptr;
  }
  return f;
}

}  // namespace

// ---- first-order low-pass filter ----

TsigFilter* TSIG_creer_filtre_1er_ordre(const Matrix* fc, double tech) {
  // The negated comparison also refuses a NaN period.
  if (!(tech >= kTsigEpsilon)) {
    std::perror("TSIG_creer_filtre_1er_ordre :Tech < DBL_EPSILON ");
    return nullptr;
  }
  if (!column(fc)) return nullptr;
  // All cut-offs are checked before anything is allocated, so one bad channel refuses the whole
  // filter with nothing to undo.
  for (uint32_t i = 0; i < fc->rows; ++i) {
    if (!cutoff_allowed(fc->data[i], tech)) {
      std::perror("TSIG_creer_filtre_1er_ordre : (Fc > 2.0/Tech) ||(Fc < DBL_EPSILON ");
      return nullptr;
    }
  }
  // Only makes sure the lock exists; nothing is held, as no other thread knows the new filter yet.
  filters_lock();
  auto* f = allocate_filter<TsigFilter>(fc->rows, tech);
  if (f == nullptr) {
    std::perror("TSIG_creer_filtre_1er_ordre : Probl\xe8me d'allocation m\xe9moire \n");
    return nullptr;
  }
  for (uint32_t i = 0; i < f->n; ++i) set_low_pass(f, i, fc->data[i]);
  return f;
}

double TSIG_periode_filtre(const TsigFilter* filter) { return filter != nullptr ? filter->tech : 0.0; }

// Puts each channel at rest on its value v: if the next input is v again, the step gives 2 v b + a
// v = v, with no start-up transient.
int TSIG_init_filtre_1er_ordre(TsigFilter* filter, const Matrix* values) {
  if (filter == nullptr || !column_of(values, filter->n)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  for (uint32_t i = 0; i < filter->n; ++i) {
    filter->previous_input[i] = values->data[i];
    filter->previous_output[i] = values->data[i];
  }
  return 0;
}

// The channel keeps its previous input and output, so filtering goes on from its present state.
// The lock keeps a running step from pairing the new b with the old a.
int TSIG_modifier_fc_filtre_1er_ordre(TsigFilter* filter, uint32_t index, double fc) {
  if (filter == nullptr || index >= filter->n || !cutoff_allowed(fc, filter->tech)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  set_low_pass(filter, index, fc);
  return 0;
}

// With b = 0.25 and a = 0.5, an input that jumps from 0 to 1 gives 0.25, 0.625, 0.8125 and so on
// towards 1. x is read before the output is written, so input and output may be the same matrix.
int TSIG_filtrer_1er_ordre(TsigFilter* filter, const Matrix* input, Matrix* output) {
  if (filter == nullptr || !column_of(input, filter->n) || !column_of(output, filter->n)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  for (uint32_t i = 0; i < filter->n; ++i) {
    const double x = input->data[i];
    const double y = (x + filter->previous_input[i]) * filter->b[i] + filter->a[i] * filter->previous_output[i];
    filter->previous_input[i] = x;
    filter->previous_output[i] = y;
    output->data[i] = y;
  }
  return 0;
}

void TSIG_detruire_filtre_1er_ordre(TsigFilter* filter) { free_filter(filter); }

// ---- derivative with first-order filter ----

TsigDerivativeFilter* TSIG_creer_derivateur_avec_filtre_1er_ordre(const Matrix* fc, double tech) {
  // The period is tested first because cutoff_allowed divides by it.
  if (!(tech >= kTsigEpsilon) || !column(fc)) return nullptr;
  for (uint32_t i = 0; i < fc->rows; ++i) {
    if (!cutoff_allowed(fc->data[i], tech)) {
      std::printf("  TSIG_creer_derivateur_avec_filtre_1er_ordre :FC =%g Tech =%g \n", fc->data[i], tech);
      std::fflush(stdout);
      std::perror("  TSIG_creer_derivateur_avec_filtre_1er_ordre : Fc > 2.0/Tech || Fc  < DBL_EPSILON");
      return nullptr;
    }
  }
  filters_lock();
  auto* f = allocate_filter<TsigDerivativeFilter>(fc->rows, tech);
  if (f == nullptr) return nullptr;
  for (uint32_t i = 0; i < f->n; ++i) set_derivative(f, i, fc->data[i]);
  return f;
}

// The two histories are set apart because a derivative at rest has input v but output 0; passing v
// for both would make the next output a v instead of 0.
int TSIG_init_derivateur(TsigDerivativeFilter* filter, const Matrix* previous_inputs, const Matrix* previous_outputs) {
  if (filter == nullptr || !column_of(previous_inputs, filter->n) || !column_of(previous_outputs, filter->n)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  for (uint32_t i = 0; i < filter->n; ++i) {
    filter->previous_input[i] = previous_inputs->data[i];
    filter->previous_output[i] = previous_outputs->data[i];
  }
  return 0;
}

int TSIG_modifier_fc_derivateur(TsigDerivativeFilter* filter, uint32_t index, double fc) {
  if (filter == nullptr || index >= filter->n || !cutoff_allowed(fc, filter->tech)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  set_derivative(filter, index, fc);
  return 0;
}

// With tech = 0.001, b = 500 and a = 0.5, the samples 0.001, 0.002, 0.003 after a zero history
// give 0.5, 0.75, 0.875, closing in on the slope 1.
int TSIG_deriver(TsigDerivativeFilter* filter, const Matrix* input, Matrix* output) {
  if (filter == nullptr || !column_of(input, filter->n) || !column_of(output, filter->n)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  for (uint32_t i = 0; i < filter->n; ++i) {
    const double x = input->data[i];
    const double y = (x - filter->previous_input[i]) * filter->b[i] + filter->a[i] * filter->previous_output[i];
    filter->previous_input[i] = x;
    filter->previous_output[i] = y;
    output->data[i] = y;
  }
  return 0;
}

void TSIG_detruire_derivateur(TsigDerivativeFilter* filter) { free_filter(filter); }

// ---- bounded integrator ----

TsigBoundedIntegrator* TSIG_creer_integrateur_borne(const Matrix* lower, const Matrix* upper, double tech) {
  if (!(tech >= kTsigEpsilon) || !column(lower) || !column_of(upper, lower->rows)) return nullptr;
  // Equal bounds are accepted and pin the state; the negated test refuses NaN.
  for (uint32_t i = 0; i < lower->rows; ++i)
    if (!(lower->data[i] <= upper->data[i])) return nullptr;
  filters_lock();
  auto* f = new (std::nothrow) TsigBoundedIntegrator();
  if (f == nullptr) return nullptr;
  f->n = lower->rows;
  f->tech = tech;
  f->lower = new_array(f->n);
  f->upper = new_array(f->n);
  f->previous_input = new_array(f->n);
  f->state = new_array(f->n);
  if (f->lower == nullptr || f->upper == nullptr || f->previous_input == nullptr || f->state == nullptr) {
    TSIG_detruire_integrateur_borne(f);
    return nullptr;
  }
  for (uint32_t i = 0; i < f->n; ++i) {
    f->lower[i] = lower->data[i];
    f->upper[i] = upper->data[i];
    f->previous_input[i] = 0.0;
    f->state[i] = (lower->data[i] + upper->data[i]) / 2.0;
  }
  return f;
}

// The values are not compared with the bounds here; the next step brings the state back inside
// them.
int TSIG_init_integrateur_borne(TsigBoundedIntegrator* integrator, const Matrix* values) {
  if (integrator == nullptr || !column_of(values, integrator->n)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  for (uint32_t i = 0; i < integrator->n; ++i) {
    integrator->previous_input[i] = 0.0;
    integrator->state[i] = values->data[i];
  }
  return 0;
}

// The state is left alone even if the new bounds exclude it, until the next step limits it.
int TSIG_modifier_bornes(TsigBoundedIntegrator* integrator, uint32_t index, double lower, double upper) {
  if (integrator == nullptr || index >= integrator->n || !(lower <= upper)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  integrator->lower[index] = lower;
  integrator->upper[index] = upper;
  return 0;
}

int TSIG_integrer_borne(TsigBoundedIntegrator* integrator, Matrix* input, Matrix* output) {
  if (integrator == nullptr || !column_of(input, integrator->n) || !column_of(output, integrator->n)) return -1;
  std::lock_guard<std::mutex> hold(filters_lock());
  const double tech = integrator->tech;
  for (uint32_t i = 0; i < integrator->n; ++i) {
    const double s = integrator->state[i];
    const double x = input->data[i];
    const double x_p = integrator->previous_input[i];
    const double lower = integrator->lower[i];
    const double upper = integrator->upper[i];
    const double e = s + (x + x_p) / 2.0 * tech;
    if (e > upper) {
      // Solves the trapezoid for the input that lands exactly on the bound. With tech = 0.1, s =
      // 0.95, upper = 1, x_p = 0 and x = 2, e is 1.05 and the input becomes 0.05 * 2 / 0.1 - 0 =
      // 1. fmax keeps a large previous input from turning the limited input negative.
      input->data[i] = std::fmax((upper - s) * 2.0 / tech - x_p, 0.0);
      integrator->state[i] = upper;
    } else if (e < lower) {
      input->data[i] = std::fmin((lower - s) * 2.0 / tech - x_p, 0.0);
      integrator->state[i] = lower;
    } else {
      integrator->state[i] = e;
    }
    // The limited input, not the requested one, enters the next trapezoid. Input and output must
    // be separate matrices, or the state written next would replace the limited input.
    integrator->previous_input[i] = input->data[i];
    output->data[i] = integrator->state[i];
  }
  return 0;
}

void TSIG_detruire_integrateur_borne(TsigBoundedIntegrator* integrator) {
  if (integrator == nullptr) return;
  delete[] integrator->lower;
  delete[] integrator->upper;
  delete[] integrator->previous_input;
  delete[] integrator->state;
  delete integrator;
}

int TSIG_saturer(const Matrix* x, Matrix* output, const Matrix* lower, const Matrix* upper) {
  if (!column(x) || !column_of(output, x->rows) || !column_of(lower, x->rows) || !column_of(upper, x->rows)) return -1;
  for (uint32_t i = 0; i < x->rows; ++i) {
    const double v = x->data[i];
    // v is read first, so x and output may be the same matrix.
    output->data[i] = v < lower->data[i] ? lower->data[i] : (v > upper->data[i] ? upper->data[i] : v);
  }
  return 0;
}

}  // namespace sarvon
