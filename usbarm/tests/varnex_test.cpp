// VarnexAPI driven through a fake device-setup backend and fake arms.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

#include "fake_arm.h"
#include "library.h"
#include "posix/named_mutex.h"
#include "varnex/VarnexAPI.h"

namespace {

using fake::Bytes;

constexpr const char* kModel1 = "USB\\VID_FFFF&PID_0000&REV_0100";
constexpr const char* kModel2 = "usb\\vid_ffff&pid_0001&rev_0002";

std::mutex callbackMutex;
std::condition_variable callbackSignal;
int callbackCode = -1;
void recordCode(unsigned char code) {
  std::lock_guard lock(callbackMutex);
  callbackCode = code;
  callbackSignal.notify_all();
}
bool waitForCallback(int code) {
  std::unique_lock lock(callbackMutex);
  return callbackSignal.wait_for(lock, std::chrono::seconds(10), [&] { return callbackCode == code; });
}

class Varnex : public ::testing::Test {
 protected:
  void SetUp() override {
    varnex::setBackend(&backend_);
    {
      std::lock_guard lock(callbackMutex);
      callbackCode = -1;
    }
    for (int i = 0; i < 16; ++i) setDisabledCallBack(i, nullptr);
  }
  void TearDown() override {
    freeVAPI();
    varnex::setBackend(&winusb::libusbBackend());
  }

  // Opens with the given slots; returns openVAPI's result.
  int open(std::vector<fake::Slot> slots, int period = 1) {
    backend_.slots = std::move(slots);
    return openVAPI(&count_, period);
  }
  fake::Arm& arm(std::size_t i) { return *backend_.slots.at(i).arm; }

  // Waits until arm i has received `more` stream packets after the ones it has now.
  bool streamedMore(std::size_t i, std::size_t more) {
    const std::size_t base = arm(i).count(0xCA) + arm(i).count(0xCB);
    return arm(i).waitFor([&](const std::vector<Bytes>& got) {
      std::size_t n = 0;
      for (const Bytes& b : got) n += b[0] == 0xCA || b[0] == 0xCB;
      return n >= base + more;
    });
  }
  Bytes lastStream(std::size_t i) {
    const auto got = arm(i).received();
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if ((*it)[0] == 0xCA || (*it)[0] == 0xCB) return *it;
    return {};
  }

