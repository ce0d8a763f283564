// Sweeps in rows: a row needs the row before it in its plane and the three rows around
// it in the plane before, all as this sweep left them. Threads take groups of
// consecutive planes as they come free; inside a group the planes run two rows apart,
// and only the group's first plane waits, row by row, for the last plane of the group
// before.
//
// A sweep passes over a row that did not change in the sweep before, when none of its
// neighbour rows changed in the sweep before or earlier in this one: its inputs are then
// those of the last sweep in the same direction, whose result it already holds, and the
// update applied to its own result changes nothing.
#include "sweeps.h"

#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace lumora {
namespace detail {
namespace {

constexpr int kMaxPlanesPerGroup = 4;
constexpr int kTripleRowsPerPlane = 4;  // a triple row is read until three rows later
constexpr long kPrefetchVoxels = 1024;
constexpr long kVoxelsPerThread = 1L << 16;
constexpr unsigned kMaxThreads = 1024;
constexpr int kSpinsBeforeSleep = 1 << 12;
// A wait this long means that the thread before was not running.
constexpr auto kStall = std::chrono::milliseconds(2);

template <typename T>
struct AlignedDelete {
  void operator()(T* p) const { ::operator delete[](p, std::align_val_t(64)); }
};
template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedDelete<T>>;

template <typename T>
AlignedArray<T> alignedArray(std::size_t n, T fill) {
  T* p = static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t(64)));
  std::fill_n(p, n, fill);
  return AlignedArray<T>(p);
}

std::vector<int> allowedProcessors() {
  std::vector<int> processors;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &set)) processors.push_back(i);
  }
  return processors;
}

// Threads that run one job together and wait for the next; each stays on one
// processor when there are enough of them.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) : processors_(allowedProcessors()), controlWord_(_mm_getcsr()) {
    if (count > processors_.size()) processors_.clear();
    try {
      workers_.reserve(count);
      for (unsigned t = 0; t < count; ++t) workers_.emplace_back([this, t] { serve(t); });
    } catch (const std::exception&) {
      // Fewer threads than asked for: the sweeps run on those that started.
    }
  }

  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

  // Lets every worker run on any allowed processor from now on: a worker that shares its
  // processor with another program stalls every thread after it in the sweep.
  void releaseProcessors() {
    if (processors_.empty() || released_.exchange(true)) return;
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int processor : processors_) CPU_SET(processor, &all);
    for (auto& worker : workers_) pthread_setaffinity_np(worker.native_handle(), sizeof all, &all);
  }

  // Runs job(t) on every worker t and returns when all have finished.
  void run(const std::function<void(unsigned)>& job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      running_ = workers_.size();
      ++generation_;
    }
    start_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void serve(unsigned t) {
    if (!processors_.empty()) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(processors_[t % processors_.size()], &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    _mm_setcsr(controlWord_);  // the caller's rounding and denormal handling
    unsigned long seen = 0;
    for (;;) {
      const std::function<void(unsigned)>* job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        job = job_;
      }
      (*job)(t);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0) done_.notify_one();
    }
  }

  std::vector<int> processors_;
  unsigned controlWord_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  std::size_t running_ = 0;
  unsigned long generation_ = 0;
  bool stopping_ = false;
  std::atomic<bool> released_{false};
  std::vector<std::thread> workers_;
};

// Rows finished on the last plane of a group, in the sweep under way, and whether a
// thread sleeps waiting for more.
struct alignas(64) Progress {
  std::atomic<int> rows{0};
  std::atomic<int> sleepers{0};
};

