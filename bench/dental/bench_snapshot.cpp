// Throughput and peak memory of odSaveSnapshot for a 256 MiB snapshot, served by the
// fake simulator on loopback, beside a plain socket-to-file copy of the same frame.
// The peak resident size is reset before each benchmark; "peak_growth_MiB" is how far
// it rose above the resident size at the start, and stays flat when the file is
// streamed.
#include "OdontaAPI/OdontaAPI.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_simulator.h"

namespace {

constexpr std::uint32_t kSnapshotSize = 256u << 20;
constexpr const char* kIp = "127.0.0.95";

dental_test::FakeSimulator& Fake() {
  static auto* fake = [] {
    auto* f = new dental_test::FakeSimulator(kIp);
    f->SetRecordFrames(false);
    return f;
  }();
  return *fake;
}

std::string TargetPath() { return (std::filesystem::temp_directory_path() / "bench_dental_snapshot.bin").string(); }

long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
  return 0;
}

// Resets the peak resident size to the current one (where the kernel allows it).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void ReportMemory(benchmark::State& state, long startKiB) {
  state.counters["peak_MiB"] = static_cast<double>(StatusKiB("VmHWM:")) / 1024.0;
  state.counters["peak_growth_MiB"] = static_cast<double>(StatusKiB("VmHWM:") - startKiB) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSnapshotSize);
}

// One frame read from a plain socket straight into a file.
bool PlainCopy(const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(dental_test::kFakeSimulatorPort);
  inet_pton(AF_INET, kIp, &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  unsigned char header[4];
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t k = recv(fd, header + got, 4 - got, 0);
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  std::uint64_t left = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint64_t{header[3]} << 24);
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> chunk(64 * 1024);
  while (left > 0) {
    const ssize_t k = recv(fd, chunk.data(), std::min<std::uint64_t>(left, chunk.size()), 0);
    if (k <= 0) break;
    if (write(out, chunk.data(), static_cast<std::size_t>(k)) != k) break;
    left -= static_cast<std::uint64_t>(k);
  }
  close(out);
  close(fd);
  return left == 0;
}

void BM_PlainSocketToFile(benchmark::State& state) {
  const std::string path = TargetPath();
  Fake();
  ResetPeak();
  const long start = StatusKiB("VmRSS:");
  for (auto _ : state) {
    Fake().Script({dental_test::SendGeneratedFrame(kSnapshotSize, 1)});
    if (!PlainCopy(path)) state.SkipWithError("plain copy failed");
  }
  ReportMemory(state, start);
  std::remove(path.c_str());
}

void BM_OdSaveSnapshot(benchmark::State& state) {
  const std::string path = TargetPath();
  Fake();
  std::vector<char> reply(OD_REPLY_BUFFER_SIZE);
  ResetPeak();
  const long start = StatusKiB("VmRSS:");
  for (auto _ : state) {
    Fake().Script(
        {dental_test::ReadFrame(), dental_test::SendGeneratedFrame(kSnapshotSize, 1), dental_test::SendFrame("saved")});
    if (odSaveSnapshot(kIp, path.c_str(), reply.data()) != 0) state.SkipWithError("odSaveSnapshot failed");
  }
  ReportMemory(state, start);
  std::remove(path.c_str());
}

BENCHMARK(BM_PlainSocketToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OdSaveSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
