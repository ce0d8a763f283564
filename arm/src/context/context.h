// The per-arm context and the library's internal operations on it.
//
// Threads of an opened arm:
// - Application threads call the exports. They write the settings
//   (SettingsRecord) and the outgoing set, and wait on SYNC (WaitRecord)
//   with no lock held but the read-request lock. Open and close run on them:
//   they make and release what SetupRecord holds and start and stop the
//   other threads.
// - SYNC (sync_task) exchanges the variable sets with the controller: for
//   each datagram it decodes the incoming set, acts on its flags, gives the
//   semaphores and sends what is pending, all under the context mutex, which
//   it never holds while it waits for a datagram. It owns SyncRecord.
// - SURV (surv_task) compares the packet counter once per watchdog period and
//   declares the connection lost when it stands still (ConnectionRecord).
// - LOOP (loop_task) runs from start_loop to stop_loop: it takes each period
//   tick and calls the periodic function with no lock held, then records the
//   call's duration and overrun (LoopRecord).
//
// Lock order: a lock is only taken while holding locks above it.
//   1. the loop-control lock (start_loop, stop_loop) or the read-request lock
//   2. the context mutex (recursive)
//   3. a semaphore's own lock, the filters' lock, the protocol's session
//      table, the desktop-input lock, the timings lock: nothing is taken
//      under them
// The registry lock and the stop lock are taken with no other lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "context/os_layer.h"
#include "protocol/variable_set.h"
#include "sarvonAPI/sarvonAPI.h"

