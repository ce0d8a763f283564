// SYNC reaction time and LOOP rate and regularity of an opened arm on the
// fake controller sending at 1024 Hz, beside a bare echo peer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "context/context.h"
#include "fake_controller.h"
#include "posix/thread_priority.h"
#include "protocol/udp_transport.h"

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::nanoseconds kControllerPeriod{976562};  // 1024 Hz

void bench_timings() {
  sarvon::Timings t;
  t.open_wait = 10s;
  t.open_wait_ends_at_first_datagram = true;
  t.detach_pause = t.close_detach_pause = t.close_request_pause = t.close_threads_pause = 0ms;
  t.read_reply_timeout = 2000ms;
  t.watchdog_period = 2.0f;
  sarvon::set_timings(t);
  sarvon::set_local_port_search({0, 0});
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Time from each controller frame to the next library frame, in microseconds.
std::vector<double> reaction_times(const std::vector<fake::LoggedFrame>& log) {
  std::vector<double> out;
  bool have_sent = false;
  std::chrono::steady_clock::time_point sent;
  for (const auto& frame : log) {
    if (!frame.from_library) {
      sent = frame.time;
      have_sent = true;
    } else if (have_sent) {
      out.push_back(std::chrono::duration<double, std::micro>(frame.time - sent).count());
      have_sent = false;
    }
  }
  return out;
}

// Reaction times over two seconds per iteration of the benchmark.
std::vector<double> measure_reactions(benchmark::State& state, fake::FakeController& controller) {
  std::vector<double> all;
  for (auto _ : state) {
    controller.clear_log();
    std::this_thread::sleep_for(2s);
    auto times = reaction_times(controller.log());
    all.insert(all.end(), times.begin(), times.end());
  }
  return all;
}

void report_reactions(benchmark::State& state, const std::vector<double>& all) {
  state.counters["p50_us"] = percentile(all, 0.5);
  state.counters["p99_us"] = percentile(all, 0.99);
  state.counters["samples"] = static_cast<double>(all.size());
}

void BM_SyncReactionWithCommandsPending(benchmark::State& state) {
  bench_timings();
  fake::FakeController controller(fake::FakeController::Options{.period = kControllerPeriod});
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  if (arm == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  std::atomic<bool> stop{false};
  // Keeps a command pending at all times, as a commanding application does.
  std::thread commander([&] {
    while (!stop) {
      {
        std::lock_guard lock(arm->mutex);
        arm->out.control_connection = 0;
        sarvon::request_send(arm, 50);
      }
      std::this_thread::sleep_for(200us);
    }
  });
  const std::vector<double> all = measure_reactions(state, controller);
  stop = true;
  commander.join();
  sarvClose(arm);
  report_reactions(state, all);
}
BENCHMARK(BM_SyncReactionWithCommandsPending)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same measurement with a peer that only echoes what it receives.
void BM_BareEchoReaction(benchmark::State& state) {
  fake::FakeController controller(fake::FakeController::Options{.period = kControllerPeriod});
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(controller.port());
  inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  // A stamp-only frame starts the fake.
  const uint8_t hello[] = {0xC3, 0x3C, 0x06, 0x00, 44, 1, 1, 2, 3, 4, 0xC4, 0xFE};
  sendto(fd, hello, sizeof(hello), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    uint8_t buffer[2048];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      if (recv(fd, buffer, sizeof(buffer), 0) > 0)
        sendto(fd, hello, sizeof(hello), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    }
  });
  const std::vector<double> all = measure_reactions(state, controller);
  stop = true;
  echo.join();
  close(fd);
  report_reactions(state, all);
}
BENCHMARK(BM_BareEchoReaction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Ticks {
  std::mutex mutex;
  std::vector<uint64_t> times;
  static int periodic(SarvContext*, void* argument) {
    auto* self = static_cast<Ticks*>(argument);
    std::lock_guard lock(self->mutex);
    self->times.push_back(sarvon::get_time_us());
    return 0;
  }
};

// The fake stands for the controller, a machine of its own: its thread, made
// while this is held, gets the priority the library asks for its threads, so
// that a loaded machine does not turn it into a controller that drops datagrams.
struct ControllerPriority {
  const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  const int saved = getpriority(PRIO_PROCESS, thread);
  ControllerPriority() { platform::raiseThreadPriority(); }
  ~ControllerPriority() { (void)setpriority(PRIO_PROCESS, thread, saved); }
};

// Calls of a periodic function asked for range(0) ticks, beside the
// controller's datagrams: the goal is one call per that many datagrams, and
// intervals of the period.
void BM_LoopRate(benchmark::State& state) {
  bench_timings();
  ControllerPriority priority;
  fake::FakeController controller(fake::FakeController::Options{.period = kControllerPeriod});
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  if (arm == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  const auto ticks_asked = static_cast<double>(state.range(0));
  Ticks ticks;
  float period = static_cast<float>(ticks_asked * 0.0009765625);
  sarvSetPeriodicFunction(arm, Ticks::periodic, &period, &ticks);
  double seconds = 0;
  int datagrams = 0;
  for (auto _ : state) {
    const int sent_before = controller.frames_sent();
    const auto start = std::chrono::steady_clock::now();
    sarvStartLoop(arm);
    std::this_thread::sleep_for(2s);
    sarvStopLoop(arm);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    datagrams += controller.frames_sent() - sent_before;
  }
  sarvClose(arm);
  std::vector<double> errors;
  for (size_t i = 1; i < ticks.times.size(); ++i) {
    errors.push_back(std::fabs(static_cast<double>(ticks.times[i] - ticks.times[i - 1]) - period * 1e6));
  }
  const double datagrams_per_s = datagrams / seconds;
  const double calls_per_s = static_cast<double>(ticks.times.size()) / seconds;
  state.counters["period_us"] = period * 1e6;
  state.counters["datagrams_per_s"] = datagrams_per_s;
  state.counters["calls_per_s"] = calls_per_s;
  // 1.0 when every period's worth of datagrams gives one call.
  state.counters["calls_vs_goal"] = calls_per_s * ticks_asked / datagrams_per_s;
  state.counters["interval_err_p50_us"] = percentile(errors, 0.5);
  state.counters["interval_err_p99_us"] = percentile(errors, 0.99);
}
BENCHMARK(BM_LoopRate)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU of an open, idle arm (the fake's own thread included).
void BM_IdleOpenArmCpu(benchmark::State& state) {
  bench_timings();
  fake::FakeController controller(fake::FakeController::Options{.period = kControllerPeriod});
  SarvContext* arm = sarvOpen(controller.connection_string().c_str());
  if (arm == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  double used = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(2s);
    used = process_cpu_seconds() - before;
  }
  sarvClose(arm);
  state.counters["cpu_percent"] = used / 2.0 * 100.0;
}
BENCHMARK(BM_IdleOpenArmCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