  fake::Backend backend_;
  int count_ = -7;
};

TEST_F(Varnex, OpenCountsEveryInterfaceAndDisablesTheOpenedOnes) {
  fake::Slot unopenable{kModel1};
  unopenable.openFails = true;
  ASSERT_EQ(open({{kModel1}, {"USB\\VID_1234&PID_0000"}, {kModel2}, unopenable}), 1);
  EXPECT_EQ(count_, 4);
  for (std::size_t i : {0u, 2u}) {
    ASSERT_EQ(arm(i).received().size(), 1u);
    EXPECT_EQ(arm(i).received()[0], Bytes{0xC1});
  }
  EXPECT_TRUE(arm(1).received().empty());

  int serial = -1;
  char name[64];
  EXPECT_EQ(getSerialNoVAPI(0, &serial), 1);
  EXPECT_EQ(serial, 12345678);
  EXPECT_EQ(getProductNameVAPI(0, name), 1);
  EXPECT_STREQ(name, "Test arm");
  EXPECT_EQ(getSerialNoVAPI(1, &serial), 1);
  EXPECT_EQ(serial, 0);

  // No recognised model: no kinematics, the caller's array untouched.
  double task[12];
  std::fill(std::begin(task), std::end(task), 42.0);
  EXPECT_EQ(readTaskPositionVAPI(1, task), -1);
  EXPECT_EQ(task[0], 42.0);
  // A recognised model keeps its kinematics even when its path did not open.
  EXPECT_EQ(readTaskPositionVAPI(3, task), 1);
  // Without a handle every command fails.
  EXPECT_EQ(enableDeviceVAPI(1), -1);
  EXPECT_EQ(enableDeviceVAPI(3), -1);
  EXPECT_EQ(homeDeviceVAPI(3), -1);
}

// The serial descriptor's characters are taken as digits unchecked; the number they make
// is kept in 32 bits.
TEST_F(Varnex, SerialNumberOfOtherCharactersWrapsToInt32) {
  struct SerialCase {
    std::string serial;
    int expected;
  };
  for (const SerialCase& c : {SerialCase{"0000000:", 10}, SerialCase{"/0000000", -10000000},
                              SerialCase{std::string(8, '\xff'), static_cast<int>(2299999977LL - 4294967296LL)}}) {
    fake::Slot slot{kModel1};
    slot.arm->serial = c.serial;
    ASSERT_EQ(open({slot}), 1);
    int serial = 0;
    ASSERT_EQ(getSerialNoVAPI(0, &serial), 1);
    EXPECT_EQ(serial, c.expected) << c.serial;
    freeVAPI();
  }
}

TEST_F(Varnex, OpenFailures) {
  EXPECT_EQ(open({}), -1);
  EXPECT_EQ(count_, 0);
  freeVAPI();

  backend_.listFails = true;
  count_ = -7;
  EXPECT_EQ(open({{kModel1}}), -1);
  EXPECT_EQ(count_, 0);
  freeVAPI();

  backend_.listFails = false;
  fake::Slot broken{kModel2};
  broken.initFails = true;
  count_ = -7;
  EXPECT_EQ(open({{kModel1}, broken}), -1);
  EXPECT_EQ(count_, 0);
}

TEST_F(Varnex, StreamingPeriodIsClamped) {
  for (auto [asked, used] : {std::pair{0, 1}, {-5, 1}, {250, 100}, {37, 37}, {100, 100}}) {
    open({{kModel1}}, asked);
    EXPECT_EQ(varnex::library().tSamp, used) << asked;
    freeVAPI();
  }
}

TEST_F(Varnex, IndexOutsideTheTableIsRefused) {
  ASSERT_EQ(open({{kModel1}}), 1);
  const std::size_t before = arm(0).received().size();
  int number;
  unsigned char byte;
  double values[12] = {};
  char name[64];
  for (int index : {-1, 16}) {
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"enable", [&] { return enableDeviceVAPI(index); }},
        {"disable", [&] { return disableDeviceVAPI(index); }},
        {"isEnabled", [&] { return isEnabledVAPI(index); }},
        {"serial", [&] { return getSerialNoVAPI(index, &number); }},
        {"name", [&] { return getProductNameVAPI(index, name); }},
        {"setMode", [&] { return setModeVAPI(index, 0); }},
        {"getMode", [&] { return getModeVAPI(index, &byte); }},
        {"fault", [&] { return getFaultVAPI(index, &byte); }},
        {"callback", [&] { return setDisabledCallBack(index, recordCode); }},
        {"home", [&] { return homeDeviceVAPI(index); }},
        {"isHomed", [&] { return isHomedVAPI(index); }},
        {"angles", [&] { return readJointAnglesVAPI(index, values); }},
        {"velocity", [&] { return readJointVelocityVAPI(index, values); }},
        {"torque", [&] { return readJointTorqueVAPI(index, values); }},
        {"task", [&] { return readTaskPositionVAPI(index, values); }},
        {"force", [&] { return writeForceVAPI(index, values); }},
        {"torques", [&] { return writeJointTorqueVAPI(index, values); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), -1) << name << " at " << index;
  }
  EXPECT_EQ(arm(0).received().size(), before);
}

