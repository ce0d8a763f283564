// The sweeps of the seed competition and of the connectedness map, on several threads,
// with results identical to the voxel-by-voxel raster order.
#pragma once

#include <cstdio>
#include <memory>

#include "lumora/competition.h"
#include "sweep_rows.h"

namespace lumora::detail {

struct SweepSettings {
  unsigned threads = 0;                 // 0: sweepThreads(), fewer for a small volume
  const RowKernels* kernels = nullptr;  // null: the fastest this processor runs
};

// The row kernels this processor runs fastest.
const RowKernels& fastestRowKernels();

// Sweeps over one volume, held between sweeps so that a sweep can pass over the rows
// that cannot change (see sweeps.cpp). `labels` may be null: then only the map is swept.
// The arrays belong to the caller and must not change between sweeps.
class SweepEngine {
 public:
  SweepEngine(const float* density, float* map, int* labels, Extent extent, SweepSettings settings = {});
  ~SweepEngine();
  SweepEngine(const SweepEngine&) = delete;
  SweepEngine& operator=(const SweepEngine&) = delete;

  // One sweep, forward (raster order, the 13 earlier neighbours) or backward; returns
  // the number of counted changes.
  long long sweep(bool forward);

  unsigned threads() const;
  // Rows passed over in the sweeps so far.
  long long rowsPassed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Alternates forward and backward sweeps until a forward and a backward sweep in a row
// count nothing, printing the counters to `out` ("iteration %4d: \t", "fwd: %10d\t",
// "bwd: %10d\n"); with `newlineAtStop` a final forward count is followed by a newline.
// Returns the number of iterations.
int sweepUntilStable(const float* density, float* map, int* labels, Extent extent, std::FILE* out,
                     bool newlineAtStop, SweepSettings settings = {});

}  // namespace lumora::detail
