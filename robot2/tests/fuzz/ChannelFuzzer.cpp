// libFuzzer entry for what the robot sends on its TCP channels: the first byte picks the
// channel (device, scope, bubble sheet, voxel grid), the rest is the whole stream a peer on
// a loopback address sends on it, read by every command of that channel that takes a reply.
#include "TalvexAPI2/TalvexAPI2.h"

#include "fuzz_input.h"
#include "loopback_peer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Plays the fuzz input as the server side of one of four TCP channels and runs client calls
// against it. The entry point picks a channel, gets the peer for its port from PeerOn and hands it
// the stream through Answer before the channel function connects. Each channel function returns
// false if its open call fails; otherwise it makes its calls in a fixed order and closes the
// handle. A port in the channel table that PeerOn does not list ends in a trap.
suite_fuzz::LoopbackPeer& PeerOn(std::uint16_t port) {
  // One peer per port, for the whole run.
  static std::unique_ptr<suite_fuzz::LoopbackPeer> peers[4];
  static const std::uint16_t ports[4] = {7654, 4321, 5432, 6543};
  for (int i = 0; i < 4; ++i)
    if (ports[i] == port) {
      if (!peers[i]) peers[i] = std::make_unique<suite_fuzz::LoopbackPeer>(port);
      return *peers[i];
    }
  __builtin_trap();
}

bool Device(const char* host) {
  int handle = taOpenDevice(host);
  if (handle == -1) return false;
  char state[TA_STATE_TEXT_SIZE];
  taGetState(handle, state);
  // A heap block of exactly four doubles, the most a get here takes, so a longer write leaves the
  // allocation instead of landing in another local.
  auto out = std::make_unique<double[]>(4);
  taGetParameter(handle, "gain", out.get());
  taGetParameter3(handle, "position", out.get());
  taGetParameter4(handle, "orientation", out.get());
  taGetEffectParameter(handle, "spring", "stiffness", out.get());
  bool enabled = false;
  taIsEffectEnabled(handle, "spring", enabled);
  // A batch of stored gets with one, three and one values.
  auto one = std::make_unique<double[]>(1);
  auto three = std::make_unique<double[]>(3);
  taBeginBuffer(handle);
  taGetParameter(handle, "a", one.get());
  taGetParameter3(handle, "b", three.get());
  // The set has no output array and sits between gets, so the batch mixes commands with and
  // without values.
  taSetParameter(handle, "c", 1.0);
  taGetParameter(handle, "d", one.get());
  taEndBuffer(handle);
  taCloseDevice(handle);
  return true;
}

bool Scope(const char* host) {
  int handle = taOpenScope(host);
  if (handle == -1) return false;
  int count = 0;
  bool running = false;
  taScopeConfigure(handle, 5, 9);
  taAddScopeParameter(handle, "force", &count);
  taRemoveScopeParameter(handle, "force", &count);
  taGetScopeStatus(handle, &running, &count);
  double** matrix = nullptr;
  taScopeCreateMatrix(3, 20, &matrix);
  taScopeFlushMatrix(handle, 3, 20, matrix);
  taScopeDeleteMatrix(3, 20, &matrix);
  std::vector<double> vector(600 * 2);
  // Asks for a capacity of just 1200 doubles, so that the block ends where the data end.
  vector.shrink_to_fit();
  taScopeFlushVector(handle, 600, 2, vector.data());
  taStartScope(handle);
  taCloseScope(handle);
  return true;
}

bool BubbleSheet(const char* host) {
  int handle = taOpenBubbleSheet(host);
  if (handle == -1) return false;
  auto first = std::make_unique<float[]>(3);
  auto second = std::make_unique<float[]>(3);
  taBubbleSheetGetCutPos(handle, first.get(), second.get());
  // Sized for the maximum because the record count is known only after the call.
  auto records = std::make_unique<unsigned char[]>(TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE);
  int count = 0;
  float value = 0;
  taGetBubbleSheet(handle, records.get(), &count, &value);
  float a, b, c, e;
  int d;
  taBubbleSheetInfo(handle, &a, &b, &c, &d, &e);
  taEnableBubbleSheet(handle);
  taCloseBubbleSheet(handle);
  return true;
}

bool Grid3D(const char* host) {
  int handle = taOpenGrid3D(host);
  if (handle == -1) return false;
  auto first = std::make_unique<float[]>(3);
  auto second = std::make_unique<float[]>(3);
  int n = 0;
  taGrid3DGetCutInfo(handle, first.get(), second.get(), &n);
  taGrid3DGetNrDebugEntries(handle, &n);
  auto debug = std::make_unique<unsigned char[]>(TA_GRID3D_DEBUG_INFO_SIZE);
  taGrid3DGetDebugInfo(handle, debug.get());
  const unsigned char voxels[4] = {1, 2, 3, 4};
  taGrid3DSetVoxels(handle, 1, 2, 3, 4, 5, 6, voxels, sizeof voxels);
  taGrid3DEnable(handle);
  taCloseGrid3D(handle);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no byte to pick a channel with.
  if (size == 0) return 0;
  struct Channel {
    std::uint16_t port;
    bool (*run)(const char* host);  // false when it did not connect
  };
  static const Channel channels[4] = {{7654, Device}, {4321, Scope}, {5432, BubbleSheet}, {6543, Grid3D}};
  // A first byte of 6 gives 6 % 4 = 2, the bubble sheet on port 5432.
  const Channel& channel = channels[data[0] % 4];
  suite_fuzz::LoopbackPeer& peer = PeerOn(channel.port);
  const suite_fuzz::Bytes stream(data + 1, size - 1);
  const std::size_t served = peer.Answer(stream.data(), stream.size());
  // The wait is for one more than the count Answer returned: 7 waits for 8. Without a connection
  // there is nothing to wait for, so it is skipped.
  if (channel.run(peer.host())) peer.WaitServed(served + 1);
  return 0;
}