void waitForRows(Progress& progress, int needed, WorkerPool* pool) {
  int seen = progress.rows.load(std::memory_order_acquire);
  for (int spins = 0; seen < needed && spins < kSpinsBeforeSleep; ++spins) {
    _mm_pause();
    seen = progress.rows.load(std::memory_order_acquire);
  }
  if (seen >= needed) return;
  const auto sleepStart = std::chrono::steady_clock::now();
  while (seen < needed) {
    // Announce the sleep before looking again, so that the publisher either sees it
    // or this look sees the new count.
    progress.sleepers.fetch_add(1, std::memory_order_seq_cst);
    seen = progress.rows.load(std::memory_order_seq_cst);
    if (seen < needed) {
      progress.rows.wait(seen, std::memory_order_acquire);
      seen = progress.rows.load(std::memory_order_acquire);
    }
    progress.sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
  if (pool != nullptr && std::chrono::steady_clock::now() - sleepStart > kStall) pool->releaseProcessors();
}

void publishRows(Progress& progress, int finished) {
  progress.rows.store(finished, std::memory_order_seq_cst);
  if (progress.sleepers.load(std::memory_order_seq_cst) != 0) progress.rows.notify_all();
}

int planesPerGroup(long nz, long ny, unsigned threads) {
  if (threads <= 1) return static_cast<int>(std::min<long>(nz, kMaxPlanesPerGroup));
  // Fewest planes per thread; a group must not be so deep that a thread, back at its
  // next group, finds the group before it still waiting to start.
  int best = 1;
  long fewest = LONG_MAX;
  for (int planes = 1; planes <= kMaxPlanesPerGroup; ++planes) {
    if (planes > 1 && 2L * planes * threads > ny + 2L * planes) break;
    const long groups = (nz + planes - 1) / planes;
    const long perThread = (groups + threads - 1) / threads * planes;
    if (perThread <= fewest) {
      best = planes;
      fewest = perThread;
    }
  }
  return best;
}

}  // namespace

const RowKernels& fastestRowKernels() {
  static const RowKernels& kernels = []() -> const RowKernels& {
    __builtin_cpu_init();  // a sweep may run before main, from a static constructor
    return __builtin_cpu_supports("avx2") ? kAvx2RowKernels : kPortableRowKernels;
  }();
  return kernels;
}

// Per thread: a ring of triple rows for each plane of its group and for the plane before
// the group, and one buffer for a row's new values.
struct Workspace {
  long stride = 0;  // voxels per buffered row, pads included
  int slots = 0;
  AlignedArray<float> values;
  AlignedArray<int> labels;  // null without labels
  std::vector<long> rowInSlot;
  long long counted = 0, passed = 0;

  Workspace(long padded, int planes, bool withLabels)
      : stride(padded + 2 * kRowPad), slots((planes + 1) * kTripleRowsPerPlane) {
    const std::size_t size = static_cast<std::size_t>(stride) * (slots + 1);
    values = alignedArray<float>(size, -__builtin_inff());
    if (withLabels) labels = alignedArray<int>(size, 0);
    rowInSlot.assign(slots, -1);
  }
  float* tripleValues(int slot) const { return values.get() + slot * stride + kRowPad; }
  int* tripleLabels(int slot) const { return labels ? labels.get() + slot * stride + kRowPad : nullptr; }
  float* newValues() const { return tripleValues(slots); }
  int* newLabels() const { return tripleLabels(slots); }
};

struct SweepEngine::State {
  const float* density;
  float* map;
  int* labels;
  long nx, ny, nz, padded;
  const RowKernels* kernels;
  unsigned threads = 1;
  int planes = 1;  // per group
  long groups = 0;
  std::vector<std::uint8_t> changedBefore, changedNow;  // per row, by the previous / this sweep
  int sweeps = 0;
  bool lastForward = false, forwardBeforeLast = false;
  std::unique_ptr<Progress[]> progress;
  std::atomic<long> nextGroup{0};  // groups go to the threads in turn as they come free
  std::vector<Workspace> work;
  AlignedArray<float> minusInfinity;
  AlignedArray<int> noLabels;
  std::unique_ptr<WorkerPool> pool;
  std::function<void(unsigned)> job;
  long long rowsPassed = 0;
  bool forward = true, passQuietRows = false;

