// Small owners of stand-in device memory for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <cuda/runtime.h>

namespace dynacore::testing {

// Owns one device allocation from constructor to destructor. Copying is deleted because two owners
// would free the same pointer twice.
template <class T>
class DeviceArray {
 public:
  explicit DeviceArray(std::size_t count) : count_(count) {
    // EXPECT is used because ASSERT expands to a return statement, which a constructor does not
    // allow.
    EXPECT_EQ(cudaMalloc(&data_, count * sizeof(T)), cudaSuccess);
  }
  // The delegated constructor allocates first, so upload finds a buffer of exactly the host size.
  explicit DeviceArray(const std::vector<T>& host) : DeviceArray(host.size()) { upload(host); }
  ~DeviceArray() { cudaFree(data_); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;

  void upload(const std::vector<T>& host) {
    // A size mismatch returns before the copy, which would otherwise read past the end of host.
    ASSERT_EQ(host.size(), count_);
    ASSERT_EQ(cudaMemcpy(data_, host.data(), count_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  std::vector<T> download() const {
    std::vector<T> host(count_);
    EXPECT_EQ(cudaMemcpy(host.data(), data_, count_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
  T* get() const { return data_; }

 private:
  T* data_ = nullptr;
  std::size_t count_;
};

// Pitched int table of `rows` rows of `columns` entries.
class DeviceTable {
 public:
  DeviceTable(int columns, int rows) : columns_(columns), rows_(rows) {
    EXPECT_EQ(cudaMallocPitch(&data_, &pitch_, columns * sizeof(int), rows), cudaSuccess);
  }
  ~DeviceTable() { cudaFree(data_); }
  DeviceTable(const DeviceTable&) = delete;
  DeviceTable& operator=(const DeviceTable&) = delete;

  // host holds row by row, `columns` entries a row.
  void upload(const std::vector<int>& host) {
    ASSERT_EQ(host.size(), static_cast<std::size_t>(columns_) * rows_);
    // Host rows are packed, so their pitch equals the row width in bytes. Device rows start pitch_
    // bytes apart, which can be more than the width.
    ASSERT_EQ(cudaMemcpy2D(data_, pitch_, host.data(), columns_ * sizeof(int), columns_ * sizeof(int), rows_,
                           cudaMemcpyHostToDevice),
              cudaSuccess);
  }
  std::vector<int> download() const {
    std::vector<int> host(static_cast<std::size_t>(columns_) * rows_);
    EXPECT_EQ(cudaMemcpy2D(host.data(), columns_ * sizeof(int), data_, pitch_, columns_ * sizeof(int), rows_,
                           cudaMemcpyDeviceToHost),
              cudaSuccess);
    return host;
  }
  int* get() const { return data_; }
  // In bytes, not in ints.
  unsigned pitch() const { return static_cast<unsigned>(pitch_); }

 private:
  int* data_ = nullptr;
  std::size_t pitch_ = 0;
  int columns_;
  int rows_;
};

// Division rounded up, for positive arguments: 128 particles at 128 threads need 1 block, 129 need
// (129 + 127) / 128 = 2.
inline int blocks_for(int n, int threads) { return (n + threads - 1) / threads; }

}  // namespace dynacore::testing