TEST_F(Varnex, CommandsAndTheirAnswers) {
  ASSERT_EQ(open({{kModel1}}), 1);
  arm(0).update([](fake::Arm& a) { a.fault = 9; });
  EXPECT_EQ(isEnabledVAPI(0), 0);
  EXPECT_EQ(enableDeviceVAPI(0), 1);
  EXPECT_EQ(varnex::library().deviceData[0].enabledFlag, 1);
  EXPECT_EQ(isEnabledVAPI(0), 1);
  EXPECT_EQ(disableDeviceVAPI(0), 1);
  EXPECT_EQ(varnex::library().deviceData[0].enabledFlag, 0);
  EXPECT_EQ(isHomedVAPI(0), 0);
  EXPECT_EQ(homeDeviceVAPI(0), 1);
  EXPECT_EQ(isHomedVAPI(0), 1);
  unsigned char value = 0;
  EXPECT_EQ(setModeVAPI(0, 2), 1);
  EXPECT_EQ(getModeVAPI(0, &value), 1);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(getFaultVAPI(0, &value), 1);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(arm(0).received().back(), Bytes{0xC8});

  // Mode 3 is refused before anything is sent.
  const std::size_t sent = arm(0).received().size();
  EXPECT_EQ(setModeVAPI(0, 3), -1);
  EXPECT_EQ(arm(0).received().size(), sent);
}

TEST_F(Varnex, RefusedCommandsChangeNothing) {
  ASSERT_EQ(open({{kModel1}}), 1);
  arm(0).update([](fake::Arm& a) { a.refuseCommands = true; });
  unsigned char value = 77;
  EXPECT_EQ(enableDeviceVAPI(0), -1);
  EXPECT_EQ(varnex::library().deviceData[0].enabledFlag, 0);
  EXPECT_EQ(isEnabledVAPI(0), -1);
  EXPECT_EQ(homeDeviceVAPI(0), -1);
  EXPECT_EQ(isHomedVAPI(0), -1);
  EXPECT_EQ(setModeVAPI(0, 0), -1);
  EXPECT_EQ(varnex::library().deviceData[0].modeByte, 1);
  EXPECT_EQ(getModeVAPI(0, &value), -1);
  EXPECT_EQ(getFaultVAPI(0, &value), -1);
  EXPECT_EQ(value, 77);
}

TEST_F(Varnex, StreamsTheSetPointsOfTheCurrentMode) {
  ASSERT_EQ(open({{kModel1}}), 1);
  double force[8] = {2.9, -2.9, 3, 4, 5, 6, 7, 8};
  double torque[8] = {-10.5, 20, 30, 40, 50, 60, 70, 80};
  writeForceVAPI(0, force);
  writeJointTorqueVAPI(0, torque);
  EXPECT_EQ(varnex::library().deviceData[0].forceSetpoints[0], 2);
  EXPECT_EQ(varnex::library().deviceData[0].forceSetpoints[1], -2);
  ASSERT_EQ(setModeVAPI(0, 0), 1);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  ASSERT_TRUE(streamedMore(0, 2));
  Bytes packet = lastStream(0);
  EXPECT_EQ(packet[0], 0xCA);
  const int forceExpected[8] = {2, -2, 3, 4, 5, 6, 6, 6};  // the sixth again in 7 and 8
  for (int k = 0; k < 8; ++k) EXPECT_EQ(fake::int32At(packet, 1 + 4 * k), forceExpected[k]) << k;
  for (int b = 33; b < 64; ++b) EXPECT_EQ(packet[b], 0) << b;

  ASSERT_EQ(setModeVAPI(0, 1), 1);
  ASSERT_TRUE(streamedMore(0, 2));
  packet = lastStream(0);
  EXPECT_EQ(fake::int32At(packet, 1), -10);
  EXPECT_EQ(fake::int32At(packet, 21), 60);
  EXPECT_EQ(fake::int32At(packet, 29), 60);

  ASSERT_EQ(setModeVAPI(0, 2), 1);  // the third set is never written: zeros
  ASSERT_TRUE(streamedMore(0, 2));
  packet = lastStream(0);
  EXPECT_EQ(packet, Bytes{0xCA});

  // A device reporting a mode above 2 gets empty packets until its mode is set again.
  arm(0).update([](fake::Arm& a) { a.mode = 5; });
  unsigned char mode = 0;
  ASSERT_EQ(getModeVAPI(0, &mode), 1);
  EXPECT_EQ(mode, 5);
  ASSERT_TRUE(streamedMore(0, 2));
  EXPECT_EQ(lastStream(0), Bytes{0xCB});
}

