// Devices, memory, copies, errors, events and fault injection of the CUDA stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "cuda/control.h"
#include "cuda/standin.h"

namespace {

// Every test must free what it allocates: the number of live allocations at the end is compared
// with the one taken at the start, before the state is reset.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    cudahost::reset();
    before_ = cudahost::live_allocations();
  }
  void TearDown() override {
    EXPECT_EQ(cudahost::live_allocations(), before_) << "device memory leaked";
    cudahost::reset();
  }
  std::size_t before_ = 0;
};

TEST_F(StandIn, DeviceCountAndPropertiesFollowTheConfiguration) {
  cudahost::DeviceConfig config;
  config.device_count = 2;
  config.multiprocessors = 14;
  config.major = 1;
  config.minor = 1;
  config.total_memory = 64u << 20;
  cudahost::configure_devices(config);

  // The output variables start at -1, a value no successful call gives, so a call that reports
  // success without writing its result is noticed.
  int count = -1;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  int device = -1;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);

  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
  EXPECT_EQ(p.multiProcessorCount, 14);
  EXPECT_EQ(p.major, 1);
  EXPECT_EQ(p.minor, 1);
  EXPECT_EQ(p.totalGlobalMem, 64u << 20);
  EXPECT_EQ(p.maxThreadsPerBlock, 512);
  EXPECT_EQ(p.maxGridSize[0], 65535);

  // With two devices the valid indices are 0 and 1. The two refused calls leave a single last
  // error, which the first read returns and clears.
  EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the last error clears it";
}

TEST_F(StandIn, NoDeviceAndFailedDeviceQuery) {
  cudahost::DeviceConfig config;
  config.device_count = 0;
  cudahost::configure_devices(config);
  int count = 7;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
  // Having no device is an error that still writes a count of 0, unlike the failed query below,
  // which must leave the 7 in place.
  EXPECT_EQ(count, 0);

  cudahost::fail_device_query(true);
  count = 7;
  EXPECT_NE(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 7) << "a failed query leaves its result alone";
}

TEST_F(StandIn, PitchIsRoundedUpAndAccounted) {
  std::size_t free_before = 0, total = 0;
  ASSERT_EQ(cudaMemGetInfo(&free_before, &total), cudaSuccess);
  EXPECT_EQ(total, cudahost::device_config().total_memory);

  int* table = nullptr;
  std::size_t pitch = 0;
  // A row of 100 ints is 400 bytes and is padded to 512. The whole padded table counts as used: 7
  // * 512 = 3584 bytes.
  ASSERT_EQ(cudaMallocPitch(&table, &pitch, 100 * sizeof(int), 7), cudaSuccess);
  EXPECT_EQ(pitch, 512u);
  EXPECT_EQ(pitch % cudahost::kPitchAlignment, 0u);

  std::size_t free_after = 0;
  // The driver call must report the same figures as the runtime call used for the first reading.
  ASSERT_EQ(cuMemGetInfo_v2(&free_after, &total), CUDA_SUCCESS);
  EXPECT_EQ(free_before - free_after, 7 * pitch);

  int* exact = nullptr;
  std::size_t exact_pitch = 0;
  // A width that is already aligned gets no padding.
  ASSERT_EQ(cudaMallocPitch(&exact, &exact_pitch, 256, 3), cudaSuccess);
  EXPECT_EQ(exact_pitch, 256u);

  EXPECT_EQ(cudaFree(table), cudaSuccess);
  EXPECT_EQ(cudaFree(exact), cudaSuccess);
  ASSERT_EQ(cudaMemGetInfo(&free_after, &total), cudaSuccess);
  EXPECT_EQ(free_after, free_before);
}

TEST_F(StandIn, AllocationBeyondFreeMemoryFails) {
  cudahost::DeviceConfig config;
  config.total_memory = 4096;
  cudahost::configure_devices(config);
  void* a = nullptr;
  // After 3000 of the 4096 bytes at most 1096 remain, so the request for 2000 fails and leaves its
  // pointer null. The same request fits once the first block is freed.
  ASSERT_EQ(cudaMalloc(&a, 3000), cudaSuccess);
  void* b = nullptr;
  EXPECT_EQ(cudaMalloc(&b, 2000), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "out of memory");
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 2000), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
}

TEST_F(StandIn, InjectedAllocationFailureHitsTheNthCall) {
  // The countdown covers plain and pitched allocations alike and fires once: call 1 succeeds, call
  // 2 fails, call 3 succeeds again. That leaves two live allocations to free.
  cudahost::fail_allocation(2);
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  std::size_t pitch = 0;
  EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
  EXPECT_EQ(cudaMallocPitch(&b, &pitch, 16, 2), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&c, 16), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudahost::live_allocations(), before_ + 2);
  cudaFree(a);
  cudaFree(c);
}

