#include "platform/named_mutex.h"

#include <fcntl.h>
#include <semaphore.h>

namespace platform {

NamedMutex::NamedMutex(const std::string& name) : name_("/" + name) {
  // A count of 0 is a mutex owned by its creator.
  sem_t* sem = sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (sem != SEM_FAILED) {
    created_ = true;
  } else {
    sem = sem_open(name_.c_str(), 0);
  }
  if (sem != SEM_FAILED) handle_ = sem;
}

NamedMutex::~NamedMutex() {
  if (!handle_) return;
  sem_close(static_cast<sem_t*>(handle_));
  // The creator's handle is the last one its users rely on, as for a kernel object
  // that goes when its creating process lets go.
  if (created_) sem_unlink(name_.c_str());
}

}  // namespace platform
