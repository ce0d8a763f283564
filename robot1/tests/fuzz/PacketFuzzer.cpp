// Feeds arbitrary peer bytes through the channel's packet cutting and the payload reads.
#include "Log.h"
#include "TcpChannel.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>

namespace {

class ReadingManager : public IChannelManagerInterface {
 public:
  void IndicateChannelConnected(CIOChannel*) override {}
  void IndicateChannelClosed(CIOChannel*, bool) override {}
  void HandleConfigurationPacket(CDataPacket packet) override { Drain(packet); }
  void HandlePacket(CDataPacket& packet) override { Drain(packet); }

 private:
  static void Drain(CDataPacket& packet) {
    CStr text;
    while (packet.GetUnreadPayload() > 0) {
      packet.GetString(text);
      packet.GetU32();
      packet.GetF64();
      packet.GetU8();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // As in the loaded library: the log channels are silent.
  SetMessageLogMode(0);
  SetDebugLogMode(0);
  SetErrorLogMode(0);
  // A packet of another version is reported on standard output, not through a channel.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const suite_fuzz::Bytes input(bytes, size);
  const uint8_t* data = input.data();
  ReadingManager manager;
  int slot = -1;
  CTcpChannel channel(&manager, &slot);
  // In receive-sized chunks, as the receiving task hands them on.
  for (size_t offset = 0; offset < size; offset += 1028) {
    const size_t count = size - offset < 1028 ? size - offset : 1028;
    if (!channel.ReceiveData(data + offset, static_cast<uint32_t>(count))) {
      break;
    }
  }
  return 0;
}
