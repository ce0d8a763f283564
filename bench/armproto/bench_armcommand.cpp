// CPU time of the commanding calls, conversions and limiters included, and a
// count of the heap allocations they make (there should be none).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "context/context.h"
#include "context/object_state.h"
#include "fake_controller.h"
#include "protocol/udp_transport.h"

using namespace std::chrono_literals;

namespace {
// Counted on the calling thread only: the fake controller allocates freely.
thread_local long allocations = 0;
}  // namespace

// Replacing the global allocation functions is what this counts through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct OpenArm {
  std::unique_ptr<fake::FakeController> controller;
  SarvContext* arm = nullptr;
  explicit OpenArm(int command_type) {
    sarvon::Timings t;
    t.open_wait = 10s;
    t.open_wait_ends_at_first_datagram = true;
    t.detach_pause = t.close_detach_pause = t.close_request_pause = t.close_threads_pause = 0ms;
    t.read_reply_timeout = 2000ms;
    t.watchdog_period = 5.0f;
    sarvon::set_timings(t);
    sarvon::set_local_port_search({0, 0});
    controller = std::make_unique<fake::FakeController>();
    controller->set_floats(14, {0.1f, 0.2f, 0.3f, 0, 0, 0.38268343f, 0.92387953f});
    arm = sarvOpen(controller->connection_string().c_str());
    if (arm != nullptr) sarvSetCommandType(arm, command_type);
  }
  ~OpenArm() {
    if (arm != nullptr) sarvClose(arm);
  }
};

template <typename Call>
void run(benchmark::State& state, int command_type, Call call) {
  OpenArm open(command_type);
  if (open.arm == nullptr) {
    state.SkipWithError("open failed");
    return;
  }
  call(open.arm);  // first call: start of commanding, limiter snapshots
  const long before = allocations;
  for (auto _ : state) benchmark::DoNotOptimize(call(open.arm));
  state.counters["allocations_per_call"] =
      benchmark::Counter(static_cast<double>(allocations - before) / static_cast<double>(state.iterations()));
}

void BM_SetForce(benchmark::State& state) {
  const float wrench[6] = {0, 0, 1, 0.1f, 0, 0};
  run(state, 3, [&](SarvContext* arm) { return sarvSetForce(arm, wrench); });
}
BENCHMARK(BM_SetForce);

void BM_SetPosition(benchmark::State& state) {
  const float pose[7] = {0.1f, 0.2f, 0.3f, 0, 0, 0.38268343f, 0.92387953f};
  run(state, 4, [&](SarvContext* arm) { return sarvSetPosition(arm, pose); });
}
BENCHMARK(BM_SetPosition);

void BM_SetSpeed(benchmark::State& state) {
  const float twist[6] = {0.01f, 0, 0, 0, 0, 0.01f};
  run(state, 4, [&](SarvContext* arm) { return sarvSetSpeed(arm, twist); });
}
BENCHMARK(BM_SetSpeed);

}  // namespace

BENCHMARK_MAIN();
