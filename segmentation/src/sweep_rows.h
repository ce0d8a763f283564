// Row operations of the seed-competition sweeps, shared by the kernel sets.
//
// A voxel's candidates are examined in a fixed order and a later one replaces the best
// so far only when strictly greater: a first maximum. Without NaN that is associative,
// so the three candidates of each neighbour row (x-1, x, x+1) are folded once per row
// into a "triple" row, and a voxel folds its own value with the triples of its
// neighbour rows, in the order of the candidates. NaN and -inf never replace anything,
// so triples hold NaN as -inf and stay associative. Selections follow compare results
// (never max instructions), so of equal values, 0.0 and -0.0 among them, the earlier
// stays. Only the neighbour just updated in the same row (x-1 forward, x+1 backward) is
// taken in sequence: a chunk of voxels first assumes that it wins nowhere, and where it
// does, the chunk is repeated until it settles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora::detail {

// Row buffers hold nx voxels rounded up to a multiple of kRowAlign, the voxels past nx
// at -inf, between two pads of kRowPad voxels at -inf (labels 0).
inline constexpr int kRowAlign = 16;
inline constexpr int kRowPad = 16;

// One row update. `map` and `labels` (null without labels) are the row in the volume,
// updated in place. `triples` are the neighbour triple rows in the sweep's candidate
// order (a missing row is a row of -inf). `newValues` and `newLabels` receive the row's
// new values with NaN as -inf, for the triple of this row.
struct RowJob {
  const float* density = nullptr;
  float* map = nullptr;
  int* labels = nullptr;
  const float* tripleValues[4] = {};
  const int* tripleLabels[4] = {};
  float* newValues = nullptr;
  int* newLabels = nullptr;
  int nx = 0;
  long prefetch = 0;  // voxels ahead in sweep order to ask the caches for, 0 none
};

struct RowOutcome {
  long long counted = 0;  // changes beyond the tolerance
  bool changed = false;   // any value or label bit changed
};

using RowFunction = RowOutcome (*)(const RowJob&);
// Copies a finished row of the volume (labels may be null) into row buffers, NaN as -inf.
using LoadFunction = void (*)(const float* map, const int* labels, float* values, int* labelsOut, int nx);
// The triple row of a row buffer (labels may be null).
using TripleFunction = void (*)(const float* values, const int* labels, float* tripleValues, int* tripleLabels, int nx);

struct RowKernels {
  const char* name;
  RowFunction row[2][2];  // [forward][with labels]
  LoadFunction load;
  TripleFunction triple;
};

// SSE2, for every x86-64 processor.
extern const RowKernels kPortableRowKernels;
// AVX2: only for a processor that has it (__builtin_cpu_supports("avx2")).
extern const RowKernels kAvx2RowKernels;

}  // namespace lumora::detail
