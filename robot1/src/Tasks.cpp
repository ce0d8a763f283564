/*
 * Runs functions on their own std::thread and hands out a heap handle that KillTask joins and
 * frees. SpawnTask passes a heap record to the new thread, which waits on a promise until the
 * handle has been stored, then frees the record and calls the function. Socket closing and the
 * timeval conversion stand apart from this.
 */
#include "Tasks.h"

#include <TalvexAPI/Str.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <new>
#include <thread>

struct CTaskThread {
  std::thread thread;
};

namespace {

struct TaskRecord {
  void* argument;
  TaskFunction function;
  int taskPriority;
  uint32_t stackSize;
  uint32_t options;
  int threadPriority;
  CStr name;
};

void RunTask(TaskRecord* record, std::future<void> started) {
  started.wait();  // the spawner has stored the handle
  TaskFunction function = record->function;
  void* argument = record->argument;
  // The started thread owns the record; SpawnTask frees it only when no thread could be created.
  delete record;
  function(argument);
}

}  // namespace

TaskHandle SpawnTask(const char* name, TaskFunction function, void* argument, int taskPriority, uint32_t stackSize,
                     uint32_t options, int threadPriority, TaskHandle* store) {
  auto* record =
      new (std::nothrow) TaskRecord{argument, function, taskPriority, stackSize, options, threadPriority, CStr(name)};
  auto* handle = new (std::nothrow) CTaskThread;
  if (record == nullptr || handle == nullptr) {
    delete record;
    delete handle;
    return nullptr;
  }
  std::promise<void> start;
  try {
    handle->thread = std::thread(RunTask, record, start.get_future());
  } catch (...) {
    delete record;
    delete handle;
    return nullptr;
  }
  if (store != nullptr) {
    *store = handle;
  }
  start.set_value();
  return handle;
}

bool IsCurrentTask(TaskHandle handle) {
  return handle != nullptr && handle->thread.get_id() == std::this_thread::get_id();
}

int KillTask(TaskHandle handle) {
  if (handle == nullptr) {
    return 0;
  }
  if (handle->thread.joinable()) {
    // A thread cannot join itself, so a task ending itself is detached and runs on after its
    // handle is freed.
    if (IsCurrentTask(handle)) {
      handle->thread.detach();
    } else {
      handle->thread.join();
    }
  }
  delete handle;
  return 0;
}

int TaskDelay(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return 0;
}

bool CloseSocket(int socket) {
  shutdown(socket, SHUT_WR);
  return close(socket) == 0;
}

void MillisecondsToTimeval(int milliseconds, timeval& value) {
  value.tv_sec = milliseconds / 1000;
  // The remainder becomes microseconds: 2500 ms gives 2 s and 500000 us.
  value.tv_usec = (milliseconds % 1000) * 1000;
}