TEST_F(Varnex, StateReportsBecomeJointValues) {
  ASSERT_EQ(open({{kModel2}}), 1);
  arm(0).update([](fake::Arm& a) {
    a.positions[0] = -1;    // FF FF FF
    a.positions[6] = 1440;  // one turn of joint 7
    a.positions[7] = 5;     // joint 8 unscaled
    a.velocities[2] = -8388608;
    a.torques[0] = -32768;  // 00 80
    a.torques[6] = 1234;
  });
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  ASSERT_TRUE(streamedMore(0, 2));
  double q[8], qd[8], tau[8];
  readJointAnglesVAPI(0, q);
  readJointVelocityVAPI(0, qd);
  readJointTorqueVAPI(0, tau);
  EXPECT_DOUBLE_EQ(q[0], -0.001533981);
  EXPECT_DOUBLE_EQ(q[6], 1440 * 0.004363323);
  EXPECT_DOUBLE_EQ(q[7], 5.0);
  EXPECT_EQ(qd[2], -8388608.0);
  EXPECT_EQ(tau[0], -32768.0);
  EXPECT_EQ(tau[6], 1234.0);
  EXPECT_EQ(tau[7], 0.0);
  double task[12];
  EXPECT_EQ(readTaskPositionVAPI(0, task), 1);
}

TEST_F(Varnex, ReplyOtherThanStateReportDisablesTheDevice) {
  ASSERT_EQ(open({{kModel1}, {kModel1}}), 1);
  setDisabledCallBack(0, recordCode);
  double force[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  writeForceVAPI(0, force);
  writeJointTorqueVAPI(0, force);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  ASSERT_EQ(enableDeviceVAPI(1), 1);
  arm(0).scriptStreamReply(Bytes{0xA0, 7});
  ASSERT_TRUE(waitForCallback(7));
  const std::size_t streamedToFirst = arm(0).count(0xCA);
  // Device 1 keeps streaming; device 0 is not streamed again.
  ASSERT_TRUE(streamedMore(1, 3));
  EXPECT_EQ(arm(0).count(0xCA), streamedToFirst);
  const varnex::VAPI_device& first = varnex::library().deviceData[0];
  EXPECT_EQ(first.enabledFlag, 0);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(first.forceSetpoints[k], 0);
    EXPECT_EQ(first.torqueSetpoints[k], 0);
    EXPECT_EQ(first.mode2Setpoints[k], 0);
  }
  // Enabled again, it is streamed again.
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  ASSERT_TRUE(streamedMore(0, 1));
}

std::atomic<int> reentrantResult{0};
void callsBack(unsigned char) {
  double q[8];
  reentrantResult = isEnabledVAPI(0) + 10 * readJointAnglesVAPI(0, q);
}

TEST_F(Varnex, CallbackMayCallTheLibrary) {
  ASSERT_EQ(open({{kModel1}}), 1);
  setDisabledCallBack(0, callsBack);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  arm(0).scriptStreamReply(Bytes{0x00, 1});
  ASSERT_TRUE(arm(0).waitFor([](const std::vector<Bytes>& got) { return !got.empty() && got.back()[0] == 0xC2; }));
  EXPECT_EQ(freeVAPI(), 1);        // the callback has returned: the thread can be joined
  EXPECT_EQ(reentrantResult, 11);  // the fake still counts itself enabled; angles copied
}

// Threads of this process.
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}
// A joined thread may still be listed for a moment.
bool threadCountBecomes(std::size_t n) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadCount() != n) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Set by a disabled callback once it has done its calls.
struct Event {
  std::mutex mutex;
  std::condition_variable signal;
  bool set = false;
  void notify() {
    std::lock_guard lock(mutex);
    set = true;
    signal.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return signal.wait_for(lock, std::chrono::seconds(10), [&] { return set; });
  }
  void clear() {
    std::lock_guard lock(mutex);
    set = false;
  }
};
Event callbackDone;
std::atomic<bool> freeBeforeReopen{false};
std::atomic<int> reopenResult{0};
int reopenCount = -1;
void reopens(unsigned char) {
  if (freeBeforeReopen) freeVAPI();
  reopenResult = openVAPI(&reopenCount, 2);
  callbackDone.notify();
}
void frees(unsigned char) {
  freeVAPI();
  callbackDone.notify();
}

