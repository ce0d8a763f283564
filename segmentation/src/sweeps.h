// The sweeps of the seed competition and of the connectedness map, on several threads,
// with results identical to the voxel-by-voxel raster order.
//
// Threads: the caller's, which runs the sweeps itself when there is one thread and
// otherwise waits for them, and an engine's workers, started when the engine is made
// (each kept on one processor until one of them waits so long that another program must
// hold its processor) and joined when it goes. In a sweep each worker takes the next
// group of planes and writes only the map and label rows of its planes, their change
// flags and its own workspace; it reads rows of the plane before its group once their
// owner has published them through that group's row count (release on publish, acquire
// on wait). Nothing is shared between engines.
//
// Locks: one, the pool's mutex, held only to start a sweep and to count the workers
// that have finished it, never across the sweep itself or a wait for rows.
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
int sweepUntilStable(const float* density, float* map, int* labels, Extent extent, std::FILE* out, bool newlineAtStop,
                     SweepSettings settings = {});

}  // namespace lumora::detail
