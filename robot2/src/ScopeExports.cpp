// Exported scope commands.
#include "TalvexAPI2/TalvexAPI2.h"

#include "ChannelExportHelpers.h"
#include "ExportGuard.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

using namespace talvex2;

namespace {

enum ScopeCommand : std::uint32_t {
  kScopeStart = 0,
  kScopeStop = 1,
  kScopeConfigure = 2,
  kScopeAddParameter = 3,
  kScopeRemoveParameter = 4,
  kScopeRemoveAllParameters = 5,
  kScopeGetStatus = 6,
  kScopeFlush = 7,
};

constexpr std::size_t kScopeStatusSize = 8;
// A flush row is TA_SCOPE_MAX_CHANNELS doubles wide, however many channels the caller asks for.
constexpr std::size_t kScopeRowSize = TA_SCOPE_MAX_CHANNELS * sizeof(double);
// Bounds the memory a reply's length word can make FlushInto allocate.
constexpr std::uint32_t kMaxFlushPayload = 65536;

// The count is both input and output: the reply's value is added to what the caller passes in, so
// 2 with a reply of 1 becomes 3. The caller must set it beforehand, and a failure leaves it
// unchanged.
int AddOrRemoveScopeParameter(long handle, std::uint32_t command, const char* name, int* count) {
  if (name == nullptr || count == nullptr) return -1;
  std::string_view text(name);
  if (text.size() > TA_SCOPE_MAX_NAME) return -1;
  ChannelExchange exchange(handle, ChannelKind::Scope);
  if (!exchange.Valid() || !exchange.Run(command, {{text.data(), text.size()}})) return -1;
  int value = static_cast<int>(exchange.Reply().value);
  // Only an add treats zero or a negative value as failure; for a removal such a value is added to
  // the count like any other.
  if (command == kScopeAddParameter && value <= 0) return -1;
  // The count wraps as a 32-bit int would; the robot's value is not bounded.
  *count = static_cast<int>(static_cast<unsigned>(*count) + static_cast<unsigned>(value));
  return 0;
}

// The flush on a held exchange: rows[channel][sample] for every sample row that arrived
// whole. False when the exchange failed.
bool FlushInto(ChannelExchange& exchange, int samples, int channels, double* const* rows) {
  if (!exchange.Send(kScopeFlush) || !exchange.ReceiveHeader()) return false;
  // The oversized payload is skipped, not left unread, so the exchange ends at a reply boundary.
  if (exchange.Remaining() > kMaxFlushPayload) {
    exchange.SkipPayload();
    return false;
  }
  std::vector<unsigned char> payload(exchange.Remaining());
  if (!exchange.ReadPayload(payload.data(), payload.size())) return false;
  // Integer division drops a row that arrived in part: two and a half rows of payload count as 2.
  int arrived = static_cast<int>(payload.size() / kScopeRowSize);
  int filledSamples = std::min(samples, arrived);
  int filledChannels = std::min(channels, TA_SCOPE_MAX_CHANNELS);
  // The payload is ordered by sample and the output by channel, so this loop transposes. Sample 2
  // of channel 1 is read at two row sizes plus 8 bytes and stored in rows[1][2]. Cells beyond the
  // filled ranges are not written.
  for (int s = 0; s < filledSamples; ++s)
    for (int j = 0; j < filledChannels; ++j)
      rows[j][s] = GetBigEndianDouble(payload.data() + s * kScopeRowSize + j * sizeof(double));
  return true;
}

}  // namespace