TEST_F(Varnex, OpeningFromTheCallbackKeepsOneStreamingThread) {
  for (const bool freeFirst : {false, true}) {
    SCOPED_TRACE(freeFirst ? "freeVAPI, then openVAPI" : "openVAPI");
    freeBeforeReopen = freeFirst;
    callbackDone.clear();
    ASSERT_EQ(open({{kModel1}, {kModel2}}), 1);
    // The streaming thread, and any thread a sanitizer's runtime started with it.
    const std::size_t streaming = threadCount();
    setDisabledCallBack(0, reopens);
    ASSERT_EQ(enableDeviceVAPI(0), 1);
    arm(0).scriptStreamReply(Bytes{0xA0, 3});
    ASSERT_TRUE(callbackDone.wait());
    EXPECT_EQ(reopenResult, 1);
    EXPECT_EQ(reopenCount, 2);
    EXPECT_EQ(arm(1).received().back(), Bytes{0xC1});
    // The thread that ran the callback goes on, alone, at the new period.
    EXPECT_EQ(threadCount(), streaming);
    ASSERT_EQ(enableDeviceVAPI(1), 1);
    EXPECT_TRUE(streamedMore(1, 3));
    EXPECT_EQ(threadCount(), streaming);
    {
      std::lock_guard lock(varnex::library().stopMutex);
      EXPECT_EQ(varnex::library().tSamp, 2);
    }
    EXPECT_EQ(freeVAPI(), 1);
    EXPECT_TRUE(threadCountBecomes(streaming - 1));
  }
}

TEST_F(Varnex, FreeFromTheCallbackLetsTheThreadEndAndTheNextOpenStartsOne) {
  callbackDone.clear();
  ASSERT_EQ(open({{kModel1}}), 1);
  const std::size_t streaming = threadCount();
  setDisabledCallBack(0, frees);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  arm(0).scriptStreamReply(Bytes{0xA0, 3});
  ASSERT_TRUE(callbackDone.wait());
  EXPECT_TRUE(threadCountBecomes(streaming - 1));
  EXPECT_EQ(arm(0).received().back(), Bytes{0xC9});

  ASSERT_EQ(open({{kModel1}}), 1);
  EXPECT_EQ(threadCount(), streaming);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  EXPECT_TRUE(streamedMore(0, 2));
  EXPECT_EQ(freeVAPI(), 1);
  EXPECT_TRUE(threadCountBecomes(streaming - 1));
}

// The next two are races that ThreadSanitizer reports; elsewhere they pass either way.

// Marks record 0 enabled while the second device is set up, so that the streaming thread
// works on the records from the moment their count is stored.
class EnablingBackend : public fake::Backend {
 public:
  std::unique_ptr<winusb::Device> initialize(std::unique_ptr<winusb::File> file) override {
    auto handle = fake::Backend::initialize(std::move(file));
    if (++initialized == 2) {
      std::lock_guard data(varnex::library().dataLock);
      varnex::library().deviceData[0].enabledFlag = 1;
    }
    return handle;
  }
  int initialized = 0;
};

TEST_F(Varnex, CountIsStoredForTheRunningStreamingThread) {
  EnablingBackend backend;
  backend.slots = {{kModel1}, {kModel1}};
  varnex::setBackend(&backend);
  int count = 0;
  ASSERT_EQ(openVAPI(&count, 1), 1);
  // Streaming cycles after the open, with no other call into the library meanwhile.
  fake::Arm& first = *backend.slots[0].arm;
  ASSERT_TRUE(first.waitFor([](const std::vector<Bytes>& got) {
    std::size_t streamed = 0;
    for (const Bytes& b : got) streamed += b[0] == 0xCA;
    return streamed >= 2;
  }));
  EXPECT_EQ(freeVAPI(), 1);
}

