// The sweeps written voxel by voxel in raster order, as the library did before it ran
// them in rows on several threads: the oracle that the fast sweeps must match bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "lumora/competition.h"

namespace sequential {

// One sweep over the 13 neighbours before (forward) or after each voxel, in place.
// `labels` may be null: then only the map is swept.
inline int sweep(const float* density, float* map, int* labels, lumora::Extent extent, bool forward) {
  const auto nx = static_cast<std::ptrdiff_t>(extent.nx), ny = static_cast<std::ptrdiff_t>(extent.ny),
             nz = static_cast<std::ptrdiff_t>(extent.nz);
  int changes = 0;
  for (std::ptrdiff_t zi = 0; zi < nz; ++zi)
    for (std::ptrdiff_t yi = 0; yi < ny; ++yi)
      for (std::ptrdiff_t xi = 0; xi < nx; ++xi) {
        const std::ptrdiff_t x = forward ? xi : nx - 1 - xi, y = forward ? yi : ny - 1 - yi,
                             z = forward ? zi : nz - 1 - zi;
        const std::ptrdiff_t i = x + nx * (y + ny * z);
        const float old = map[i];
        float best = old;
        int bestLabel = labels != nullptr ? labels[i] : 0;
        // n = (dx + 1) + 3 (dy + 1) + 9 (dz + 1); forward 0 to 12, backward 14 to 26.
        for (int n = forward ? 0 : 14; n <= (forward ? 12 : 26); ++n) {
          const std::ptrdiff_t ux = x + n % 3 - 1, uy = y + (n / 3) % 3 - 1, uz = z + n / 9 - 1;
          if (ux < 0 || uy < 0 || uz < 0 || ux >= nx || uy >= ny || uz >= nz) continue;
          const std::ptrdiff_t j = ux + nx * (uy + ny * uz);
          if (map[j] > best) {
            best = map[j];
            if (labels != nullptr) bestLabel = labels[j];
          }
        }
        const float d = density[i];
        if (d > best) {
          map[i] = best;
          if (labels != nullptr) labels[i] = bestLabel;
          if (std::fabs(best - old) > lumora::kChangeTolerance) ++changes;
        } else {
          map[i] = d;
          if (std::fabs(d - old) > lumora::kChangeTolerance) {
            ++changes;
            if (labels != nullptr) labels[i] = bestLabel;
          }
        }
      }
  return changes;
}

// The competition loop and its printout; `newlineAtStop` as for the connectedness map.
inline int untilStable(const float* density, float* map, int* labels, lumora::Extent extent, std::FILE* out,
                       bool newlineAtStop) {
  int forward = 1, backward = 1, iteration = 0;
  while (forward != 0 || backward != 0) {
    ++iteration;
    std::fprintf(out, "iteration %4d: \t", iteration);
    forward = sweep(density, map, labels, extent, true);
    std::fprintf(out, "fwd: %10d\t", forward);
    if (forward == 0 && backward == 0) {
      if (newlineAtStop) std::fprintf(out, "\n");
      break;
    }
    backward = sweep(density, map, labels, extent, false);
    std::fprintf(out, "bwd: %10d\n", backward);
  }
  return iteration;
}

}  // namespace sequential
