// Kernel launch of the CUDA stand-in: limits, built-in indices, shared memory, barrier.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cuda/control.h"
#include "cuda/runtime.h"

namespace {

// Each thread adds its global index plus one to its own slot. With a 3x2 grid and 4x3x2 blocks,
// thread (2,1,1) of block (1,1) gets 4 * 24 + (1 * 3 + 1) * 4 + 2 = 114 and leaves 115 there.
// Adding instead of assigning makes a second run of the same thread visible, so the slots must
// start at zero.
__global__ void record_indices(int* slots, int n) {
  int i = (blockIdx.y * gridDim.x + blockIdx.x) * (blockDim.x * blockDim.y * blockDim.z) +
          (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
  if (i < n) slots[i] += i + 1;
}

// Rotates values within a block through shared memory, `rounds` times.
__global__ void rotate_in_block(int* values, int rounds) {
  // The array has no size of its own; the launch must pass at least blockDim.x ints of shared
  // memory.
  CUDA_DYNAMIC_SHARED(int, stage);
  unsigned t = threadIdx.x;
  int* mine = values + blockIdx.x * blockDim.x;
  for (int r = 0; r < rounds; ++r) {
    stage[t] = mine[t];
    // All threads must have stored their value before any of them reads its neighbour's slot.
    __syncthreads();
    mine[t] = stage[(t + 1) % blockDim.x];
    // Without this second barrier a thread could start the next round and overwrite its stage slot
    // before the neighbour has read it.
    __syncthreads();
  }
}

// Threads above `active` return before the barrier; the others still pass it.
__global__ void early_exit(int* out, unsigned active) {
  CUDA_STATIC_SHARED(int, counter, 1);
  if (threadIdx.x >= active) return;
  if (threadIdx.x == 0) counter[0] = 0;
  __syncthreads();
  // The active threads take turns, one increment between two barriers, so the unguarded += never
  // overlaps with another. Every active thread passes the same number of barriers and finally
  // reads the same total.
  for (unsigned k = 0; k < active; ++k) {
    if (threadIdx.x == k) counter[0] += 1;
    __syncthreads();
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = counter[0];
}

// Two static arrays: every thread of a block sees the same two addresses.
__global__ void static_arrays(long* out) {
  CUDA_STATIC_SHARED(float, first, 8);
  CUDA_STATIC_SHARED(double, second, 4);
  long* slot = out + 2 * (blockIdx.x * blockDim.x + threadIdx.x);
  // Addresses go out as integers: the first slot shows whether the threads share one array, the
  // second holds the byte distance between the two arrays.
  slot[0] = reinterpret_cast<long>(first);
  slot[1] = reinterpret_cast<long>(second) - reinterpret_cast<long>(first);
}

__global__ void set_flag(bool* flag, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) cuda_store_flag(flag, true);
}

__global__ void noop(int) {}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override { cudahost::reset(); }
  // A test that provokes an error must read it itself, since reading clears it; an error left over
  // fails the test here.
  void TearDown() override {
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudahost::reset();
  }
};

TEST_F(Launch, EveryThreadOfTheGridRunsOnce) {
  constexpr int kN = 3 * 2 * (4 * 3 * 2);
  std::vector<int> slots(kN, 0);
  CUDA_LAUNCH(record_indices, dim3(3, 2), dim3(4, 3, 2), 0, slots.data(), kN);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (int i = 0; i < kN; ++i) EXPECT_EQ(slots[i], i + 1) << i;
}

TEST_F(Launch, ArgumentsAreEvaluatedOnce) {
  int calls = 0;
  auto count = [&] { return ++calls; };
  // The block has 128 threads, yet the argument expression may run only once, before the kernel is
  // spread over them.
  CUDA_LAUNCH(noop, 1, 128, 0, count());
  EXPECT_EQ(calls, 1);
}

struct Configuration {
  const char* name;
  dim3 grid;
  dim3 block;
  std::size_t shared;
  cudaError_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Configuration& c, std::ostream* os) { *os << c.name; }

class LaunchLimits : public ::testing::TestWithParam<Configuration> {
 protected:
  void SetUp() override { cudahost::reset(); }
  void TearDown() override { cudahost::reset(); }
};

TEST_P(LaunchLimits, AreThoseOfComputeCapabilityOne) {
  const Configuration& c = GetParam();
  // The last 0 is the argument of noop; the shared memory size is the one before it.
  CUDA_LAUNCH(noop, c.grid, c.block, c.shared, 0);
  EXPECT_EQ(cudaGetLastError(), c.expected);
}

// Most limits appear as a pair, the largest accepted value and the next one up. The block limit
// applies to the product as well: 16 * 32 = 512 passes and 32 * 32 = 1024 does not, though each
// side is below 512. Too much shared memory yields a different error from a bad shape.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchLimits,
    ::testing::Values(Configuration{"block512", dim3(1), dim3(512), 0, cudaSuccess},
                      Configuration{"block513", dim3(1), dim3(513), 0, cudaErrorInvalidConfiguration},
                      Configuration{"block16x32", dim3(1), dim3(16, 32), 0, cudaSuccess},
                      Configuration{"block32x32", dim3(1), dim3(32, 32), 0, cudaErrorInvalidConfiguration},
                      Configuration{"blockZ64", dim3(1), dim3(1, 1, 64), 0, cudaSuccess},
                      Configuration{"blockZ65", dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
                      Configuration{"blockZero", dim3(1), dim3(0), 0, cudaErrorInvalidConfiguration},
                      Configuration{"grid65535", dim3(65535), dim3(1), 0, cudaSuccess},
                      Configuration{"grid65536", dim3(65536), dim3(1), 0, cudaErrorInvalidConfiguration},
                      Configuration{"gridZ2", dim3(1, 1, 2), dim3(1), 0, cudaErrorInvalidConfiguration},
                      Configuration{"gridZero", dim3(0), dim3(1), 0, cudaErrorInvalidConfiguration},
                      Configuration{"shared16384", dim3(1), dim3(1), 16384, cudaSuccess},
                      Configuration{"shared16385", dim3(1), dim3(1), 16385, cudaErrorLaunchOutOfResources}),
    [](const ::testing::TestParamInfo<Configuration>& info) { return std::string(info.param.name); });

TEST_F(Launch, RefusedLaunchRunsNothing) {
  std::vector<int> slots(600, 0);
  // 600 threads exceed the 512 allowed in a block. Any thread that ran would leave a nonzero slot.
  CUDA_LAUNCH(record_indices, 1, 600, 0, slots.data(), 600);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  for (int v : slots) EXPECT_EQ(v, 0);
}

class Barrier : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    cudahost::reset();
    cudahost::set_host_threads(GetParam());
  }
  void TearDown() override { cudahost::reset(); }
};