// While the callback opens the library again, device 0's set-up waits for a command that the
// application sends to that device meanwhile. The wait uses relaxed atomics, which order
// nothing, so that only the library's own locks order the two threads.
class CommandDuringReopenBackend : public fake::Backend {
 public:
  std::unique_ptr<winusb::Device> initialize(std::unique_ptr<winusb::File> file) override {
    if (reopening.load(std::memory_order_relaxed) && ++initialized == 1) {
      commandDue.store(true, std::memory_order_relaxed);
      spinUntil(commandSent);
    }
    return fake::Backend::initialize(std::move(file));
  }
  static bool spinUntil(const std::atomic<bool>& flag) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load(std::memory_order_relaxed)) {
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::atomic<bool> reopening{false}, commandDue{false}, commandSent{false};
  int initialized = 0;
};

TEST_F(Varnex, HandlesAreStoredUnderTheUsbLock) {
  CommandDuringReopenBackend backend;
  backend.slots = {{kModel1}};
  varnex::setBackend(&backend);
  freeBeforeReopen = false;
  callbackDone.clear();
  int count = 0;
  ASSERT_EQ(openVAPI(&count, 1), 1);
  setDisabledCallBack(0, reopens);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  backend.reopening = true;
  backend.slots[0].arm->scriptStreamReply(Bytes{0xA0, 3});
  ASSERT_TRUE(CommandDuringReopenBackend::spinUntil(backend.commandDue));
  EXPECT_EQ(isEnabledVAPI(0), -1);  // the records have been reset: no handle yet
  backend.commandSent.store(true, std::memory_order_relaxed);
  ASSERT_TRUE(callbackDone.wait());
  EXPECT_EQ(reopenResult, 1);
  EXPECT_EQ(isEnabledVAPI(0), 0);  // the handle stored again; the arm was told to disable
  EXPECT_EQ(freeVAPI(), 1);
}

TEST_F(Varnex, FreeReleasesEveryDeviceAndStopsStreaming) {
  fake::Slot first{kModel1}, second{kModel2};
  ASSERT_EQ(open({first, second}), 1);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  ASSERT_TRUE(streamedMore(0, 1));
  EXPECT_EQ(freeVAPI(), 1);
  EXPECT_EQ(varnex::library().nAttached, 0);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(arm(i).received().back(), Bytes{0xC9}) << i;
    EXPECT_TRUE(*backend_.slots[i].released) << i;
  }
  const std::size_t after = arm(0).received().size();
  EXPECT_EQ(enableDeviceVAPI(0), -1);  // no handle any more
  EXPECT_EQ(arm(0).received().size(), after);
}

// The mutex's name is system-wide: another process may keep it for a while. True once a
// mutex of that name can be created (and is let go again) within a generous time.
bool nameComesFree() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (platform::NamedMutex("VarnexAPI_AccessMutex").created()) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(Varnex, OpenHoldsTheNamedMutex) {
  ASSERT_TRUE(nameComesFree()) << "the system-wide mutex VarnexAPI_AccessMutex is kept by another process";
  ASSERT_EQ(open({{kModel1}}), 1);
  {
    platform::NamedMutex other("VarnexAPI_AccessMutex");
    EXPECT_TRUE(other.valid());
    EXPECT_FALSE(other.created());
  }
  freeVAPI();
  EXPECT_TRUE(nameComesFree()) << "VarnexAPI_AccessMutex still exists a minute after freeVAPI: "
                                  "the library kept it, or another process took it meanwhile";
}

// The streaming thread's scheduling class, seen from the disabled callback that runs on it.
std::atomic<int> streamingPolicy{-1};
void recordPolicy(unsigned char code) {
  streamingPolicy = sched_getscheduler(0);
  recordCode(code);
}

TEST_F(Varnex, TheStreamingThreadGetsNoRealTimeClass) {
  ASSERT_EQ(open({{kModel1}}), 1);
  setDisabledCallBack(0, recordPolicy);
  ASSERT_EQ(enableDeviceVAPI(0), 1);
  arm(0).scriptStreamReply(Bytes{0xA0, 3});
  ASSERT_TRUE(waitForCallback(3));
  EXPECT_EQ(streamingPolicy, SCHED_OTHER);
}

}  // namespace
