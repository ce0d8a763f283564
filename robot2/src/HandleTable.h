// Ints handed to the application stand for library-owned channel objects. Numbers are
// never reused, so a stale handle finds nothing; 0 and -1 never denote an object.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace talvex2 {

struct ChannelHandle;

class HandleTable {
 public:
  // Returns the new handle, or -1 when no number is left.
  int Add(std::shared_ptr<ChannelHandle> channel);
  std::shared_ptr<ChannelHandle> Find(long handle) const;
  // Takes the object out of the table; later lookups fail at once.
  std::shared_ptr<ChannelHandle> Remove(long handle);

  template <class T>
  std::shared_ptr<T> FindAs(long handle) const {
    return std::dynamic_pointer_cast<T>(Find(handle));
  }
  template <class T>
  std::shared_ptr<T> RemoveAs(long handle) {
    std::lock_guard lock(mMutex);
    auto found = mChannels.find(handle);
    if (found == mChannels.end()) return nullptr;
    auto channel = std::dynamic_pointer_cast<T>(found->second);
    if (channel) mChannels.erase(found);
    return channel;
  }

 private:
  // Held only around map operations, never while a channel's own mutex is taken.
  mutable std::mutex mMutex;
  std::map<long, std::shared_ptr<ChannelHandle>> mChannels;
  long mNext = 1;
};

// The process-wide table, built on first use and never destroyed (objects still open at
// exit are not torn down after the socket layer has gone).
HandleTable& Handles();

}  // namespace talvex2
