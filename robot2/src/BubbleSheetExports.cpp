// Exported bubble-sheet commands.
#include "TalvexAPI2/TalvexAPI2.h"

#include "ChannelExportHelpers.h"
#include "ExportGuard.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace talvex2;

namespace {

// Sent as the header's command word and compared with the one in the reply, so the numbers are
// part of the protocol.
enum BubbleSheetCommand : std::uint32_t {
  kBubbleSheetSet = 0,
  kBubbleSheetConfigure = 1,
  kBubbleSheetEnable = 2,
  kBubbleSheetDisable = 3,
  kBubbleSheetGetCutPos = 5,
  kBubbleSheetGet = 6,
  kBubbleSheetInfo = 7,
};

// 10000 records of 12 bytes, 120000 in all: the room the caller of taGetBubbleSheet must provide.
constexpr std::uint32_t kMaxBubbleSheetPayload = TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE;
constexpr std::size_t kBubbleSheetInfoSize = 20;

}  // namespace

extern "C" {

int taSetBubbleSheet(int handle, const void* records, unsigned int count, float value) {
  return Guarded([&] {
    // Surplus records are dropped without an error. With a count of 0 the request is just the
    // header with the value, and records may be null.
    std::size_t sent = std::min<std::size_t>(count, TA_BUBBLE_SHEET_MAX_RECORDS);
    if (records == nullptr && sent > 0) return -1;
    return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetSet, {{records, sent * TA_BUBBLE_RECORD_SIZE}},
                  FloatWord(value));
  });
}

int taBubbleSheetConfigure(int handle, float a, float b, float c, int d, float e) {
  return Guarded([&] {
    Payload payload;
    // Five four-byte values, in the same order in which taBubbleSheetInfo decodes them.
    payload.Float(a).Float(b).Float(c).Int(d).Float(e);
    return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetConfigure, {payload.AsBlock()});
  });
}

int taEnableBubbleSheet(int handle) {
  return Guarded([&] { return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetEnable); });
}

int taDisableBubbleSheet(int handle) {
  return Guarded([&] { return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetDisable); });
}

int taBubbleSheetGetCutPos(int handle, float* first, float* second) {
  return Guarded([&] {
    if (first == nullptr || second == nullptr) return -1;
    ChannelExchange exchange(handle, ChannelKind::BubbleSheet);
    if (!exchange.Valid() || !exchange.Send(kBubbleSheetGetCutPos) || !exchange.ReceiveHeader()) return -1;
    unsigned char payload[kCutPositionSize];
    int received = ReadFixedPayload(exchange, payload, sizeof payload);
    if (received < 0) return -1;
    // The received length goes along because a short reply leaves the end of payload
    // uninitialised.
    CopyCutPosition(payload, received, first, second);
    return 0;
  });
}

int taGetBubbleSheet(int handle, void* records, int* count, float* value) {
  return Guarded([&] {
    if (records == nullptr || count == nullptr || value == nullptr) return -1;
    ChannelExchange exchange(handle, ChannelKind::BubbleSheet);
    if (!exchange.Valid() || !exchange.Send(kBubbleSheetGet) || !exchange.ReceiveHeader()) return -1;
    std::uint32_t length = exchange.Remaining();
    if (length > kMaxBubbleSheetPayload) {
      // Dropping the oversized payload, where it is short enough to skip, keeps the connection
      // usable for the next command.
      exchange.SkipPayload();
      return -1;
    }
    *value = std::bit_cast<float>(exchange.Reply().value);
    *count = static_cast<int>(length / TA_BUBBLE_RECORD_SIZE);
    if (length == 0) return -1;
    // Read into a temporary first, so a payload that breaks off leaves records untouched. The copy
    // takes every byte, including a partial last record: a length of 30 gives a count of 2 but
    // copies 30 bytes.
    std::vector<unsigned char> payload(length);
    if (!exchange.ReadPayload(payload.data(), payload.size())) return -1;
    std::memcpy(records, payload.data(), payload.size());
    return 0;
  });
}

int taBubbleSheetInfo(int handle, float* a, float* b, float* c, int* d, float* e) {
  return Guarded([&] {
    if (a == nullptr || b == nullptr || c == nullptr || d == nullptr || e == nullptr) return -1;
    ChannelExchange exchange(handle, ChannelKind::BubbleSheet);
    if (!exchange.Valid() || !exchange.Send(kBubbleSheetInfo) || !exchange.ReceiveHeader()) return -1;
    unsigned char payload[kBubbleSheetInfoSize];
    int received = ReadFixedPayload(exchange, payload, sizeof payload);
    if (received < 0) return -1;
    // The null entry holds the place of the integer d, so that the index still matches the word's
    // position in the payload.
    float* floats[] = {a, b, c, nullptr, e};
    // Decodes whole words only: with 14 bytes received, a, b and c are set, while d would need 16
    // and stays unchanged, as does e.
    for (int i = 0; i < 5 && (i + 1) * 4 <= received; ++i) {
      if (i == 3) *d = GetBigEndianInt(payload + 12);
      else *floats[i] = GetBigEndianFloat(payload + i * 4);
    }
    return 0;
  });
}

}  // extern "C"
