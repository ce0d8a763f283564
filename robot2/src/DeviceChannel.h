// The device channel: a channel handle with buffered mode, and the exchange of one text
// command (or one batch of held-back commands) with the robot.
#pragma once

#include "Channel.h"
#include "HandleTable.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvex2 {

inline constexpr int kDevicePort = 7654;
inline constexpr int kBufferSlots = 32;
inline constexpr std::size_t kSlotTextSize = 512;  // 511 characters and the NUL

// One held-back command; an empty text marks a free slot.
struct CommandSlot {
  char text[kSlotTextSize] = {};
  double* out = nullptr;
  int count = 0;
};

struct DeviceHandle : ChannelHandle {
  // Read and written only under the channel mutex.
  int buffered = 0;
  CommandSlot slots[kBufferSlots];
};

// Creates and connects a device handle; returns the new handle or -1.
int OpenDevice(const char* host);
// 0, or -1 for a handle that is not an open device.
int CloseDevice(long handle);

// Sends command as one frame and receives one reply text. 0 on success, 1 when the
// handle is buffered (nothing sent), -1 when the exchange failed. The caller holds the
// channel lock.
int ExchangeTextCommand(const std::string& command, DeviceHandle& device, std::string& reply);

// Holds a command back in the first free slot: 1, or -1 when no slot is free or the
// text does not fit a slot. The caller holds the channel lock.
int StoreBufferedCommand(DeviceHandle& device, const std::string& text, double* out, int count);

// Reads the grouped reply of a batch: per sent slot in order, a result code (dropped)
// and the slot's count of values into its out array, from the array's start.
void ReadBatchReply(std::string_view reply, const std::vector<const CommandSlot*>& sent);

// Runs function on the device behind handle, holding its channel lock: what function
// returns, or -1 for a handle that is not an open device.
template <class Function>
int WithOpenDevice(long handle, Function&& function) {
  auto device = Handles().FindAs<DeviceHandle>(handle);
  if (!device) return -1;
  ChannelLock lock(*device);
  if (device->closed) return -1;
  return function(*device);
}

int BeginBuffer(long handle);
int EndBuffer(long handle);

}  // namespace talvex2
