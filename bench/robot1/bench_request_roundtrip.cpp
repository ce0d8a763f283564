#include "fake_server/FakeTalvexServer.h"

#include <TalvexAPI/TalvexAPI.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

// Times one request and its reply between the client library and a fake robot server in the same
// process. The server's port is known only once it runs, so the servers.db entry is written
// afterwards.
static void BM_RobotRequestRoundTrip(benchmark::State& state) {
  fake::FakeTalvexServer server("127.0.0.1");
  char pattern[] = "/tmp/talvex1-bench-XXXXXX";
  const std::filesystem::path directory = mkdtemp(pattern);
  const auto previous = std::filesystem::current_path();
  // The client looks up "bench" in servers.db while connecting, so the working directory is
  // switched only around that call.
  std::filesystem::current_path(directory);
  std::ofstream(directory / "servers.db") << "127.0.0.1 " << server.Port() << " bench\n";
  std::unique_ptr<CKexTalvex> robot(ConnectToTalvex("bench"));
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(directory);
  if (!robot) {
    state.SkipWithError("no connection to the fake robot");
    return;
  }
  const double v[3] = {1, 2, 3};
  double w[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(robot->Call9026(v, w));
  }
  robot.reset();
  CloseTalvexAPI();
}
BENCHMARK(BM_RobotRequestRoundTrip)->UseRealTime();

BENCHMARK_MAIN();
