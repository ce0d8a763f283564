// Named tasks (threads), socket closing and time values.
#pragma once

#include <cstdint>

struct timeval;
struct CTaskThread;

using TaskHandle = CTaskThread*;
using TaskFunction = int (*)(void* argument);

// Starts function(argument) on a new thread; null on failure. The task priority, stack
// size, options and thread priority are recorded only. The handle belongs to the caller,
// who ends it with KillTask once the function has been made to return. With store, the
// handle is stored there before the function starts.
TaskHandle SpawnTask(const char* name, TaskFunction function, void* argument, int taskPriority, uint32_t stackSize,
                     uint32_t options, int threadPriority, TaskHandle* store = nullptr);
// Waits for the task to end (a task that ends itself is let go) and frees the handle.
int KillTask(TaskHandle handle);
bool IsCurrentTask(TaskHandle handle);
int TaskDelay(int milliseconds);
// Shuts the sending direction down and closes; true when the close succeeded.
bool CloseSocket(int socket);
void MillisecondsToTimeval(int milliseconds, timeval& value);

// Priorities and sizes the channels spawn with.
constexpr int kChannelTaskPriority = 60;
constexpr uint32_t kChannelTaskStackSize = 10000;
constexpr uint32_t kChannelTaskOptions = 8;
