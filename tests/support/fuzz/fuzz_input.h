// Copies of a fuzz input in the shapes the decoders read, each on the heap and exactly as
// long as its content, so that AddressSanitizer catches a read one byte past the end.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace suite_fuzz {

// The bytes, exactly size of them.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(std::make_unique<std::uint8_t[]>(size)), size_(size) {
    if (size > 0) std::memcpy(data_.get(), data, size);
  }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

// The bytes as a C string: size + 1 bytes with the NUL (the text ends at its first NUL).
class CString {
 public:
  CString(const std::uint8_t* data, std::size_t size) : text_(std::make_unique<char[]>(size + 1)) {
    if (size > 0) std::memcpy(text_.get(), data, size);
    text_[size] = '\0';
  }
  const char* c_str() const { return text_.get(); }

 private:
  std::unique_ptr<char[]> text_;
};

// The bytes as a file in memory, opened by its path like any other file.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    if (fd_ < 0) __builtin_trap();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace suite_fuzz
