#include "posix/named_mutex.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kFilePrefix = "mutex.";

bool isDirectory(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The file name stays one entry of the directory.
bool acceptableName(const std::string& name) {
  return !name.empty() && name.size() <= NAME_MAX - std::char_traits<char>::length(kFilePrefix) &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// A lock over the whole file, held by the open file description: it goes when the last
// descriptor of that description closes, also when the process dies.
int lockWholeFile(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

std::string NamedMutex::directory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && isDirectory(runtime))
    return runtime;
  if (isDirectory("/dev/shm")) return "/dev/shm";
  return "/tmp";
}

NamedMutex::NamedMutex(const std::string& name) {
  if (!acceptableName(name)) return;
  const std::string path = directory() + "/" + kFilePrefix + name;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return;
  }
  bool creator = false, locked = false;
  if (lockWholeFile(fd, F_WRLCK, false) == 0) {
    // No other holder: this object creates the mutex. The change to a shared lock is
    // atomic, so no other opener finds the name free meanwhile.
    creator = true;
    locked = lockWholeFile(fd, F_RDLCK, false) == 0;
  } else if (errno == EAGAIN || errno == EACCES) {
    // Held: share it. The wait lasts only while a creator changes its lock.
    locked = lockWholeFile(fd, F_RDLCK, true) == 0;
  }
  if (!locked) {
    close(fd);
    return;
  }
  created_ = creator;
  fd_ = fd;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