TEST_F(StandIn, InjectedMemoryQueryFailure) {
  // Unlike the allocation countdown, this fault stays on until it is switched off, and it hits
  // both the driver and the runtime query.
  cudahost::fail_memory_query(true);
  std::size_t free_bytes = 0, total = 0;
  EXPECT_NE(cuMemGetInfo_v2(&free_bytes, &total), CUDA_SUCCESS);
  EXPECT_NE(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
  cudahost::fail_memory_query(false);
  EXPECT_EQ(cuMemGetInfo_v2(&free_bytes, &total), CUDA_SUCCESS);
}

TEST_F(StandIn, FreeOfUnknownPointerIsRefused) {
  int local = 0;
  EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
  // Freeing null is accepted, whereas a host address or a block already freed is refused.
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  void* a = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 8), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaErrorInvalidDevicePointer) << "double free";
}

TEST_F(StandIn, NewDeviceMemoryIsNotCleared) {
  int* a = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 64 * sizeof(int)), cudaSuccess);
  std::vector<int> host(64, 0);
  ASSERT_EQ(cudaMemcpy(host.data(), a, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  // Fresh memory reads as -1, every bit set, so code that counts on zeroed device memory gives
  // visibly wrong results here.
  for (int v : host) EXPECT_EQ(v, -1);
  cudaFree(a);
}

TEST_F(StandIn, CopiesStayInsideTheirAllocation) {
  float* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 10 * sizeof(float)), cudaSuccess);
  // The host vector really holds 300 floats, so the oversized copy below is refused because of the
  // device side alone: 1200 bytes do not fit.
  std::vector<float> h(300, 1.5f);
  EXPECT_EQ(cudaMemcpy(d, h.data(), 10 * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  // 10 floats are rounded up to 256 bytes; 300 floats are beyond.
  EXPECT_EQ(cudaMemcpy(d, h.data(), 300 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(h.data(), h.data() + 1, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue)
      << "host memory passed as device memory";
  EXPECT_EQ(cudaMemcpy(d, h.data(), 4, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
  std::vector<float> back(10, 0.0f);
  EXPECT_EQ(cudaMemcpy(back.data(), d, 10 * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, std::vector<float>(10, 1.5f));
  cudaFree(d);
}

// The host rows are packed at 20 bytes, while the device rows lie a full pitch apart. Value 13,
// row 2 and column 3, moves from host byte 52 to device byte 2 * pitch + 12.
TEST_F(StandIn, TwoDimensionalCopyHonoursBothPitches) {
  constexpr int kColumns = 5, kRows = 3;
  std::vector<int> host(kColumns * kRows);
  for (int i = 0; i < kColumns * kRows; ++i) host[i] = i;
  int* d = nullptr;
  std::size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, kColumns * sizeof(int), kRows), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2D(d, pitch, host.data(), kColumns * sizeof(int), kColumns * sizeof(int), kRows,
                         cudaMemcpyHostToDevice),
            cudaSuccess);
  for (int r = 0; r < kRows; ++r) {
    // The pitch counts bytes, so the row offset is added to a char pointer before going back to
    // int.
    const int* row = reinterpret_cast<const int*>(reinterpret_cast<const char*>(d) + r * pitch);
    for (int c = 0; c < kColumns; ++c) EXPECT_EQ(row[c], r * kColumns + c);
  }
  // A source pitch of 4 is smaller than the 20-byte width, so successive rows would overlap.
  EXPECT_EQ(cudaMemcpy2D(d, pitch, host.data(), 4, kColumns * sizeof(int), kRows, cudaMemcpyHostToDevice),
            cudaErrorInvalidValue)
      << "width above the source pitch";
  EXPECT_EQ(cudaMemcpy2D(d, pitch, host.data(), kColumns * sizeof(int), kColumns * sizeof(int), kRows + 1,
                         cudaMemcpyHostToDevice),
            cudaErrorInvalidValue)
      << "one row more than allocated";
  cudaFree(d);
}

TEST_F(StandIn, EventsMeasureTheSteadyClock) {
  cudaEvent_t start = nullptr, stop = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
  float ms = -1.0f;
  // An elapsed time needs both events recorded; creating them is not enough.
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorInvalidResourceHandle) << "not recorded";

  ASSERT_EQ(cudaEventRecord(start, 0), cudaSuccess);
  auto begin = std::chrono::steady_clock::now();
  // The wait begins after the start event is recorded and ends before the stop event is, so the
  // measured span cannot be shorter than 3 ms. There is no upper bound, as a busy machine may take
  // longer.
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(3)) {
  }
  ASSERT_EQ(cudaEventRecord(stop, 0), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  EXPECT_GE(ms, 3.0f);
  EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
}

TEST_F(StandIn, ErrorStringsAreDistinct) {
  EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
  EXPECT_STRNE(cudaGetErrorString(cudaErrorInvalidConfiguration), cudaGetErrorString(cudaErrorInvalidValue));
  // A code outside the known ones still gets a printable string, not null.
  EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

}  // namespace
