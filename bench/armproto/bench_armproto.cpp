// Codec and transport costs of the arm controller protocol.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "protocol/protocol.h"
#include "protocol/udp_transport.h"
#include "protocol/variable_set.h"

namespace {

// Every variable that fits one frame with two objects (the spline names and
// the trajectory sample left out).
sarvon::VariableSet full_set() {
  sarvon::VariableSet set{};
  set.object_count = 2;
  // Indices start at 1, so entry 0 stays zero. At the edges of the gap, 45 and 49 are set while 46
  // to 48 are not.
  for (int v = 1; v <= sarvon::kVariableCount; ++v) set.changed[v] = (v < 46 || v > 48) && v != 29;
  return set;
}

void BM_EncodeFullSet(benchmark::State& state) {
  sarvon::VariableSet set = full_set();
  uint8_t buffer[sarvon::kMaxPayload];
  int length = 0;
  for (auto _ : state) {
    // The first argument selects the direction: 1 writes the set into the buffer, 0 in
    // BM_DecodeFullSet reads it back out.
    length = sarvon::code_variable_set(1, set, buffer, sizeof(buffer));
    benchmark::DoNotOptimize(buffer);
  }
  state.counters["bytes"] = length;
}
BENCHMARK(BM_EncodeFullSet);

void BM_DecodeFullSet(benchmark::State& state) {
  sarvon::VariableSet set = full_set();
  uint8_t buffer[sarvon::kMaxPayload];
  const int length = sarvon::code_variable_set(1, set, buffer, sizeof(buffer));
  // The set refers to its trajectory samples by pointer, so the storage has to come from here;
  // static keeps the array off the stack.
  static float samples[sarvon::kTrajectorySamples][7];
  sarvon::VariableSet in{};
  in.trajectory_samples = samples;
  for (auto _ : state) {
    // Set again before each decode, so a pass does not depend on what the previous one left in the
    // set.
    in.object_count = 2;
    benchmark::DoNotOptimize(sarvon::code_variable_set(0, in, buffer, length));
  }
}
BENCHMARK(BM_DecodeFullSet);

// A peer on loopback that sends every datagram straight back.
struct Echo {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  Echo() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one, for the
    // benchmarks to send to.
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    // Started last, once the socket is bound and the members the loop uses are initialized.
    thread = std::thread([this] {
      uint8_t buffer[2048];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // The 10 ms timeout bounds how long the loop takes to notice stop when no datagram
        // arrives.
        if (poll(&p, 1, 10) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof(from);
        const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n > 0) sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), from_length);
      }
    });
  }
  ~Echo() {
    stop = true;
    // Join before closing, so the loop never polls a closed descriptor; destroying a thread that
    // is still joinable would also terminate the program.
    thread.join();
    close(fd);
  }
};

void BM_FrameRoundTripThroughTransport(benchmark::State& state) {
  Echo echo;
  sarvon::set_local_port_search({0, 0});
  const int session = sarvon::open_udp_transport("127.0.0.1", 0, echo.port);
  sarvon::VariableSet set{};
  set.object_count = 1;
  set.changed[1] = set.changed[14] = set.changed[16] = 1;
  uint8_t payload[sarvon::kMaxPayload];
  uint8_t back[sarvon::kMaxPayload];
  for (auto _ : state) {
    const int length = sarvon::code_variable_set(1, set, payload, sizeof(payload));
    sarvon::write_protocol(session, payload, length);
    // Polls without sleeping until the echoed frame is back, so one iteration covers encoding,
    // sending and receiving exactly one frame.
    while (sarvon::read_protocol(session, back, sizeof(back)) <= 0) {
    }
  }
  sarvon::close_protocol(session);
}
// Wall time, because part of the round trip is spent in the echo thread, which this thread's CPU
// time would leave out.
BENCHMARK(BM_FrameRoundTripThroughTransport)->UseRealTime();

void BM_BareRecvfromSendtoRoundTrip(benchmark::State& state) {
  Echo echo;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = htons(echo.port);
  // The baseline sends a fixed block of zeros, with no encoding or framing, and blocks in recvfrom
  // instead of spinning.
  uint8_t datagram[100] = {};
  uint8_t back[2048];
  for (auto _ : state) {
    sendto(fd, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    recvfrom(fd, back, sizeof(back), 0, nullptr, nullptr);
  }
  close(fd);
}
BENCHMARK(BM_BareRecvfromSendtoRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
