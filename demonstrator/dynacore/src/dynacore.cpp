// The one export of the library.
#include "dynacore/dynacore.h"

#include "driver.h"

// Both strings arrive by value and are moved on. The braces fill RunParameters by position, so
// this order must match its field order.
int run_simulation(std::string input, std::string basename, int dim, int N, int num_nn, float temperature, float k,
                   float box, float timestep, int Noffset, int Nsim, int Nout, int Nadjust, int gpuDevNo) {
  return dynacore::run(dynacore::RunParameters{std::move(input), std::move(basename), dim, N, num_nn, temperature, k,
                                               box, timestep, Noffset, Nsim, Nout, Nadjust, gpuDevNo});
}
