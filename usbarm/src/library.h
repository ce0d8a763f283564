// VarnexAPI's state: one record per device index, the streaming thread and its locks.
//
// Threads: the application's, which may call any export at any time (openVAPI and
// freeVAPI are not synchronised with the others), and the one streaming thread. openVAPI
// starts it; freeVAPI, or the next openVAPI, stops it through stopRequested and joins it.
// From the disabled callback, on the thread itself, freeVAPI lets it end after the cycle
// (the next stop joins it) and openVAPI keeps it streaming. tSamp milliseconds after each
// cycle it sends each enabled device its set-points and stores the angles, velocities and
// torques of the reply in the device's record. The library's destruction stops it too.
//
// Locks, in this order:
//   1. dataLock (recursive): the records' values, set-points, flags, mode, callback,
//      serial number and name, and the streaming thread's walk over the first nAttached
//      records. The streaming thread holds it for a whole cycle, its USB exchanges and
//      the application's disabled callback included; the callback may call the exports,
//      which take the locks again on that thread.
//   2. usbLock (recursive): one packet written and its reply read, as one unit. The
//      command exports take it alone, and dataLock only once they have let it go; so the
//      handles are stored under both.
// stopMutex guards stopRequested, tSamp and the wait between cycles; it comes last: no
// lock is taken while it is held (the exports called from the disabled callback take it
// under dataLock). The named mutex kMutexName is only created and closed; nothing locks it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "kinematics.h"
#include "posix/named_mutex.h"
#include "varnex/VarnexAPI.h"
#include "winusb/winusb.h"

namespace varnex {

inline constexpr int kMaxDevices = 16;
inline constexpr const char* kInterfaceClass = "{58D07210-27C1-11DD-BD0B-0800200C9A66}";
inline constexpr const char* kMutexName = "VarnexAPI_AccessMutex";

struct VAPI_device {
  std::unique_ptr<winusb::Device> usbHandle;
  std::int32_t serialNo = 0;
  char productName[64] = {};
  double jointAngles[8] = {};
  double jointVelocities[8] = {};
  double countsToRad[8] = {};
  double jointTorques[8] = {};
  std::int32_t forceSetpoints[8] = {};
  std::int32_t torqueSetpoints[8] = {};
  std::int32_t mode2Setpoints[8] = {};
  KinematicsFunction kinematicsFunc = nullptr;
  VAPI_DisabledCallback disabledCallback = nullptr;
  std::uint8_t enabledFlag = 0;
  std::uint8_t modeByte = 0;
};

struct Library {
  VAPI_device deviceData[kMaxDevices];
  int nAttached = 0;
  int tSamp = 1;
  std::recursive_mutex dataLock;
  std::recursive_mutex usbLock;
  std::thread stream_thread;
  std::unique_ptr<platform::NamedMutex> named_mutex;

  // The streaming thread's stop request.
  std::mutex stopMutex;
  std::condition_variable stopSignal;
  bool stopRequested = false;

  winusb::Backend* backend = &winusb::libusbBackend();

  ~Library();
};

Library& library();

// Replaces the platform backend; for tests, while the library is closed.
void setBackend(winusb::Backend* backend);

int PopulateDeviceList_WinAPI(int* nDevices);
int StreamFunction(void* unused);
void Zero_Setpoints_VAPI(int i);

}  // namespace varnex
