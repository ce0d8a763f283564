// A system-wide named mutex, created owned by its creator or opened when it exists. Like
// the kernel object it stands for, it lasts while any holder keeps it open: closing the
// last handle, or the end of the last holding process however it ends, frees the name.
//
// It is a lock on the file "mutex.<name>" in the user's runtime directory
// ($XDG_RUNTIME_DIR when it names a directory, else /dev/shm, else /tmp): every holder
// keeps a shared open-file-description lock on it, and the creator is the one that found
// no other holder. The file stays behind; without a lock it holds no name.
#pragma once

#include <string>

namespace platform {

class NamedMutex {
 public:
  // Creates the mutex `name` or opens it when it exists. A name that is empty, holds a
  // slash or a NUL, or is too long for a file name is refused. valid() tells whether the
  // mutex was created or opened.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool valid() const { return fd_ >= 0; }
  // True when this object created the mutex rather than opening an existing one.
  bool created() const { return created_; }

  // The directory that holds the mutex files.
  static std::string directory();

 private:
  int fd_ = -1;
  bool created_ = false;
};

}  // namespace platform