namespace sarvon {

struct ObjectState;
struct TsigFilter;
struct Matrix;

constexpr uint32_t kMagic = 0x53415256;  // "SARV"

enum ErrorCode : int32_t {
  kNoError = 0,
  kOutOfMemory = 1,
  kCommunicationFailure = 2,
  kInvalidContext = 3,
  kConfigFileNotFound = 4,
  kCommandTimedOut = 6,
  kFunctionNotImplemented = 7,
  kIncorrectValue = 9,
  kUrlSyntaxError = 10,
  kHardwareError = 11,
  kPositionDiscontinuity = 12,
  kPeriodicFunctionNotDefined = 14,
  kNoPerformanceCounter = 15,
  kWrongCommandMode = 17,
  kControlModeNotSupported = 18,
  kWrongMoment = 19,
  kIncorrectVirtualMechanism = 21,
};

// Waits and pauses of the open and close sequences and of read requests.
// The defaults are the library's own; tests shorten them.
struct Timings {
  std::chrono::milliseconds open_wait{1000};
  bool open_wait_ends_at_first_datagram = false;
  std::chrono::milliseconds detach_pause{100};
  std::chrono::milliseconds close_detach_pause{200};
  std::chrono::milliseconds close_request_pause{500};
  std::chrono::milliseconds close_threads_pause{500};
  std::chrono::milliseconds read_reply_timeout{20};
  std::chrono::milliseconds trajectory_first_wait{3000};
  std::chrono::milliseconds trajectory_next_wait{20};
  float watchdog_period = 0.1f;
};
void set_timings(const Timings& timings);
Timings timings();

void set_library_error(int32_t code);
int32_t library_error();

// What open makes and close releases. Open writes it before SYNC starts or,
// once SYNC runs, under the context mutex; between open and close the other
// threads only read it. The object records are guarded by the context mutex.
struct SetupRecord {
  int session = -1;
  std::thread sync_thread;
  std::thread surv_thread;
  int32_t object_count = 1;  // variable 52 at open
  int32_t object_slots = 2;
  ObjectState* objects[2] = {nullptr, nullptr};
  // Per-object scratch arrays of the application calls, made once the object
  // count is known.
  std::vector<float> scratch_stiffness, scratch_pose, scratch_damping, scratch_twist, scratch_wrench;
  std::unique_ptr<float[][7]> trajectory_buffer;  // the incoming set's samples
  float translational_speed_limit = 2.0f;         // variable 56 at open
  float rotational_speed_limit = 6.2831853f;
  double energy_constant = 0.814;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  int32_t controller_version[2] = {2, 60};  // variable 38 at open
};

// Mouse emulation as SYNC keeps it across datagrams.
struct MouseEmulation {
  int32_t previous_mode = 0;
  float last_x = 0;
  float last_y = 0;
  int32_t cursor_x = 0;
  int32_t cursor_y = 0;
  int32_t previous_left = 0;
  int32_t previous_right = 0;
  int32_t calls = 0;
};

// What SYNC writes as datagrams arrive, under the context mutex.
struct SyncRecord {
  int32_t packet_seen = 0;
  uint32_t packet_counter = 0;  // SURV compares it
  uint32_t datagrams_received = 0;
  uint32_t frames_sent = 0;
  int64_t last_tick = 0;  // of the loop's period tick
  int64_t current_time = 0;
  // The speed-factor filter, made at open (or by the first position command
  // when open could not) and stepped by SYNC towards the target.
  double speed_factor_filtered = 0.0;
  double speed_factor_cutoff = 0.5;
  int32_t speed_filter_off = 1;
  TsigFilter* speed_filter = nullptr;
  Matrix* speed_filter_input = nullptr;   // 1x1: the target
  Matrix* speed_filter_output = nullptr;  // 1x1: the filtered value
  MouseEmulation mouse;
};

// The connection's state, written by SURV (and by SYNC when a send fails,
// by open and by close); atomics, read without a lock.
struct ConnectionRecord {
  std::atomic<int32_t> connected{0};
  std::atomic<bool> lost{false};  // a send failed or the watchdog fired
  std::atomic<bool> surv_running{false};
};

// The loop. Application calls set the function and the period under the
// context mutex and start and stop LOOP under the loop-control lock; LOOP
// writes the duration of each call under the context mutex and its flags
// (atomics) without it; SYNC reads the period and the running flag.
struct LoopRecord {
  std::thread thread;
  std::thread::id thread_id;
  std::atomic<int32_t> running{0};
  int32_t ticks = 0;
  float period_us = 0;
  SarvPeriodicFunction function = nullptr;
  void* argument = nullptr;
  std::atomic<int32_t> in_function{0};
  int64_t last_call_duration = 0;
  std::atomic<int32_t> overrun{0};
  std::atomic<bool> free_when_done{false};  // closed from inside the function: LOOP frees the context
};

// Settings and state that the application calls write, under the context
// mutex (open and close write some of them too).
struct SettingsRecord {
  FILE* output = stdout;
  int32_t debug_flags = 0;
  float time_step = 0.1f;
  float watchdog_period = 0.1f;  // SURV reads it
  int32_t watchdog_off = 0;
  int32_t command_type = 0;
  int32_t command_type_set = 0;
  int32_t commanding_started = 0;
  int32_t attach_pending = 0;
  int32_t detach_pending = 0;
  int32_t attached_count = 0;
  double speed_factor_target = 1.0;
  double force_factor = 1.0;
  int32_t indexing_mode = 0;
  float observation_frame[7] = {0, 0, 0, 0, 0, 0, 1};
  float base_frame[7] = {0, 0, 0, 0, 0, 0, 1};
  int32_t vm_active = 0;
  int32_t vm_type = 0;
};

// What a thread waiting on SYNC shares with it. A read request runs under
// the read-request lock, one at a time; the awaited variable and button are
// under the context mutex; each semaphore has its own lock.
struct WaitRecord {
  std::mutex read_request_mutex;
  int32_t awaited_variable = 0;
  int32_t button_previous = 0;
  int32_t button_spare = 0;
  int32_t button_awaited = 0;
  int32_t button_waiting = 0;
  SemaphoreRecord read_reply;   // the awaited variable arrived
  SemaphoreRecord tick;         // a loop period passed; LOOP takes it
  SemaphoreRecord sample;       // variable 29 arrived
  SemaphoreRecord button;       // the awaited button was pressed
  SemaphoreRecord upper_bound;  // variable 49 arrived
};

// What close needs to stop the threads and let the calls leave: the stop
// flag and its signal (stop lock), the signal SYNC gives after each send
// (waited on with the context mutex) and the count of exports running on
// the context (registry lock).
struct CloseRecord {
  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  std::condition_variable_any sent_signal;
  int32_t active_calls = 0;
};

}  // namespace sarvon

