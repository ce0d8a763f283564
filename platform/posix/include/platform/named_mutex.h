// A system-wide named mutex, created owned by its creator or opened when it exists,
// over a POSIX named semaphore.
#pragma once

#include <string>

namespace platform {

class NamedMutex {
 public:
  // Creates the mutex `name` (a name without slashes) or opens it when it exists.
  // valid() tells whether either worked.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // True when this object created the mutex rather than opening an existing one.
  bool created() const { return created_; }

 private:
  std::string name_;
  void* handle_ = nullptr;
  bool created_ = false;
};

}  // namespace platform