extern "C" {

int taStartScope(int handle) {
  return Guarded([&] { return Simple(handle, ChannelKind::Scope, kScopeStart); });
}

int taStopScope(int handle) {
  return Guarded([&] { return Simple(handle, ChannelKind::Scope, kScopeStop); });
}

int taScopeConfigure(int handle, int a, int b) {
  return Guarded([&] {
    ChannelExchange exchange(handle, ChannelKind::Scope);
    Payload payload;
    // The second argument is sent first. Unlike most commands here, a successful call returns the
    // reply's value instead of 0.
    payload.Int(b).Int(a);
    if (!exchange.Valid() || !exchange.Run(kScopeConfigure, {payload.AsBlock()})) return -1;
    return static_cast<int>(exchange.Reply().value);
  });
}

int taAddScopeParameter(int handle, const char* name, int* count) {
  return Guarded([&] { return AddOrRemoveScopeParameter(handle, kScopeAddParameter, name, count); });
}

int taRemoveScopeParameter(int handle, const char* name, int* count) {
  return Guarded([&] { return AddOrRemoveScopeParameter(handle, kScopeRemoveParameter, name, count); });
}

int taRemoveAllScopeParameters(int handle) {
  return Guarded([&] { return Simple(handle, ChannelKind::Scope, kScopeRemoveAllParameters); });
}

int taGetScopeStatus(int handle, bool* running, int* count) {
  return Guarded([&] {
    if (running == nullptr || count == nullptr) return -1;
    ChannelExchange exchange(handle, ChannelKind::Scope);
    if (!exchange.Valid() || !exchange.Send(kScopeGetStatus) || !exchange.ReceiveHeader()) return -1;
    // The two status words follow the header whatever its length word says.
    unsigned char status[kScopeStatusSize];
    // The status words must be read before the payload is skipped, as they come first on the
    // channel. Both outputs are set only after both steps succeed.
    if (!exchange.ReadFollowing(status, sizeof status) || !exchange.SkipPayload()) return -1;
    *running = GetBigEndian32(status) != 0;
    *count = GetBigEndianInt(status + 4);
    return 0;
  });
}

// Each channel up to TA_SCOPE_MAX_CHANNELS needs a row pointer with room for the given samples.
// Cells for which no data arrived keep their old values, whereas taScopeFlushVector sets them to
// zero.
int taScopeFlushMatrix(int handle, int samples, int channels, double** matrix) {
  return Guarded([&] {
    if (samples < 0 || channels < 0 || (matrix == nullptr && samples > 0 && channels > 0)) return -1;
    ChannelExchange exchange(handle, ChannelKind::Scope);
    if (!exchange.Valid()) return -1;
    if (!FlushInto(exchange, samples, channels, matrix)) return -1;
    return static_cast<int>(exchange.Reply().value);
  });
}

int taScopeFlushVector(int handle, int samples, int channels, double* out) {
  return Guarded([&] {
    if (samples < 0 || channels < 0 || (out == nullptr && samples > 0 && channels > 0)) return -1;
    ChannelExchange exchange(handle, ChannelKind::Scope);
    if (!exchange.Valid()) return -1;
    // Only the channels and samples a flush can fill need a place of their own.
    int kept = std::min(channels, TA_SCOPE_MAX_CHANNELS);
    int keptSamples = std::min(samples, TA_SCOPE_MAX_SAMPLES);
    // The flush goes into this scratch space, so a failed exchange leaves the caller's array
    // unchanged. Zeros stand in for samples that do not arrive.
    std::vector<double> values(static_cast<std::size_t>(kept) * static_cast<std::size_t>(keptSamples), 0.0);
    std::vector<double*> rows(static_cast<std::size_t>(kept));
    for (int j = 0; j < kept; ++j)
      rows[static_cast<std::size_t>(j)] = values.data() + static_cast<std::size_t>(j) * keptSamples;
    if (!FlushInto(exchange, keptSamples, kept, rows.data())) return -1;
    // The output keeps the caller's full dimensions, with channels spaced by samples and not by
    // keptSamples. With 5 samples and 3 channels, 15 values are cleared and channel 2 starts at
    // out[10].
    std::size_t total = static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels);
    std::fill(out, out + total, 0.0);
    for (int j = 0; j < kept; ++j)
      std::copy_n(rows[static_cast<std::size_t>(j)], keptSamples,
                  out + static_cast<std::size_t>(j) * static_cast<std::size_t>(samples));
    return static_cast<int>(exchange.Reply().value);
  });
}

// Failure shows only as a null *matrix, because nothing is returned. An earlier pointer held there
// is overwritten without being freed.
void taScopeCreateMatrix(int samples, int channels, double*** matrix) {
  if (matrix == nullptr) return;
  *matrix = nullptr;
  if (samples <= 0 || channels <= 0) return;
  // The trailing parentheses set the row pointers to null, as those on each row below set its
  // samples to 0.
  auto* rows = new (std::nothrow) double*[static_cast<std::size_t>(channels)]();
  if (rows == nullptr) return;
  for (int j = 0; j < channels; ++j) {
    rows[j] = new (std::nothrow) double[static_cast<std::size_t>(samples)]();
    if (rows[j] == nullptr) {
      // Frees the rows already made: when row 2 cannot be allocated, rows 0 and 1 are released,
      // then the pointer array.
      for (int k = 0; k < j; ++k) delete[] rows[k];
      delete[] rows;
      return;
    }
  }
  *matrix = rows;
}

// The channels must equal the number given to taScopeCreateMatrix, since it alone decides how many
// rows are freed.
void taScopeDeleteMatrix(int /*samples*/, int channels, double*** matrix) {
  if (matrix == nullptr || *matrix == nullptr) return;
  for (int j = 0; j < channels; ++j) delete[](*matrix)[j];
  delete[] * matrix;
  *matrix = nullptr;
}

}  // extern "C"
