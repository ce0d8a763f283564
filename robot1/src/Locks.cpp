/*
 * Implements two kinds of lock over the standard mutexes. KexMutex objects with the same name
 * share one counted NamedMutex from a registry, while each CSWCriticalSection owns a recursive
 * mutex.
 */
#include <TalvexAPI/Locks.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Named mutexes of the process: a name stays known while a KexMutex holds it.
struct NamedMutex {
  std::mutex mutex;
  std::string name;
  int users = 0;
};

std::mutex& RegistryLock() {
  // Built on first use, so a KexMutex constructed during static initialisation already finds it.
  static std::mutex lock;
  return lock;
}

std::map<std::string, NamedMutex*>& Registry() {
  static std::map<std::string, NamedMutex*> registry;
  return registry;
}

}  // namespace

KexMutex::KexMutex(CStr name) : handle_(nullptr) {
  // This name is never shared: each such KexMutex gets a mutex of its own, outside the registry.
  if (name == "none") {
    handle_ = new (std::nothrow) NamedMutex;
    if (handle_ != nullptr) {
      static_cast<NamedMutex*>(handle_)->users = 1;
    }
    return;
  }
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto& registry = Registry();
  auto found = registry.find(name.GetText());
  NamedMutex* mutex = nullptr;
  if (found != registry.end()) {
    mutex = found->second;
  } else {
    mutex = new (std::nothrow) NamedMutex;
    if (mutex == nullptr) {
      return;
    }
    mutex->name = name.GetText();
    registry.emplace(mutex->name, mutex);
  }
  ++mutex->users;
  handle_ = mutex;
}

KexMutex::~KexMutex() {
  auto* mutex = static_cast<NamedMutex*>(handle_);
  if (mutex == nullptr) {
    return;
  }
  if (mutex->name.empty()) {
    delete mutex;
    return;
  }
  std::lock_guard<std::mutex> guard(RegistryLock());
  // Counted down under the registry lock, so no constructor can pick up the mutex between its last
  // release and its removal.
  if (--mutex->users == 0) {
    Registry().erase(mutex->name);
    delete mutex;
  }
}

CSWCriticalSection::CSWCriticalSection() : section_(new std::recursive_mutex) {}

CSWCriticalSection::~CSWCriticalSection() { delete static_cast<std::recursive_mutex*>(section_); }

// A thread may enter again while inside; it then owes one Leave for each Enter.
void CSWCriticalSection::Enter() { static_cast<std::recursive_mutex*>(section_)->lock(); }

void CSWCriticalSection::Leave() { static_cast<std::recursive_mutex*>(section_)->unlock(); }
