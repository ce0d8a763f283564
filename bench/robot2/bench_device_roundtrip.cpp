// Latency of taSetParameter against the fake robot, beside a bare socket exchange of the
// same bytes; both report their median and 99th percentile in microseconds.
#include "TalvexAPI2/TalvexAPI2.h"

#include "fake_robot/FakeFrame.h"
#include "fake_robot/FakeRobot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Measures the same parameter command twice against one shared fake robot, through the client
// library and through a plain socket, so that the difference shows the library's own cost. Each
// iteration is timed by hand and stored, because percentiles need the single samples. Both
// benchmarks set the same default reply first.
constexpr const char* kAddress = "127.0.12.200";

// Constructed on the first call and then shared by both benchmarks until the program exits.
fake::FakeRobot& Robot() {
  static fake::FakeRobot robot(kAddress);
  return robot;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // Takes the sample at the truncated position: with 150 samples, p50 reads index 75 and p99 index
  // 148. The bound keeps a fraction of 1 inside the array.
  auto at = [&](double fraction) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(fraction * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_taSetParameter(benchmark::State& state) {
  if (!Robot().Listening()) {
    state.SkipWithError("fake robot not listening");
    return;
  }
  Robot().SetDefaultReply("0");
  const int handle = taOpenDevice(kAddress);
  if (handle == -1) {
    state.SkipWithError("taOpenDevice failed");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int result = taSetParameter(handle, "gain", 0.5);
    auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(result);
    if (result != 0) {
      state.SkipWithError("taSetParameter failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  taCloseDevice(handle);
  ReportPercentiles(state, micros);
}
BENCHMARK(BM_taSetParameter)->UseRealTime();

// TCP may deliver a reply in pieces, so this reads on until the length is reached. A closed
// connection or an error returns false.
bool ReadFully(int fd, char* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = recv(fd, buffer + done, length - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void BM_BareSocketExchange(benchmark::State& state) {
  if (!Robot().Listening()) {
    state.SkipWithError("fake robot not listening");
    return;
  }
  Robot().SetDefaultReply("0");
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(fake::FakeRobot::kDevicePort);
  inet_pton(AF_INET, kAddress, &address.sin_addr);
  int on = 1;
  // Turns off Nagle's algorithm, which could hold back small segments and distort the latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    state.SkipWithError("connect failed");
    return;
  }
  const std::string request = fake::TextFrame("set gain 0.5 ");
  std::vector<double> micros;
  char reply[4096];
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // MSG_NOSIGNAL makes a closed peer show up as a failed send; without it SIGPIPE would end the
    // program.
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
              ReadFully(fd, reply, fake::kFrameHeaderSize);
    std::uint32_t length = ok ? fake::GetBigEndian32(reply) : 0;
    // The length comes from the reply header, so it is checked against the 4096-byte buffer before
    // the body is read. A failed first step leaves it at 0 and ok stays false.
    ok = ok && length <= sizeof reply && ReadFully(fd, reply, length);
    auto stop = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("bare exchange failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  close(fd);
  ReportPercentiles(state, micros);
}
BENCHMARK(BM_BareSocketExchange)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