  State(const float* d, float* m, int* l, Extent extent, SweepSettings settings)
      : density(d),
        map(m),
        labels(l),
        nx(static_cast<long>(extent.nx)),
        ny(static_cast<long>(extent.ny)),
        nz(static_cast<long>(extent.nz)),
        padded((nx + kRowAlign - 1) / kRowAlign * kRowAlign),
        kernels(settings.kernels != nullptr ? settings.kernels : &fastestRowKernels()) {
    if (extent.voxels() == 0) return;
    unsigned wanted = settings.threads;
    if (wanted == 0) {
      const long bySize = std::max(1L, static_cast<long>(extent.voxels() / kVoxelsPerThread));
      wanted = static_cast<unsigned>(std::min<long>(sweepThreads(), bySize));
    }
    wanted = std::min(wanted, kMaxThreads);
    planes = planesPerGroup(nz, ny, wanted);
    groups = (nz + planes - 1) / planes;
    threads = static_cast<unsigned>(std::min<long>(wanted, groups));
    if (threads > 1) {
      pool = std::make_unique<WorkerPool>(threads);
      if (pool->size() < threads) {
        threads = std::max(1u, pool->size());
        planes = planesPerGroup(nz, ny, threads);
        groups = (nz + planes - 1) / planes;
      }
      if (threads == 1) pool.reset();
    }
    changedBefore.assign(static_cast<std::size_t>(ny * nz), 1);
    changedNow.assign(static_cast<std::size_t>(ny * nz), 1);
    progress = std::make_unique<Progress[]>(static_cast<std::size_t>(groups));
    for (unsigned t = 0; t < threads; ++t) work.emplace_back(padded, planes, labels != nullptr);
    const std::size_t row = static_cast<std::size_t>(padded + 2 * kRowPad);
    minusInfinity = alignedArray<float>(row, -__builtin_inff());
    noLabels = alignedArray<int>(row, 0);
    job = [this](unsigned t) { runThread(t); };
  }

  // Row index in the volume of row q of plane p, counted in sweep order.
  std::size_t rowIndex(long p, long q) const {
    const long z = forward ? p : nz - 1 - p, y = forward ? q : ny - 1 - q;
    return static_cast<std::size_t>(z * ny + y);
  }

  struct Triple {
    const float* values;
    const int* labels;
  };

  // The triple row of row q of plane p, kept in the ring `ringPlane` of the workspace;
  // made from the volume unless the row's own update left it there.
  Triple triple(Workspace& w, int ringPlane, long p, long q) const {
    if (p < 0 || q < 0 || q >= ny) return {minusInfinity.get() + kRowPad, noLabels.get() + kRowPad};
    const int slot = ringPlane * kTripleRowsPerPlane + static_cast<int>(q % kTripleRowsPerPlane);
    if (w.rowInSlot[slot] != q) {
      const std::size_t offset = rowIndex(p, q) * nx;
      kernels->load(map + offset, labels != nullptr ? labels + offset : nullptr, w.newValues(), w.newLabels(),
                    static_cast<int>(nx));
      kernels->triple(w.newValues(), w.newLabels(), w.tripleValues(slot), w.tripleLabels(slot), static_cast<int>(nx));
      w.rowInSlot[slot] = q;
    }
    return {w.tripleValues(slot), labels != nullptr ? w.tripleLabels(slot) : nullptr};
  }

  bool quietSince(long p, long q) const {
    if (p < 0 || q < 0 || q >= ny) return true;
    const std::size_t r = rowIndex(p, q);
    return (changedBefore[r] | changedNow[r]) == 0;
  }

  // Updates row q of plane p, the plane `j` of a group of `groupPlanes`.
  long long updateRow(Workspace& w, int j, int groupPlanes, long p, long q) {
    const std::size_t r = rowIndex(p, q);
    if (passQuietRows && changedBefore[r] == 0 && quietSince(p - 1, q - 1) && quietSince(p - 1, q) &&
        quietSince(p - 1, q + 1) && quietSince(p, q - 1)) {
      changedNow[r] = 0;
      ++w.passed;
      return 0;
    }
    const Triple before = triple(w, j, p - 1, q - 1), level = triple(w, j, p - 1, q),
                 after = triple(w, j, p - 1, q + 1), previous = triple(w, j + 1, p, q - 1);
    // Candidate order: forward the plane before (rows y - 1, y, y + 1), then row y - 1;
    // backward row y + 1, then the plane after (rows y - 1, y, y + 1).
    const Triple order[4] = {forward ? before : previous, forward ? level : after, forward ? after : level,
                             forward ? previous : before};
    RowJob row;
    const std::size_t offset = r * nx;
    row.density = density + offset;
    row.map = map + offset;
    row.labels = labels != nullptr ? labels + offset : nullptr;
    for (int k = 0; k < 4; ++k) {
      row.tripleValues[k] = order[k].values;
      row.tripleLabels[k] = order[k].labels;
    }
    row.newValues = w.newValues();
    row.newLabels = w.newLabels();
    row.nx = static_cast<int>(nx);
    row.prefetch = kPrefetchVoxels;
    const RowOutcome outcome = kernels->row[forward ? 1 : 0][labels != nullptr ? 1 : 0](row);
    changedNow[r] = outcome.changed ? 1 : 0;
    if (q + 1 < ny || j + 1 < groupPlanes) {
      const int slot = (j + 1) * kTripleRowsPerPlane + static_cast<int>(q % kTripleRowsPerPlane);
      kernels->triple(w.newValues(), w.newLabels(), w.tripleValues(slot), w.tripleLabels(slot), static_cast<int>(nx));
      w.rowInSlot[slot] = q;
    }
    return outcome.counted;
  }

