#include "posix/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

constexpr int kHighestNice = -20;
constexpr int kLowestNice = 19;

// The lowest nice value that RLIMIT_NICE lets an unprivileged thread set: 20 - limit.
int permittedNice() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return kLowestNice;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40) return kHighestNice;
  return std::clamp(20 - static_cast<int>(limit.rlim_cur), kHighestNice, kLowestNice);
}

}  // namespace

bool raiseThreadPriority() noexcept {
  // On Linux the nice value of PRIO_PROCESS with a thread id is that thread's own.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return false;
  if (current <= kHighestNice) return false;
  if (setpriority(PRIO_PROCESS, thread, kHighestNice) == 0) return true;
  // Without the privilege: as far as the limit goes.
  const int permitted = permittedNice();
  return permitted < current && setpriority(PRIO_PROCESS, thread, permitted) == 0;
}

}  // namespace platform
