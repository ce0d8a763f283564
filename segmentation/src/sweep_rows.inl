// The row operations of sweep_rows.h written once over a vector type. Included by one
// translation unit per instruction set, inside an anonymous namespace, after it has
// defined its vector type (see sweep_rows_sse2.cpp for the operations a type provides).
// Nothing here may have external linkage: the units are built for different processors.

constexpr float kMinusInfinity = -__builtin_inff();

// The voxel rule once the best candidate is known: the new value, whether the change
// counts, and the new label; `below` tells the lanes not capped by their own density.
inline void settle(V::F density, V::F own, V::I ownLabel, V::F best, V::I bestLabel, V::F& value, V::F& counted,
                   V::I& label, V::F& below) {
  below = V::greater(density, best);
  value = V::select(below, best, density);
  counted = V::greater(V::absoluteDifference(value, own), V::set(kChangeTolerance));
  label = V::selectLabel(V::either(below, counted), bestLabel, ownLabel);
}

// Updates one chunk of W voxels at x0 and returns the lanes whose bits changed. `carry`
// holds (in every lane) the voxel just updated before this chunk in sweep order.
template <bool Forward, bool Labels>
inline int chunk(const RowJob& job, const float* density, float* map, int* labels, long x0, V::F& carry,
                 V::I& carryLabel, long long& counted) {
  using F = V::F;
  using I = V::I;
  if (job.prefetch != 0) {
    // Far enough ahead in the sweep's direction to be loaded in time; an address past the
    // volume's ends is harmless to a prefetch.
    const std::ptrdiff_t ahead = (Forward ? job.prefetch : -job.prefetch) * static_cast<std::ptrdiff_t>(sizeof(float));
    auto at = [ahead](const void* p) {
      return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + ahead);
    };
    __builtin_prefetch(at(map), 0, 2);
    __builtin_prefetch(at(density), 0, 2);
    if constexpr (Labels) __builtin_prefetch(at(labels), 0, 2);
  }
  const F own = V::load(map);
  const F d = V::load(density);
  const I ownLabel = Labels ? V::loadLabel(labels) : V::zeroLabel();

  // The neighbour rows' triples in candidate order.
  F group = V::load(job.tripleValues[0] + x0);
  I groupLabel = Labels ? V::loadLabel(job.tripleLabels[0] + x0) : V::zeroLabel();
  for (int k = 1; k < 4; ++k) {
    const F next = V::load(job.tripleValues[k] + x0);
    const F later = V::greater(next, group);
    group = V::select(later, next, group);
    if constexpr (Labels) groupLabel = V::selectLabel(later, V::loadLabel(job.tripleLabels[k] + x0), groupLabel);
  }
  const F ownLoses = V::greater(group, own);
  const F candidate = V::select(ownLoses, group, own);
  const I candidateLabel = Labels ? V::selectLabel(ownLoses, groupLabel, ownLabel) : V::zeroLabel();

  // First as if the sequential neighbour won nowhere; where it does win, repeat with
  // the values found so far until they settle. Each pass fixes at least one more lane.
  F value, countedMask, below;
  I label;
  settle(d, own, ownLabel, candidate, candidateLabel, value, countedMask, label, below);
  auto neighbourWins = [&](F previous) {
    // Forward the neighbour is the last candidate; backward it comes right after the
    // voxel's own value, so it beats the rest unless one of them is strictly greater.
    if constexpr (Forward) return V::greater(previous, candidate);
    else return V::andNot(V::greater(group, previous), V::greater(previous, own));
  };
  F previous = Forward ? V::shiftUp(value, carry) : V::shiftDown(value, carry);
  F wins = neighbourWins(previous);
  // A neighbour that wins is at least the candidate: a lane capped by its density below
  // the candidate, whose change does not count, ends the same either way.
  if (V::any(V::both(wins, V::either(below, countedMask)))) {
    for (;;) {
      const I previousLabel =
          Labels ? (Forward ? V::shiftUpLabel(label, carryLabel) : V::shiftDownLabel(label, carryLabel))
                 : V::zeroLabel();
      const F best = V::select(wins, previous, candidate);
      const I bestLabel = Labels ? V::selectLabel(wins, previousLabel, candidateLabel) : V::zeroLabel();
      F nextValue, nextCounted, nextBelow;
      I nextLabel;
      settle(d, own, ownLabel, best, bestLabel, nextValue, nextCounted, nextLabel, nextBelow);
      const bool settled = V::differ(nextValue, value) == 0 && (!Labels || V::differLabel(nextLabel, label) == 0);
      value = nextValue;
      countedMask = nextCounted;
      label = nextLabel;
      if (settled) break;
      previous = Forward ? V::shiftUp(value, carry) : V::shiftDown(value, carry);
      wins = neighbourWins(previous);
    }
  }

  counted += V::count(countedMask);
  const int changed = V::differ(value, own) | (Labels ? V::differLabel(label, ownLabel) : 0);
  if (changed != 0) {
    V::store(map, value);
    if constexpr (Labels) V::storeLabel(labels, label);
  }
  V::store(job.newValues + x0, V::withoutNaN(value));
  if constexpr (Labels) V::storeLabel(job.newLabels + x0, label);
  carry = Forward ? V::broadcastLast(value) : V::broadcastFirst(value);
  if constexpr (Labels) carryLabel = Forward ? V::broadcastLastLabel(label) : V::broadcastFirstLabel(label);
  return changed;
}