  void runThread(unsigned t) {
    Workspace& w = work[t];
    long long counted = 0;
    w.passed = 0;
    for (long g = nextGroup.fetch_add(1, std::memory_order_relaxed); g < groups;
         g = nextGroup.fetch_add(1, std::memory_order_relaxed)) {
      const long first = g * planes;
      const int groupPlanes = static_cast<int>(std::min<long>(planes, nz - first));
      std::fill(w.rowInSlot.begin(), w.rowInSlot.end(), -1);
      for (long step = 0; step < ny + 2L * (groupPlanes - 1); ++step) {
        for (int j = 0; j < groupPlanes; ++j) {
          const long q = step - 2L * j;
          if (q < 0 || q >= ny) continue;
          if (j == 0 && g > 0) waitForRows(progress[g - 1], static_cast<int>(std::min(q + 2, ny)), pool.get());
          counted += updateRow(w, j, groupPlanes, first + j, q);
          if (j == groupPlanes - 1) publishRows(progress[g], static_cast<int>(q + 1));
        }
      }
    }
    w.counted = counted;
  }

  long long sweep(bool towardsEnd) {
    if (groups == 0) return 0;
    forward = towardsEnd;
    passQuietRows = sweeps >= 2 && forwardBeforeLast == forward;
    for (long g = 0; g < groups; ++g) progress[g].rows.store(0, std::memory_order_relaxed);
    nextGroup.store(0, std::memory_order_relaxed);
    if (pool) pool->run(job);
    else runThread(0);
    long long counted = 0;
    for (const Workspace& w : work) {
      counted += w.counted;
      rowsPassed += w.passed;
    }
    changedBefore.swap(changedNow);
    forwardBeforeLast = lastForward;
    lastForward = forward;
    ++sweeps;
    return counted;
  }
};

SweepEngine::SweepEngine(const float* density, float* map, int* labels, Extent extent, SweepSettings settings)
    : state_(std::make_unique<State>(density, map, labels, extent, settings)) {}

SweepEngine::~SweepEngine() = default;

long long SweepEngine::sweep(bool forward) { return state_->sweep(forward); }

unsigned SweepEngine::threads() const { return state_->threads; }

long long SweepEngine::rowsPassed() const { return state_->rowsPassed; }

int sweepUntilStable(const float* density, float* map, int* labels, Extent extent, std::FILE* out, bool newlineAtStop,
                     SweepSettings settings) {
  SweepEngine engine(density, map, labels, extent, settings);
  long long forward = 1, backward = 1;
  int iteration = 0;
  while (forward != 0 || backward != 0) {
    ++iteration;
    std::fprintf(out, "iteration %4d: \t", iteration);
    std::fflush(out);
    forward = engine.sweep(true);
    std::fprintf(out, "fwd: %10d\t", static_cast<int>(forward));
    std::fflush(out);
    if (forward == 0 && backward == 0) {
      if (newlineAtStop) {
        std::fprintf(out, "\n");
        std::fflush(out);
      }
      break;
    }
    backward = engine.sweep(false);
    std::fprintf(out, "bwd: %10d\n", static_cast<int>(backward));
    std::fflush(out);
  }
  return iteration;
}

}  // namespace detail

unsigned sweepThreads() {
  if (const char* text = std::getenv("OMP_NUM_THREADS")) {
    // The first entry of the list that OpenMP reads; anything else leaves the default.
    while (*text == ' ' || *text == '\t') ++text;
    if (*text >= '0' && *text <= '9') {
      const unsigned long value = std::strtoul(text, nullptr, 10);
      if (value >= 1) return static_cast<unsigned>(std::min<unsigned long>(value, detail::kMaxThreads));
    }
  }
  const std::size_t allowed = detail::allowedProcessors().size();
  if (allowed > 0) return static_cast<unsigned>(allowed);
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lumora
