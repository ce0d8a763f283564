// Files moved to and from the simulator, streamed in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace odonta {

constexpr std::size_t kFileChunkSize = 64 * 1024;
// A file frame announces its length in 32 bits.
constexpr std::uint64_t kMaxFileFrameLength = 0xffffffffu;

// A local file opened for reading ("rb"), with its size known up front.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens a regular file; false when it cannot be opened or its size is unknown.
  bool Open(const char* path);
  std::uint64_t Size() const { return size_; }
  // Reads up to n bytes; answers the number read (0 at the end or on an error).
  std::size_t Read(void* buffer, std::size_t n);

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// A local file created or truncated for writing ("wb").
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const char* path);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes n bytes; answers the number written.
  std::size_t Write(const void* data, std::size_t n);
  // Flushes and closes; false when a write error shows up on the way.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace odonta