// Each round shifts a block's values by one place, so after 5 rounds thread 125 of block 0 holds
// (125 + 5) % 128 = 2. Values never cross into another block.
TEST_P(Barrier, HoldsEveryThreadOfTheBlock) {
  constexpr int kBlocks = 6, kThreads = 128, kRounds = 5;
  std::vector<int> values(kBlocks * kThreads);
  for (int i = 0; i < kBlocks * kThreads; ++i) values[i] = i;
  CUDA_LAUNCH(rotate_in_block, kBlocks, kThreads, kThreads * sizeof(int), values.data(), kRounds);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (int b = 0; b < kBlocks; ++b)
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(values[b * kThreads + t], b * kThreads + (t + kRounds) % kThreads);
}

// Of 64 threads, 40 take part and each ends with 40. The other 24 return before the first barrier
// and keep the initial -5; a barrier that still waited for them would never open.
TEST_P(Barrier, ReturnedThreadsNoLongerCount) {
  constexpr int kBlocks = 3, kThreads = 64;
  constexpr unsigned kActive = 40;
  std::vector<int> out(kBlocks * kThreads, -5);
  CUDA_LAUNCH(early_exit, kBlocks, kThreads, 0, out.data(), kActive);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (int b = 0; b < kBlocks; ++b)
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(out[b * kThreads + t], t < static_cast<int>(kActive) ? static_cast<int>(kActive) : -5);
}

TEST_P(Barrier, SameValueFlagWritesFromEveryBlock) {
  bool flag = false;
  CUDA_LAUNCH(set_flag, 64, 128, 0, &flag, 64 * 128);
  EXPECT_TRUE(flag);
}

// With 1 the blocks run one after another on the calling thread; with 4 several blocks can run at
// once, which checks that their shared memory stays separate.
INSTANTIATE_TEST_SUITE_P(HostThreads, Barrier, ::testing::Values(1, 4));

TEST_F(Launch, StaticSharedArraysAreOnePerBlock) {
  constexpr int kThreads = 32;
  std::vector<long> out(2 * kThreads, 0);
  // The 100 bytes of dynamic shared memory come on top of the static arrays and must not change
  // their spacing: 8 floats take 32 bytes, already a multiple of a double's alignment.
  CUDA_LAUNCH(static_arrays, 1, kThreads, 100, out.data());
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(out[2 * t], out[0]);
    EXPECT_EQ(out[2 * t + 1], 32) << "double array follows the 8 floats, aligned";
  }
}

TEST_F(Launch, HostThreadCountIsConfigurable) {
  cudahost::set_host_threads(3);
  EXPECT_EQ(cudahost::host_threads(), 3);
  cudahost::set_host_threads(0);
  EXPECT_GE(cudahost::host_threads(), 1);
}

using LaunchDeathTest = Launch;

TEST_F(LaunchDeathTest, BarrierOutsideAKernelAborts) {
  // The threadsafe style runs the test binary again for the child instead of only forking, which
  // matters once earlier launches have left pool threads behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(__syncthreads(), "__syncthreads outside a kernel");
}

}  // namespace
