// libFuzzer entry for the reply decoders: one reply text per input, read as a single
// reply and as the grouped reply of a full batch.
#include "DeviceChannel.h"
#include "TextCommand.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvex2;
  const suite_fuzz::Bytes input(data, size);
  std::string_view reply = input.text();

  ReplyTokenizer tokenizer(reply);
  ReadResultCode(tokenizer);
  double values[4];
  ReadValues(tokenizer, values, 4);
  char state[16];
  ReadText(tokenizer, state, sizeof state);

  std::vector<CommandSlot> slots(kBufferSlots);
  std::vector<std::unique_ptr<double[]>> arrays;
  std::vector<const CommandSlot*> sent;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].count = static_cast<int>(i % 4);
    arrays.push_back(std::make_unique<double[]>(i % 4 + 1));
    slots[i].out = arrays.back().get();
    sent.push_back(&slots[i]);
  }
  ReadBatchReply(reply, sent);
  return 0;
}