// One opened arm. The magic comes first: kMagic from open until close.
struct SarvContext {
  uint32_t magic = 0;
  std::recursive_mutex mutex;          // the context mutex
  sarvon::VariableSet out{};           // context mutex: application calls fill it, SYNC sends it
  sarvon::VariableSet in{};            // context mutex: SYNC decodes into it
  std::atomic<int32_t> error_code{0};  // the last error of an operation, from any thread
  sarvon::SetupRecord setup;
  sarvon::SyncRecord sync;
  sarvon::ConnectionRecord connection;
  sarvon::LoopRecord loop;
  sarvon::SettingsRecord settings;
  sarvon::WaitRecord waits;
  sarvon::CloseRecord closing;
};

namespace sarvon {

// Registry of live contexts: a pointer that is not in it is refused.
void register_context(SarvContext* context);
void unregister_context(SarvContext* context);
bool is_registered(const SarvContext* context);

// The check every export starts with: library error 3 for a null or unknown
// context, context error 2 when need_connection and the connection is lost.
bool check_context(SarvContext* context, bool need_connection = true);

// An export's hold on its context: the check above, and close waits until
// every call holding the context has left before it frees it.
class ContextCall {
 public:
  ContextCall(SarvContext* context, bool need_connection = true);
  ~ContextCall();
  ContextCall(const ContextCall&) = delete;
  ContextCall& operator=(const ContextCall&) = delete;
  explicit operator bool() const { return held_; }

 private:
  SarvContext* context_;
  bool held_ = false;
};

void set_error(SarvContext* context, int32_t code);

// Makes file the output file (null: standard output).
void set_output_file(SarvContext* context, FILE* file);

// Writes a diagnostic to the context's output file under the context lock.
void write_diagnostic(SarvContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Marks variable v for sending (the caller holds the mutex).
void request_send(SarvContext* context, int variable);

// Asks the controller for variable v and waits for it; copy runs under the
// mutex when it arrived. Error 6 on time-out, 2 when the connection is lost.
bool read_request(SarvContext* context, int variable, const std::function<void(const VariableSet&)>& copy);

// Sleeps unless the context is being stopped; false when stopped.
bool pause_unless_stopping(SarvContext* context, std::chrono::milliseconds duration);

// Declares the connection lost and wakes every waiter.
void declare_lost(SarvContext* context);

SarvContext* open_context(const char* connection_string);
int close_context(SarvContext* context);

// Rounds a period to whole ticks of 1/1024 s; false for an unusable period.
bool round_loop_period(float period_s, int32_t& ticks, float& period_us, float& used_s);
int set_periodic_function(SarvContext* context, SarvPeriodicFunction function, float* period, void* argument);
int start_loop(SarvContext* context);
int stop_loop(SarvContext* context);
// What LOOP does after one periodic call that took duration microseconds.
void finish_periodic_call(SarvContext* context, int64_t duration_us);

// Releases the virtual object, or the avatar (switch 0, zero gains), as at
// open and close.
void detach_virtual_object(SarvContext* context, bool avatar = false);
// Sets every object's coupling gains to zero.
void zero_vo_gains(SarvContext* context);

// Object records, speed-factor filter and energy references.
bool create_object_states(SarvContext* context);
void destroy_object_states(SarvContext* context);
bool setup_speed_factor_filter(SarvContext* context);
void compute_energy_references(SarvContext* context);

// What SYNC does on incoming variables.
void on_mouse_state(SarvContext* context);
void on_rearm_limiters(SarvContext* context);
void on_buttons(SarvContext* context);
void step_speed_factor_filter(SarvContext* context);

// The loop's period tick for a datagram decoded at now_us (the caller holds
// the mutex and reads the clock). While the loop runs a tick is due when the
// period less half a controller period has passed since the last tick, so a
// datagram that arrives a little early still gives its tick; a period of 0
// ticks on every datagram. True when it gave a tick.
constexpr double kTickMarginUs = 976.5625 / 2;
bool period_tick(SarvContext* context, int64_t now_us);

void sync_task(SarvContext* context);
void surv_task(SarvContext* context);
void loop_task(SarvContext* context);

int exchange_versions(SarvContext* context);
int get_controller_version(SarvContext* context, int* major, int* minor);

}  // namespace sarvon
