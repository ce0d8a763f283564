/*
 * Gives shared channel objects increasing int handles and looks them up or removes them under one
 * mutex. Lookups return a shared_ptr copy, so a channel that one thread is using stays alive while
 * another removes it.
 */
#include "HandleTable.h"

#include <climits>
#include <utility>

namespace talvex2 {

int HandleTable::Add(std::shared_ptr<ChannelHandle> channel) {
  std::lock_guard lock(mMutex);
  if (mNext > INT_MAX) return -1;
  long handle = mNext++;
  mChannels.emplace(handle, std::move(channel));
  return static_cast<int>(handle);
}

std::shared_ptr<ChannelHandle> HandleTable::Find(long handle) const {
  if (handle <= 0) return nullptr;
  std::lock_guard lock(mMutex);
  auto found = mChannels.find(handle);
  return found == mChannels.end() ? nullptr : found->second;
}

std::shared_ptr<ChannelHandle> HandleTable::Remove(long handle) {
  std::lock_guard lock(mMutex);
  auto found = mChannels.find(handle);
  if (found == mChannels.end()) return nullptr;
  // Taken before the erase, which destroys the map's own pointer.
  auto channel = std::move(found->second);
  mChannels.erase(found);
  return channel;
}

HandleTable& Handles() {
  static HandleTable* const table = new HandleTable;
  return *table;
}

}  // namespace talvex2
