/*
 * Builds, guards and tears down the context that the library's threads and the application's calls
 * share. Opening starts the transport and SYNC, waits for a first packet, starts SURV, sizes the
 * per-object buffers and registers the context last. From then on a ContextCall counts each caller
 * inside, and closing first unregisters the context, then waits for that count to reach zero
 * before freeing anything. Data for the controller is written to the out set under the context's
 * mutex and flagged with request_send; replies are read from the in set, with read_request pairing
 * the two.
 */
#include "context/context.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <unordered_set>

#include "desktop/desktop_input.h"
#include "protocol/connection_string.h"
#include "protocol/protocol.h"
#include "protocol/udp_transport.h"

namespace sarvon {
namespace {

std::atomic<int32_t> library_error_code{0};

std::mutex timings_mutex;
Timings current_timings;

// Guards live_contexts and also the active_calls count of the contexts, so finding a context and
// entering it are one step as seen from close_context.
std::mutex registry_mutex;
std::condition_variable calls_left;
std::unordered_set<const SarvContext*> live_contexts;

const float kIdentityPose[7] = {0, 0, 0, 0, 0, 0, 1};

void set_identity(float* pose) { std::memcpy(pose, kIdentityPose, sizeof(kIdentityPose)); }

// Needs the trajectory buffer to be allocated already, since the in set takes a plain pointer to
// it. Resetting the sets leaves zero quaternions, hence the identity written to the poses
// afterwards.
void initialise_variable_sets(SarvContext* context) {
  for (VariableSet* set : {&context->out, &context->in}) {
    *set = VariableSet{};
    set->object_count = 1;
    for (int object = 0; object < kObjectSlots; ++object) {
      set_identity(set->pose[object]);
      set_identity(set->physical_pose[object]);
      set_identity(set->avatar_pose[object]);
    }
    set_identity(set->center_sphere);
  }
  set_identity(context->out.observation_frame);
  set_identity(context->out.base_frame);
  set_identity(context->out.catch_frame);
  set_identity(context->out.vm_base_frame);
  context->out.speed_factor = 1.0f;
  context->out.force_factor = 1.0f;
  context->in.trajectory_samples = context->setup.trajectory_buffer.get();
}

// Wakes threads blocked on a reply, tick, sample, button or upper bound. Callers set their stop or
// lost flag first where the woken thread has to tell why it was woken.
void interrupt_waiters(SarvContext* context) {
  WaitRecord& waits = context->waits;
  for (SemaphoreRecord* s : {&waits.read_reply, &waits.tick, &waits.sample, &waits.button, &waits.upper_bound}) {
    s->interrupt();
  }
}

// Stops and joins SURV, SYNC and LOOP (LOOP only when not called from it).
void stop_threads(SarvContext* context) {
  {
    // Changing the flag under stop_mutex keeps pause_unless_stopping from testing it just before
    // the change and then sleeping through the notification.
    std::lock_guard lock(context->closing.stop_mutex);
    context->closing.stopping = true;
  }
  context->closing.stop_signal.notify_all();
  context->loop.running = 0;
  interrupt_waiters(context);
  if (context->setup.surv_thread.joinable()) context->setup.surv_thread.join();
  if (context->setup.sync_thread.joinable()) context->setup.sync_thread.join();
  if (context->loop.thread.joinable()) {
    // A thread cannot join itself, so a close made from LOOP has to take the detach branch.
    if (context->loop.thread.get_id() == std::this_thread::get_id()) {
      // Closed from inside the periodic function: LOOP frees the context
      // once the function has returned.
      context->loop.thread.detach();
      context->loop.free_when_done = true;
    } else {
      context->loop.thread.join();
    }
  }
}

// Frees what open made; the threads must be stopped. Returns false when the
// context is handed to LOOP to free.
bool release_context(SarvContext* context) {
  if (context->setup.session >= 0 && close_protocol(context->setup.session) != 0) {
    // Written before the output stream is closed below, so that the message still reaches the
    // application's file.
    write_diagnostic(context, "Error in close_protocol()\n");
  }
  context->setup.session = -1;
  {
    std::lock_guard lock(context->mutex);
    FILE*& output = context->settings.output;
    if (output != stdout && output != nullptr) std::fclose(output);
    output = stdout;
  }
  // From here the pointer fails the magic test, even when the memory lives on until LOOP frees it.
  context->magic = 0;
  destroy_object_states(context);
  if (context->loop.free_when_done) return false;
  delete context;
  return true;
}

}  // namespace

void set_timings(const Timings& timings) {
  std::lock_guard lock(timings_mutex);
  // Open and close each take one copy through timings(), so a change made while they run does not
  // affect them.
  current_timings = timings;
}

Timings timings() {
  std::lock_guard lock(timings_mutex);
  return current_timings;
}

void set_library_error(int32_t code) { library_error_code = code; }
int32_t library_error() { return library_error_code; }

void register_context(SarvContext* context) {
  std::lock_guard lock(registry_mutex);
  live_contexts.insert(context);
}

void unregister_context(SarvContext* context) {
  std::lock_guard lock(registry_mutex);
  live_contexts.erase(context);
}

bool is_registered(const SarvContext* context) {
  std::lock_guard lock(registry_mutex);
  return live_contexts.count(context) != 0;
}

bool check_context(SarvContext* context, bool need_connection) {
  // The registry is asked before magic is read, so an unknown or freed pointer is compared but not
  // dereferenced. Nothing here keeps the context alive after the return; ContextCall does that.
  if (context == nullptr || !is_registered(context) || context->magic != kMagic) {
    set_library_error(kInvalidContext);
    return false;
  }
  if (need_connection && context->connection.connected == 0) {
    set_error(context, kCommunicationFailure);
    return false;
  }
  return true;
}

ContextCall::ContextCall(SarvContext* context, bool need_connection) : context_(context) {
  {
    std::lock_guard lock(registry_mutex);
    if (context == nullptr || live_contexts.count(context) == 0 || context->magic != kMagic) {
      set_library_error(kInvalidContext);
      return;
    }
    // Counted under the same lock as the lookup. With the lock released in between, close_context
    // could see zero calls and free the context while this one enters.
    ++context->closing.active_calls;
    held_ = true;
  }
  if (need_connection && context->connection.connected == 0) set_error(context, kCommunicationFailure);
  if (need_connection && context->connection.connected == 0) {
    std::lock_guard lock(registry_mutex);
    // A call refused for lack of a connection gives its place back at once, and held_ = false
    // keeps the destructor from counting it down a second time.
    --context->closing.active_calls;
    held_ = false;
    calls_left.notify_all();
  }
}

ContextCall::~ContextCall() {
  if (!held_) return;
  std::lock_guard lock(registry_mutex);
  --context_->closing.active_calls;
  // close_context may be waiting for this count to reach zero.
  calls_left.notify_all();
}

// Takes no lock, so it can be used while the context's mutex is held, as read_request does.
void set_error(SarvContext* context, int32_t code) { context->error_code = code; }

void set_output_file(SarvContext* context, FILE* file) {
  std::lock_guard lock(context->mutex);
  // The context owns the stream from here on: release_context closes it unless it is stdout.
  context->settings.output = file == nullptr ? stdout : file;
}

void write_diagnostic(SarvContext* context, const char* format, ...) {
  // Held through the flush, so messages of several threads do not mix and release_context cannot
  // close the stream halfway.
  std::lock_guard lock(context->mutex);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(context->settings.output, format, arguments);
  va_end(arguments);
  std::fflush(context->settings.output);
}

// Call with the context's mutex held. The changed flags add up while send_request keeps the latest
// number: requests 11, 2 and 3 in a row leave three flags set and send_request at 3.
void request_send(SarvContext* context, int variable) {
  context->out.changed[variable] = 1;
  context->out.send_request = variable;
}

// Returns true after the full duration and false as soon as a stop is asked for, at once if it
// already was. The predicate keeps a spurious wake-up from ending the pause early.
bool pause_unless_stopping(SarvContext* context, std::chrono::milliseconds duration) {
  std::unique_lock lock(context->closing.stop_mutex);
  return !context->closing.stop_signal.wait_for(lock, duration, [context] { return context->closing.stopping.load(); });
}

void declare_lost(SarvContext* context) {
  // Both flags are set before the waiters wake, because read_request looks at lost to choose
  // between a communication failure and a time-out.
  context->connection.connected = 0;
  context->connection.lost = true;
  interrupt_waiters(context);
}

bool read_request(SarvContext* context, int variable, const std::function<void(const VariableSet&)>& copy) {
  // There is one read_reply semaphore and one out.read_request slot, so requests from several
  // threads have to take turns.
  std::lock_guard serial(context->waits.read_request_mutex);
  // A reply that came after an earlier request timed out must not count.
  context->waits.read_reply.try_take();
  {
    std::lock_guard lock(context->mutex);
    // The number of the wanted variable travels as the content of variable 20; asking for the
    // command type, for example, puts 24 here and flags 20.
    context->out.read_request = static_cast<int16_t>(variable);
    request_send(context, 20);
  }
  // The context's mutex is not held during the wait, which leaves it free for the thread that
  // stores the reply.
  if (context->waits.read_reply.take_timeout(timings().read_reply_timeout) != 0) {
    std::lock_guard lock(context->mutex);
    // Stops waiting for this variable, but leaves the field alone if it already names another one.
    if (context->waits.awaited_variable == variable) context->waits.awaited_variable = 0;
    set_error(context, context->connection.lost ? kCommunicationFailure : kCommandTimedOut);
    return false;
  }
  std::lock_guard lock(context->mutex);
  // Runs under the mutex, so the values copied belong together. A null copy makes the call a plain
  // wait for the reply.
  if (copy) copy(context->in);
  return true;
}

int get_controller_version(SarvContext* context, int* major, int* minor) {
  int32_t version[2] = {0, 0};
  if (!read_request(context, 38, [&](const VariableSet& in) {
        version[0] = in.controller_version[0];
        version[1] = in.controller_version[1];
      })) {
    return -1;
  }
  if (major != nullptr) *major = version[0];
  if (minor != nullptr) *minor = version[1];
  return 0;
}

int exchange_versions(SarvContext* context) {
  int major = 0;
  int minor = 0;
  if (get_controller_version(context, &major, &minor) != 0) return -1;
  std::lock_guard lock(context->mutex);
  context->setup.controller_version[0] = major;
  context->setup.controller_version[1] = minor;
  // An older controller is not sent the library's version, yet this still counts as success: 2.7
  // is stored and 0 returned.
  if (major < 3) return 0;
  context->out.api_version[0] = 3;
  context->out.api_version[1] = 10;
  request_send(context, 78);
  return 0;
}

void detach_virtual_object(SarvContext* context, bool avatar) {
  bool have_scratch;
  {
    std::lock_guard lock(context->mutex);
    if (avatar) {
      context->out.avatar_switch = 0;
      request_send(context, 23);
    } else {
      context->out.vo_switch = 0;
      request_send(context, 11);
    }
    // The scratch buffers stay empty until open_context knows the object count. Without them only
    // the switch is sent and the gains are left alone.
    have_scratch = !context->setup.scratch_stiffness.empty();
    if (have_scratch) {
      std::fill(context->setup.scratch_stiffness.begin(), context->setup.scratch_stiffness.end(), 0.0f);
      std::fill(context->setup.scratch_damping.begin(), context->setup.scratch_damping.end(), 0.0f);
      zero_vo_gains(context);
      std::memset(context->out.vo_stiffness, 0, sizeof(context->out.vo_stiffness));
      std::memset(context->out.vo_damping, 0, sizeof(context->out.vo_damping));
      request_send(context, 2);
      request_send(context, 3);
    }
  }
  if (!have_scratch) return;
  // Asks for the stiffness just zeroed and waits for the answer, whose content is not used. The
  // result is ignored, so the settings below change even after a time-out.
  read_request(context, 2, nullptr);
  std::lock_guard lock(context->mutex);
  context->settings.detach_pending = 1;
  context->settings.attached_count = 0;
}

namespace {

// Speed limits for the kinetic-energy limiters; kept only when usable.
void read_speed_limits(SarvContext* context) {
  float limits[2] = {0, 0};
  if (!read_request(context, 56, [&](const VariableSet& in) {
        limits[0] = in.speed_limits[0];
        limits[1] = in.speed_limits[1];
      })) {
    return;
  }
  std::lock_guard lock(context->mutex);
  // Each limit is judged by itself: a reply of 0.5 and NaN updates the translational limit and
  // leaves the rotational one as it was.
  if (std::isfinite(limits[0]) && limits[0] > 0) context->setup.translational_speed_limit = limits[0];
  if (std::isfinite(limits[1]) && limits[1] > 0) context->setup.rotational_speed_limit = limits[1];
}

// Ends an open that failed after SYNC started.
SarvContext* fail_open(SarvContext* context, int32_t code) {
  // The threads use what release_context frees, so they stop first. The code goes to the library
  // error because no context is left to hold it.
  stop_threads(context);
  release_context(context);
  set_library_error(code);
  return nullptr;
}

}  // namespace

SarvContext* open_context(const char* connection_string) {
  const Timings t = timings();
  auto* context = new (std::nothrow) SarvContext;
  if (context == nullptr) {
    set_library_error(kOutOfMemory);
    return nullptr;
  }
  ConnectionTarget target;
  if (!parse_connection_string(connection_string, target)) {
    delete context;
    set_library_error(kUrlSyntaxError);
    return nullptr;
  }
  // Up to here a failure has only the context itself to delete. Once the session is open, failures
  // go through release_context, which also closes the session.
  context->setup.session = open_udp_transport(target.host.c_str(), target.local_port, target.controller_port);
  if (context->setup.session < 0) {
    delete context;
    set_library_error(kCommunicationFailure);
    return nullptr;
  }
  context->magic = kMagic;
  context->settings.watchdog_period = t.watchdog_period;
  context->setup.trajectory_buffer.reset(new (std::nothrow) float[kTrajectorySamples][7]);
  if (!context->setup.trajectory_buffer) {
    release_context(context);
    set_library_error(kOutOfMemory);
    return nullptr;
  }
  initialise_variable_sets(context);
  if (!create_object_states(context)) {
    release_context(context);
    set_library_error(kOutOfMemory);
    return nullptr;
  }
  setup_speed_factor_filter(context);

  if (!task_spawn(
          context->setup.sync_thread, [context] { sync_task(context); }, true)) {
    release_context(context);
    set_library_error(kOutOfMemory);
    return nullptr;
  }
  // Running out of time is not an error at this point; packet_seen is tested again once SURV has
  // started.
  if (t.open_wait_ends_at_first_datagram) {
    const auto deadline = std::chrono::steady_clock::now() + t.open_wait;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(context->mutex);
        if (context->sync.packet_seen != 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    std::this_thread::sleep_for(t.open_wait);
  }
  context->connection.connected = 1;
  context->connection.surv_running = true;
  if (!task_spawn(
          context->setup.surv_thread, [context] { surv_task(context); }, true)) {
    return fail_open(context, kOutOfMemory);
  }
  int32_t objects;
  {
    std::lock_guard lock(context->mutex);
    // The in set starts with an object count of 1, so the count alone cannot show that a
    // controller answered.
    if (context->sync.packet_seen == 0) {
      objects = 0;
    } else {
      objects = context->in.object_count;
    }
  }
  if (objects == 0) return fail_open(context, kCommunicationFailure);
  // Two object slots exist: any other count means a controller we cannot drive.
  if (objects < 1 || objects > kObjectSlots) return fail_open(context, kCommunicationFailure);
  {
    std::lock_guard lock(context->mutex);
    context->setup.object_count = objects;
    context->out.object_count = objects;
    const auto n = static_cast<size_t>(objects);
    // Two objects give 12 gains, 14 pose floats and 12 twist floats. This has to come before the
    // detach below, which skips the gains while the buffers are empty.
    context->setup.scratch_stiffness.assign(n * 6, 0.0f);
    context->setup.scratch_pose.assign(n * 7, 0.0f);
    context->setup.scratch_damping.assign(n * 6, 0.0f);
    context->setup.scratch_twist.assign(n * 6, 0.0f);
    context->setup.scratch_wrench.assign(n * 6, 0.0f);
  }
  detach_virtual_object(context);
  pause_unless_stopping(context, t.detach_pause);
  // A failed read keeps the limits already in the context, and the energy references are computed
  // after it so that they see the final values.
  read_speed_limits(context);
  compute_energy_references(context);
  const desktop::ScreenSize screen = desktop::desktop_input().screen_size();
  {
    std::lock_guard lock(context->mutex);
    context->setup.screen_width = screen.width;
    context->setup.screen_height = screen.height;
  }
  // The result is ignored, so a controller that does not tell its version can still be opened.
  // Until the registration that follows, ContextCall refuses this pointer.
  exchange_versions(context);
  // The steps after the object count do not make the open fail.
  register_context(context);
  return context;
}

int close_context(SarvContext* context) {
  {
    // Taking it out of the registry first refuses every later call on it,
    // a second close included.
    std::lock_guard lock(registry_mutex);
    // The erase is both test and removal: of two closes racing on one context, just one gets a
    // non-zero count and goes on.
    if (context == nullptr || live_contexts.erase(context) == 0 || context->magic != kMagic) {
      set_library_error(kInvalidContext);
      return -1;
    }
  }
  const Timings t = timings();
  // Wake the callers still waiting on the context and let them leave before
  // the close sequence uses the read requests itself.
  interrupt_waiters(context);
  {
    std::unique_lock lock(registry_mutex);
    // The caller must not hold a ContextCall on this context itself, or the count would not reach
    // zero.
    calls_left.wait(lock, [context] { return context->closing.active_calls == 0; });
  }
  // Clears the interruption made above, since the detach below waits on this semaphore again.
  context->waits.read_reply.reset();
  // Taken once, before the shutdown starts. It decides both whether the controller is told and
  // what is returned, so a connection lost later in the close still gives 0.
  const bool was_connected = context->connection.connected != 0 && !context->connection.lost;
  if (was_connected) {
    desktop::desktop_input().show_cursor(true);
    detach_virtual_object(context);
    std::this_thread::sleep_for(t.close_detach_pause);
    {
      std::unique_lock lock(context->mutex);
      // Waiting on the signal releases the mutex, which SYNC needs for sending. The wait lasts at
      // least 1000 ms unless the flag clears or the connection is lost: a pause of 50 ms still
      // allows 1000, one of 2000 allows 2000.
      request_send(context, 37);
      // Let SYNC send the close request before it is stopped.
      context->closing.sent_signal.wait_for(
          lock, std::max(t.close_request_pause, std::chrono::milliseconds(1000)),
          [context] { return context->out.changed[37] == 0 || context->connection.lost; });
    }
    std::this_thread::sleep_for(t.close_request_pause);
  }
  stop_threads(context);
  {
    // Calls still inside (woken by the stop) leave before the context goes.
    std::unique_lock lock(registry_mutex);
    calls_left.wait(lock, [context] { return context->closing.active_calls == 0; });
  }
  std::this_thread::sleep_for(t.close_threads_pause);
  // The result can be ignored: when LOOP is to free the context, it does so after the periodic
  // function returns. Either way the context must not be used below.
  release_context(context);
  if (!was_connected) {
    set_library_error(kCommunicationFailure);
    return -1;
  }
  return 0;
}

}  // namespace sarvon
