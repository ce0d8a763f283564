/*
 * Wraps C file handles so that a file to send has its size fixed before reading starts and a
 * received file reports late write errors on closing. Without a successful Open, reads and writes
 * move 0 bytes.
 */
#include "file_stream.h"

#include <sys/stat.h>

namespace odonta {

InputFile::~InputFile() {
  if (file_) std::fclose(file_);
}

bool InputFile::Open(const char* path) {
  file_ = std::fopen(path, "rb");
  if (!file_) return false;
  struct stat status {};
  // A directory opens too on this platform; only regular files have a size to send.
  if (fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
  return true;
}

std::size_t InputFile::Read(void* buffer, std::size_t n) { return file_ ? std::fread(buffer, 1, n, file_) : 0; }

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Open(const char* path) {
  file_ = std::fopen(path, "wb");
  return file_ != nullptr;
}

std::size_t OutputFile::Write(const void* data, std::size_t n) { return file_ ? std::fwrite(data, 1, n, file_) : 0; }

bool OutputFile::Close() {
  if (!file_) return true;
  // Buffered data may reach the disk only here, so a full disk can show up after Write reported
  // full counts.
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

}  // namespace odonta
