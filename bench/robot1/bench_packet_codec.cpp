#include <TalvexAPI/Broker.h>

#include <benchmark/benchmark.h>

#include <vector>

// Times both directions of the packet code without a network: filling one request with 15 doubles,
// and splitting a byte stream back into packets. The request is reset on each pass so that its
// fields do not pile up.
static void BM_BuildGeometryRequest(benchmark::State& state) {
  CDataPacket request(2048, false);
  for (auto _ : state) {
    request.Reset();
    request.SetType(9100);
    request.SetAddress(0, 7);
    for (int i = 0; i < 15; ++i) {
      request.PutF64(i * 0.5);
    }
    benchmark::DoNotOptimize(request.PrepareForSend());
  }
}
BENCHMARK(BM_BuildGeometryRequest);

static void BM_CutPacketsFromAStream(benchmark::State& state) {
  CDataPacket one(64, false);
  one.SetType(9000);
  one.PutU32(5);
  one.PutF64(1.0);
  const uint8_t* bytes = one.PrepareForSend();
  std::vector<uint8_t> stream;
  for (int i = 0; i < 100; ++i) {
    stream.insert(stream.end(), bytes, bytes + one.GetSendSize());
  }
  CDataPacket assembly(nullptr, 20480);
  CDataPacket delivery(nullptr, 4096);
  for (auto _ : state) {
    // Extraction runs until no packet is left, so the stream is loaded again for each pass.
    assembly.SetBytes(stream.data(), static_cast<uint32_t>(stream.size()));
    int count = 0;
    while (assembly.ExtractPacket(delivery)) {
      count += delivery.GetType() == 9000;
    }
    benchmark::DoNotOptimize(count);
  }
  // Matches the 100 packets copied into the stream above.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CutPacketsFromAStream);

BENCHMARK_MAIN();
