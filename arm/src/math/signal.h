// Discrete-time filters over column matrices (element i is channel i): a
// first-order low-pass filter, a derivative with first-order filtering and a
// bounded integrator, plus a clamp.
//
// Every step, initialisation and parameter change of every filter runs under
// one library-wide lock. Steps and initialisations return 0, or -1 when a
// matrix is missing or is not n x 1 for the filter's n.
#pragma once

#include <cstdint>

#include "math/matrix.h"

namespace sarvon {

constexpr double kTsigEpsilon = 2.220446049250313e-16;  // DBL_EPSILON

struct TsigFilter {
  uint32_t n = 0;
  double tech = 0.0;  // sampling period, seconds
  double* tau = nullptr;
  double* b = nullptr;
  double* a = nullptr;
  double* previous_input = nullptr;
  double* previous_output = nullptr;

  TsigFilter() = default;
  TsigFilter(const TsigFilter&) = delete;
  TsigFilter& operator=(const TsigFilter&) = delete;
};

struct TsigDerivativeFilter {
  uint32_t n = 0;
  double tech = 0.0;
  double* tau = nullptr;
  double* b = nullptr;
  double* a = nullptr;
  double* previous_input = nullptr;
  double* previous_output = nullptr;

  TsigDerivativeFilter() = default;
  TsigDerivativeFilter(const TsigDerivativeFilter&) = delete;
  TsigDerivativeFilter& operator=(const TsigDerivativeFilter&) = delete;
};

struct TsigBoundedIntegrator {
  uint32_t n = 0;
  double tech = 0.0;
  double* lower = nullptr;
  double* upper = nullptr;
  double* previous_input = nullptr;
  double* state = nullptr;

  TsigBoundedIntegrator() = default;
  TsigBoundedIntegrator(const TsigBoundedIntegrator&) = delete;
  TsigBoundedIntegrator& operator=(const TsigBoundedIntegrator&) = delete;
};

// Low-pass 1/(1 + tau s) by the bilinear transform; fc (n x 1, Hz) each in
// [DBL_EPSILON, 2/tech]. Null (with a message on standard error) otherwise.
TsigFilter* TSIG_creer_filtre_1er_ordre(const Matrix* fc, double tech);
double TSIG_periode_filtre(const TsigFilter* filter);
// Previous input and output of each channel set to values_i.
int TSIG_init_filtre_1er_ordre(TsigFilter* filter, const Matrix* values);
// 0, or -1 for a bad index or fc outside [DBL_EPSILON, 2/tech].
int TSIG_modifier_fc_filtre_1er_ordre(TsigFilter* filter, uint32_t index, double fc);
int TSIG_filtrer_1er_ordre(TsigFilter* filter, const Matrix* input, Matrix* output);
void TSIG_detruire_filtre_1er_ordre(TsigFilter* filter);

// Derivative s/(1 + tau s) by the bilinear transform.
TsigDerivativeFilter* TSIG_creer_derivateur_avec_filtre_1er_ordre(const Matrix* fc, double tech);
int TSIG_init_derivateur(TsigDerivativeFilter* filter, const Matrix* previous_inputs, const Matrix* previous_outputs);
int TSIG_modifier_fc_derivateur(TsigDerivativeFilter* filter, uint32_t index, double fc);
int TSIG_deriver(TsigDerivativeFilter* filter, const Matrix* input, Matrix* output);
void TSIG_detruire_derivateur(TsigDerivativeFilter* filter);

// Trapezoidal integrator whose state stays within [lower_i, upper_i]; the
// state starts at the middle. Null when tech < DBL_EPSILON or a lower bound
// exceeds its upper bound.
TsigBoundedIntegrator* TSIG_creer_integrateur_borne(const Matrix* lower, const Matrix* upper, double tech);
// Previous input 0, state = values_i.
int TSIG_init_integrateur_borne(TsigBoundedIntegrator* integrator, const Matrix* values);
// 0, or -1 when upper < lower or the index is not below n.
int TSIG_modifier_bornes(TsigBoundedIntegrator* integrator, uint32_t index, double lower, double upper);
// The input is changed in place where a bound limited it; output = states.
int TSIG_integrer_borne(TsigBoundedIntegrator* integrator, Matrix* input, Matrix* output);
void TSIG_detruire_integrateur_borne(TsigBoundedIntegrator* integrator);

// output_i = x_i clamped to [lower_i, upper_i]; no lock.
int TSIG_saturer(const Matrix* x, Matrix* output, const Matrix* lower, const Matrix* upper);

}  // namespace sarvon
