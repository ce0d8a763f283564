// Throughput of the binary channels against the fake robot: a full scope flush (512
// samples of 16 channels) and a full bubble-sheet upload (10000 records).
#include "TalvexAPI2/TalvexAPI2.h"

#include "fake_robot/FakeChannel.h"
#include "fake_robot/FakeRobot.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Measures bulk transfers over two binary channels, one downloading and one uploading. Each
// benchmark starts its own fake robot on that channel's port, installs a responder before opening
// the connection, and then repeats one full-size call. A failed call leaves the loop by break, so
// the cleanup after it still runs.
constexpr const char* kAddress = "127.0.14.200";

std::string FullFlushReply() {
  std::string rows;
  // Rows go out sample by sample, with 512 * 16 doubles making 65536 bytes. Each value encodes its
  // place: sample 3, channel 2 holds 3.002.
  for (int s = 0; s < TA_SCOPE_MAX_SAMPLES; ++s)
    for (int j = 0; j < TA_SCOPE_MAX_CHANNELS; ++j) rows += fake::BigEndianDouble(s + j * 0.001);
  return fake::ChannelFrame(7, rows, 0);
}

void BM_taScopeFlushMatrix(benchmark::State& state) {
  fake::FakeRobot robot(kAddress, fake::kScopePort, fake::ChannelFrameFormat());
  if (!robot.Listening()) {
    state.SkipWithError("fake robot not listening");
    return;
  }
  // Built once, so that encoding the doubles stays out of the measured time.
  const std::string reply = FullFlushReply();
  robot.SetDefaultResponder([&reply](const fake::RecordedRequest&) { return reply; });
  const int handle = taOpenScope(kAddress);
  if (handle == -1) {
    state.SkipWithError("taOpenScope failed");
    return;
  }
  double** matrix = nullptr;
  taScopeCreateMatrix(TA_SCOPE_MAX_SAMPLES, TA_SCOPE_MAX_CHANNELS, &matrix);
  for (auto _ : state) {
    int result = taScopeFlushMatrix(handle, TA_SCOPE_MAX_SAMPLES, TA_SCOPE_MAX_CHANNELS, matrix);
    if (result != 0) {
      state.SkipWithError("taScopeFlushMatrix failed");
      break;
    }
    benchmark::DoNotOptimize(matrix[0][0]);
  }
  // Counts the whole reply frame, whereas the upload below counts only its record bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(reply.size()));
  taScopeDeleteMatrix(TA_SCOPE_MAX_SAMPLES, TA_SCOPE_MAX_CHANNELS, &matrix);
  taCloseScope(handle);
}
BENCHMARK(BM_taScopeFlushMatrix)->UseRealTime();

void BM_taSetBubbleSheet(benchmark::State& state) {
  fake::FakeRobot robot(kAddress, fake::kBubbleSheetPort, fake::ChannelFrameFormat());
  if (!robot.Listening()) {
    state.SkipWithError("fake robot not listening");
    return;
  }
  robot.SetDefaultResponder(fake::EchoReply);
  const int handle = taOpenBubbleSheet(kAddress);
  if (handle == -1) {
    state.SkipWithError("taOpenBubbleSheet failed");
    return;
  }
  std::vector<char> records(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE, 1);
  for (auto _ : state) {
    if (taSetBubbleSheet(handle, records.data(), TA_BUBBLE_SHEET_MAX_RECORDS, 1.0f) != 0) {
      state.SkipWithError("taSetBubbleSheet failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(records.size()));
  taCloseBubbleSheet(handle);
}
BENCHMARK(BM_taSetBubbleSheet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