// The last, partial chunk of a row, through a copy padded with voxels that never win
// and never change.
template <bool Forward, bool Labels>
inline int partialChunk(const RowJob& job, long x0, long lanes, V::F& carry, V::I& carryLabel, long long& counted) {
  alignas(64) float density[V::W], map[V::W];
  alignas(64) int labels[V::W];
  for (long i = 0; i < V::W; ++i) {
    density[i] = i < lanes ? job.density[x0 + i] : kMinusInfinity;
    map[i] = i < lanes ? job.map[x0 + i] : kMinusInfinity;
    labels[i] = (Labels && i < lanes) ? job.labels[x0 + i] : 0;
  }
  const int changed = chunk<Forward, Labels>(job, density, map, labels, x0, carry, carryLabel, counted);
  if (changed != 0) {
    for (long i = 0; i < lanes; ++i) {
      job.map[x0 + i] = map[i];
      if constexpr (Labels) job.labels[x0 + i] = labels[i];
    }
  }
  return changed;
}

template <bool Forward, bool Labels>
RowOutcome sweepRow(const RowJob& job) {
  constexpr long W = V::W;
  const long nx = job.nx, whole = nx / W * W;
  V::F carry = V::set(kMinusInfinity);
  V::I carryLabel = V::zeroLabel();
  long long counted = 0;
  int changed = 0;
  if constexpr (Forward) {
    for (long x0 = 0; x0 < whole; x0 += W)
      changed |= chunk<Forward, Labels>(job, job.density + x0, job.map + x0, job.labels + (Labels ? x0 : 0), x0, carry,
                                        carryLabel, counted);
    if (whole < nx) changed |= partialChunk<Forward, Labels>(job, whole, nx - whole, carry, carryLabel, counted);
  } else {
    if (whole < nx) changed |= partialChunk<Forward, Labels>(job, whole, nx - whole, carry, carryLabel, counted);
    for (long x0 = whole - W; x0 >= 0; x0 -= W)
      changed |= chunk<Forward, Labels>(job, job.density + x0, job.map + x0, job.labels + (Labels ? x0 : 0), x0, carry,
                                        carryLabel, counted);
  }
  return RowOutcome{counted, changed != 0};
}

void loadRow(const float* map, const int* labels, float* values, int* labelsOut, int nx) {
  constexpr int W = V::W;
  int x = 0;
  for (; x + W <= nx; x += W) {
    V::store(values + x, V::withoutNaN(V::load(map + x)));
    if (labels != nullptr) V::storeLabel(labelsOut + x, V::loadLabel(labels + x));
  }
  for (; x < nx; ++x) {
    values[x] = map[x] == map[x] ? map[x] : kMinusInfinity;
    if (labels != nullptr) labelsOut[x] = labels[x];
  }
  for (const int end = (nx + kRowAlign - 1) / kRowAlign * kRowAlign; x < end; ++x) {
    values[x] = kMinusInfinity;
    if (labels != nullptr) labelsOut[x] = 0;
  }
}

template <bool Labels>
void tripleRow(const float* values, const int* labels, float* tripleValues, int* tripleLabels, int nx) {
  constexpr int W = V::W;
  for (int x0 = 0; x0 < nx; x0 += W) {
    const auto left = V::load(values + x0 - 1), centre = V::load(values + x0), right = V::load(values + x0 + 1);
    const auto centreWins = V::greater(centre, left);
    const auto best = V::select(centreWins, centre, left);
    const auto rightWins = V::greater(right, best);
    V::store(tripleValues + x0, V::select(rightWins, right, best));
    if constexpr (Labels) {
      const auto label = V::selectLabel(centreWins, V::loadLabel(labels + x0), V::loadLabel(labels + x0 - 1));
      V::storeLabel(tripleLabels + x0, V::selectLabel(rightWins, V::loadLabel(labels + x0 + 1), label));
    }
  }
}

void triple(const float* values, const int* labels, float* tripleValues, int* tripleLabels, int nx) {
  if (labels != nullptr) tripleRow<true>(values, labels, tripleValues, tripleLabels, nx);
  else tripleRow<false>(values, labels, tripleValues, tripleLabels, nx);
}

constexpr RowKernels makeKernels(const char* name) {
  return RowKernels{name,
                    {{sweepRow<false, false>, sweepRow<false, true>}, {sweepRow<true, false>, sweepRow<true, true>}},
                    loadRow,
                    triple};
}
