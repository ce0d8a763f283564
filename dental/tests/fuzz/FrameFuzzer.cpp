// libFuzzer entry for what the simulator sends back: the first byte picks the call (an
// XML action, a snapshot save with its file frame, a snapshot load), the rest is the whole
// stream a peer on a loopback address sends on the call's connection.
#include "OdontaAPI/OdontaAPI.h"

#include "fuzz_input.h"
#include "loopback_peer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static suite_fuzz::LoopbackPeer peer(50000);
  // A snapshot to load: a small file in memory.
  static const std::uint8_t snapshotBytes[] = "<Snapshot/>";
  static const suite_fuzz::MemoryFile snapshot(snapshotBytes, sizeof snapshotBytes - 1);

  const suite_fuzz::Bytes stream(data + 1, size - 1);
  const std::size_t served = peer.Answer(stream.data(), stream.size());
  auto reply = std::make_unique<char[]>(OD_REPLY_BUFFER_SIZE);
  switch (data[0] % 4) {
    case 0: odSendXML(peer.host(), "<Action name=\"ping\"/>", reply.get()); break;
    case 1: odSaveSnapshot(peer.host(), "/dev/null", reply.get()); break;
    case 2: odSaveLogFile(peer.host(), "/dev/null", reply.get()); break;
    default: odLoadSnapshot(peer.host(), snapshot.path().c_str(), reply.get()); break;
  }
  peer.WaitServed(served + 1);
  auto error = std::make_unique<char[]>(OD_ERROR_BUFFER_SIZE);
  odGetError(error.get());
  return 0;
}
