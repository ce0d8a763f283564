// Exported scope, bubble-sheet and voxel-grid commands.
#include "TalvexAPI2/TalvexAPI2.h"

#include "BinaryChannel.h"
#include "ByteOrder.h"
#include "ExportGuard.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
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

enum BubbleSheetCommand : std::uint32_t {
    kBubbleSheetSet = 0,
    kBubbleSheetConfigure = 1,
    kBubbleSheetEnable = 2,
    kBubbleSheetDisable = 3,
    kBubbleSheetGetCutPos = 5,
    kBubbleSheetGet = 6,
    kBubbleSheetInfo = 7,
};

enum Grid3DCommand : std::uint32_t {
    kGrid3DSetVoxels = 0,
    kGrid3DSetDensity = 1,
    kGrid3DConfigure = 2,
    kGrid3DTransform = 3,
    kGrid3DEnable = 4,
    kGrid3DDisable = 5,
    kGrid3DGetCutInfo = 6,
    kGrid3DSetToolInfo = 7,
    kGrid3DGetNrDebugEntries = 8,
    kGrid3DGetDebugInfo = 9,
    kGrid3DSetToolInfoString = 10,
};

constexpr std::size_t kScopeStatusSize = 8;
constexpr std::size_t kScopeRowSize = TA_SCOPE_MAX_CHANNELS * sizeof(double);
constexpr std::uint32_t kMaxFlushPayload = 65536;
constexpr std::uint32_t kMaxBubbleSheetPayload = TA_BUBBLE_SHEET_MAX_RECORDS * TA_BUBBLE_RECORD_SIZE;
constexpr std::size_t kCutPositionSize = 24;
constexpr std::size_t kBubbleSheetInfoSize = 20;

std::uint32_t FloatWord(float value) { return std::bit_cast<std::uint32_t>(value); }

// A payload of big-endian words, built in order.
class Payload {
public:
    Payload& Int(int value)
    {
        Append(static_cast<std::uint32_t>(value));
        return *this;
    }
    Payload& Float(float value)
    {
        Append(FloatWord(value));
        return *this;
    }
    Block AsBlock() const { return {mBytes.data(), mBytes.size()}; }

private:
    void Append(std::uint32_t word)
    {
        unsigned char bytes[4];
        PutBigEndian32(bytes, word);
        mBytes.insert(mBytes.end(), bytes, bytes + 4);
    }
    std::vector<unsigned char> mBytes;
};

// Runs a command whose reply carries nothing the caller needs: 0 or -1.
int Simple(long handle, ChannelKind kind, std::uint32_t command, std::initializer_list<Block> blocks = {},
           std::uint32_t value = 0)
{
    ChannelExchange exchange(handle, kind);
    if (!exchange.Valid())
        return -1;
    return exchange.Run(command, blocks, value) ? 0 : -1;
}

// Sends a voxel-grid command piece by piece under the given length word, and drops the
// reply's payload: 0 or -1.
int SendGridPieces(long handle, std::uint32_t command, std::uint32_t lengthWord, std::initializer_list<Block> blocks)
{
    ChannelExchange exchange(handle, ChannelKind::Grid3D);
    if (!exchange.Valid())
        return -1;
    bool done = exchange.Send(command, lengthWord, 0, blocks, false) && exchange.ReceiveHeader() &&
                exchange.SkipPayload();
    return done ? 0 : -1;
}

// Reads a small fixed payload of which the caller uses the first size bytes: the
// number of bytes that arrived (the announced length, cut to size), or -1. What the
// robot sends beyond size is dropped.
int ReadFixedPayload(ChannelExchange& exchange, unsigned char* buffer, std::size_t size)
{
    std::size_t wanted = std::min<std::size_t>(exchange.Remaining(), size);
    if (!exchange.ReadPayload(buffer, wanted) || !exchange.SkipPayload())
        return -1;
    return static_cast<int>(wanted);
}

// Writes the floats of a cut position that arrived whole.
void CopyCutPosition(const unsigned char* payload, int received, float* first, float* second)
{
    for (int i = 0; i < 6 && (i + 1) * 4 <= received; ++i) {
        float value = GetBigEndianFloat(payload + i * 4);
        if (i < 3)
            first[i] = value;
        else
            second[i - 3] = value;
    }
}

int AddOrRemoveScopeParameter(long handle, std::uint32_t command, const char* name, int* count)
{
    if (name == nullptr || count == nullptr)
        return -1;
    std::string_view text(name);
    if (text.size() > TA_SCOPE_MAX_NAME)
        return -1;
    ChannelExchange exchange(handle, ChannelKind::Scope);
    if (!exchange.Valid() || !exchange.Run(command, {{text.data(), text.size()}}))
        return -1;
    int value = static_cast<int>(exchange.Reply().value);
    if (command == kScopeAddParameter && value <= 0)
        return -1;
    // The count wraps as a 32-bit int would; the robot's value is not bounded.
    *count = static_cast<int>(static_cast<unsigned>(*count) + static_cast<unsigned>(value));
    return 0;
}

// The flush on a held exchange: rows[channel][sample] for every sample row that arrived
// whole. False when the exchange failed.
bool FlushInto(ChannelExchange& exchange, int samples, int channels, double* const* rows)
{
    if (!exchange.Send(kScopeFlush) || !exchange.ReceiveHeader())
        return false;
    if (exchange.Remaining() > kMaxFlushPayload) {
        exchange.SkipPayload();
        return false;
    }
    std::vector<unsigned char> payload(exchange.Remaining());
    if (!exchange.ReadPayload(payload.data(), payload.size()))
        return false;
    int arrived = static_cast<int>(payload.size() / kScopeRowSize);
    int filledSamples = std::min(samples, arrived);
    int filledChannels = std::min(channels, TA_SCOPE_MAX_CHANNELS);
    for (int s = 0; s < filledSamples; ++s)
        for (int j = 0; j < filledChannels; ++j)
            rows[j][s] = GetBigEndianDouble(payload.data() + s * kScopeRowSize + j * sizeof(double));
    return true;
}

} // namespace

extern "C" {

// --- opening and closing ----------------------------------------------------------------

int taOpenScope(const char* host)
{
    return Guarded([&] { return OpenBinaryChannel(ChannelKind::Scope, host); });
}

int taOpenBubbleSheet(const char* host)
{
    return Guarded([&] { return OpenBinaryChannel(ChannelKind::BubbleSheet, host); });
}

int taOpenGrid3D(const char* host)
{
    return Guarded([&] { return OpenBinaryChannel(ChannelKind::Grid3D, host); });
}

int taCloseScope(int handle)
{
    return Guarded([&] { return CloseBinaryChannel(handle); });
}

int taCloseBubbleSheet(int handle) __attribute__((alias("taCloseScope")));
int taCloseGrid3D(int handle) __attribute__((alias("taCloseScope")));

// --- scope ------------------------------------------------------------------------------

int taStartScope(int handle)
{
    return Guarded([&] { return Simple(handle, ChannelKind::Scope, kScopeStart); });
}

int taStopScope(int handle)
{
    return Guarded([&] { return Simple(handle, ChannelKind::Scope, kScopeStop); });
}

int taScopeConfigure(int handle, int a, int b)
{
    return Guarded([&] {
        ChannelExchange exchange(handle, ChannelKind::Scope);
        Payload payload;
        payload.Int(b).Int(a);
        if (!exchange.Valid() || !exchange.Run(kScopeConfigure, {payload.AsBlock()}))
            return -1;
        return static_cast<int>(exchange.Reply().value);
    });
}

int taAddScopeParameter(int handle, const char* name, int* count)
{
    return Guarded([&] { return AddOrRemoveScopeParameter(handle, kScopeAddParameter, name, count); });
}

int taRemoveScopeParameter(int handle, const char* name, int* count)
{
    return Guarded([&] { return AddOrRemoveScopeParameter(handle, kScopeRemoveParameter, name, count); });
}

int taRemoveAllScopeParameters(int handle)
{
    return Guarded([&] { return Simple(handle, ChannelKind::Scope, kScopeRemoveAllParameters); });
}

int taGetScopeStatus(int handle, bool* running, int* count)
{
    return Guarded([&] {
        if (running == nullptr || count == nullptr)
            return -1;
        ChannelExchange exchange(handle, ChannelKind::Scope);
        if (!exchange.Valid() || !exchange.Send(kScopeGetStatus) || !exchange.ReceiveHeader())
            return -1;
        // The two status words follow the header whatever its length word says.
        unsigned char status[kScopeStatusSize];
        if (!exchange.ReadFollowing(status, sizeof status) || !exchange.SkipPayload())
            return -1;
        *running = GetBigEndian32(status) != 0;
        *count = GetBigEndianInt(status + 4);
        return 0;
    });
}

int taScopeFlushMatrix(int handle, int samples, int channels, double** matrix)
{
    return Guarded([&] {
        if (samples < 0 || channels < 0 || (matrix == nullptr && samples > 0 && channels > 0))
            return -1;
        ChannelExchange exchange(handle, ChannelKind::Scope);
        if (!exchange.Valid())
            return -1;
        if (!FlushInto(exchange, samples, channels, matrix))
            return -1;
        return static_cast<int>(exchange.Reply().value);
    });
}

int taScopeFlushVector(int handle, int samples, int channels, double* out)
{
    return Guarded([&] {
        if (samples < 0 || channels < 0 || (out == nullptr && samples > 0 && channels > 0))
            return -1;
        ChannelExchange exchange(handle, ChannelKind::Scope);
        if (!exchange.Valid())
            return -1;
        // Only the channels and samples a flush can fill need a place of their own.
        int kept = std::min(channels, TA_SCOPE_MAX_CHANNELS);
        int keptSamples = std::min(samples, TA_SCOPE_MAX_SAMPLES);
        std::vector<double> values(static_cast<std::size_t>(kept) * static_cast<std::size_t>(keptSamples), 0.0);
        std::vector<double*> rows(static_cast<std::size_t>(kept));
        for (int j = 0; j < kept; ++j)
            rows[static_cast<std::size_t>(j)] = values.data() + static_cast<std::size_t>(j) * keptSamples;
        if (!FlushInto(exchange, keptSamples, kept, rows.data()))
            return -1;
        std::size_t total = static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels);
        std::fill(out, out + total, 0.0);
        for (int j = 0; j < kept; ++j)
            std::copy_n(rows[static_cast<std::size_t>(j)], keptSamples,
                        out + static_cast<std::size_t>(j) * static_cast<std::size_t>(samples));
        return static_cast<int>(exchange.Reply().value);
    });
}

void taScopeCreateMatrix(int samples, int channels, double*** matrix)
{
    if (matrix == nullptr)
        return;
    *matrix = nullptr;
    if (samples <= 0 || channels <= 0)
        return;
    auto* rows = new (std::nothrow) double*[static_cast<std::size_t>(channels)]();
    if (rows == nullptr)
        return;
    for (int j = 0; j < channels; ++j) {
        rows[j] = new (std::nothrow) double[static_cast<std::size_t>(samples)]();
        if (rows[j] == nullptr) {
            for (int k = 0; k < j; ++k)
                delete[] rows[k];
            delete[] rows;
            return;
        }
    }
    *matrix = rows;
}

void taScopeDeleteMatrix(int /*samples*/, int channels, double*** matrix)
{
    if (matrix == nullptr || *matrix == nullptr)
        return;
    for (int j = 0; j < channels; ++j)
        delete[] (*matrix)[j];
    delete[] *matrix;
    *matrix = nullptr;
}

// --- bubble sheet -----------------------------------------------------------------------

int taSetBubbleSheet(int handle, const void* records, unsigned int count, float value)
{
    return Guarded([&] {
        std::size_t sent = std::min<std::size_t>(count, TA_BUBBLE_SHEET_MAX_RECORDS);
        if (records == nullptr && sent > 0)
            return -1;
        return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetSet, {{records, sent * TA_BUBBLE_RECORD_SIZE}},
                      FloatWord(value));
    });
}

int taBubbleSheetConfigure(int handle, float a, float b, float c, int d, float e)
{
    return Guarded([&] {
        Payload payload;
        payload.Float(a).Float(b).Float(c).Int(d).Float(e);
        return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetConfigure, {payload.AsBlock()});
    });
}

int taEnableBubbleSheet(int handle)
{
    return Guarded([&] { return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetEnable); });
}

int taDisableBubbleSheet(int handle)
{
    return Guarded([&] { return Simple(handle, ChannelKind::BubbleSheet, kBubbleSheetDisable); });
}

int taBubbleSheetGetCutPos(int handle, float* first, float* second)
{
    return Guarded([&] {
        if (first == nullptr || second == nullptr)
            return -1;
        ChannelExchange exchange(handle, ChannelKind::BubbleSheet);
        if (!exchange.Valid() || !exchange.Send(kBubbleSheetGetCutPos) || !exchange.ReceiveHeader())
            return -1;
        unsigned char payload[kCutPositionSize];
        int received = ReadFixedPayload(exchange, payload, sizeof payload);
        if (received < 0)
            return -1;
        CopyCutPosition(payload, received, first, second);
        return 0;
    });
}

int taGetBubbleSheet(int handle, void* records, int* count, float* value)
{
    return Guarded([&] {
        if (records == nullptr || count == nullptr || value == nullptr)
            return -1;
        ChannelExchange exchange(handle, ChannelKind::BubbleSheet);
        if (!exchange.Valid() || !exchange.Send(kBubbleSheetGet) || !exchange.ReceiveHeader())
            return -1;
        std::uint32_t length = exchange.Remaining();
        if (length > kMaxBubbleSheetPayload) {
            exchange.SkipPayload();
            return -1;
        }
        *value = std::bit_cast<float>(exchange.Reply().value);
        *count = static_cast<int>(length / TA_BUBBLE_RECORD_SIZE);
        if (length == 0)
            return -1;
        std::vector<unsigned char> payload(length);
        if (!exchange.ReadPayload(payload.data(), payload.size()))
            return -1;
        std::memcpy(records, payload.data(), payload.size());
        return 0;
    });
}

int taBubbleSheetInfo(int handle, float* a, float* b, float* c, int* d, float* e)
{
    return Guarded([&] {
        if (a == nullptr || b == nullptr || c == nullptr || d == nullptr || e == nullptr)
            return -1;
        ChannelExchange exchange(handle, ChannelKind::BubbleSheet);
        if (!exchange.Valid() || !exchange.Send(kBubbleSheetInfo) || !exchange.ReceiveHeader())
            return -1;
        unsigned char payload[kBubbleSheetInfoSize];
        int received = ReadFixedPayload(exchange, payload, sizeof payload);
        if (received < 0)
            return -1;
        float* floats[] = {a, b, c, nullptr, e};
        for (int i = 0; i < 5 && (i + 1) * 4 <= received; ++i) {
            if (i == 3)
                *d = GetBigEndianInt(payload + 12);
            else
                *floats[i] = GetBigEndianFloat(payload + i * 4);
        }
        return 0;
    });
}

// --- voxel grid -------------------------------------------------------------------------

int taGrid3DSetVoxels(int handle, int a1, int a2, int a3, int a4, int a5, int a6, const void* data, int length)
{
    return Guarded([&] {
        if (length < 0 || (data == nullptr && length > 0))
            return -1;
        Payload sizes;
        sizes.Int(a1).Int(a3).Int(a5).Int(a2).Int(a4).Int(a6);
        // The length word counts the data alone, not the six ints in front of it.
        return SendGridPieces(handle, kGrid3DSetVoxels, static_cast<std::uint32_t>(length),
                              {sizes.AsBlock(), {data, static_cast<std::size_t>(length)}});
    });
}

int taGrid3DSetDensity(int handle, int nx, int ny, int nz, const float* data)
{
    return Guarded([&] {
        if (nx < 0 || ny < 0 || nz < 0)
            return -1;
        std::uint64_t values = std::uint64_t(nx) * std::uint64_t(ny) * std::uint64_t(nz);
        if (values > (INT_MAX - kChannelHeaderSize) / 4 || (data == nullptr && values > 0))
            return -1;
        std::size_t size = static_cast<std::size_t>(values) * 4;
        // Density values travel little-endian.
        std::vector<unsigned char> converted;
        const void* block = data;
        if constexpr (std::endian::native != std::endian::little) {
            converted.resize(size);
            for (std::size_t i = 0; i < values; ++i)
                PutLittleEndian32(converted.data() + i * 4, std::bit_cast<std::uint32_t>(data[i]));
            block = converted.data();
        }
        return SendGridPieces(handle, kGrid3DSetDensity, static_cast<std::uint32_t>(size), {{block, size}});
    });
}

int taGrid3DConfigure(int handle, float f1, float f2, float f3, float f4, float f5, float f6, int i1, int i2, int i3)
{
    return Guarded([&] {
        Payload payload;
        payload.Float(f1).Float(f2).Float(f3).Float(f4).Float(f5).Float(f6).Int(i1).Int(i2).Int(i3);
        return Simple(handle, ChannelKind::Grid3D, kGrid3DConfigure, {payload.AsBlock()});
    });
}

int taGrid3DTransform(int handle, const float* matrix)
{
    return Guarded([&] {
        if (matrix == nullptr)
            return -1;
        Payload payload;
        for (int i = 0; i < 16; ++i)
            payload.Float(matrix[i]);
        return Simple(handle, ChannelKind::Grid3D, kGrid3DTransform, {payload.AsBlock()});
    });
}

int taGrid3DEnable(int handle)
{
    return Guarded([&] { return Simple(handle, ChannelKind::Grid3D, kGrid3DEnable); });
}

int taGrid3DDisable(int handle)
{
    return Guarded([&] { return Simple(handle, ChannelKind::Grid3D, kGrid3DDisable); });
}

int taGrid3DGetCutInfo(int handle, float* first, float* second, int* n)
{
    return Guarded([&] {
        if (first == nullptr || second == nullptr || n == nullptr)
            return -1;
        ChannelExchange exchange(handle, ChannelKind::Grid3D);
        if (!exchange.Valid() || !exchange.Send(kGrid3DGetCutInfo) || !exchange.ReceiveHeader())
            return -1;
        unsigned char payload[kCutPositionSize];
        int received = ReadFixedPayload(exchange, payload, sizeof payload);
        if (received < 0)
            return -1;
        CopyCutPosition(payload, received, first, second);
        *n = static_cast<int>(exchange.Reply().value);
        return 0;
    });
}

int taGrid3DSetToolInfo(int handle, int a, int b, float c)
{
    return Guarded([&] {
        Payload payload;
        payload.Int(a).Int(b).Float(c);
        return Simple(handle, ChannelKind::Grid3D, kGrid3DSetToolInfo, {payload.AsBlock()});
    });
}

int taGrid3DGetNrDebugEntries(int handle, int* n)
{
    return Guarded([&] {
        if (n == nullptr)
            return -1;
        ChannelExchange exchange(handle, ChannelKind::Grid3D);
        if (!exchange.Valid() || !exchange.Run(kGrid3DGetNrDebugEntries))
            return -1;
        *n = static_cast<int>(exchange.Reply().value);
        return 0;
    });
}

int taGrid3DGetDebugInfo(int handle, void* buffer)
{
    return Guarded([&] {
        if (buffer == nullptr)
            return -1;
        ChannelExchange exchange(handle, ChannelKind::Grid3D);
        if (!exchange.Valid() || !exchange.Send(kGrid3DGetDebugInfo) || !exchange.ReceiveHeader())
            return -1;
        std::uint32_t length = exchange.Remaining();
        if (length == 0)
            return -1;
        if (length > TA_GRID3D_DEBUG_INFO_SIZE) {
            exchange.SkipPayload();
            return -1;
        }
        std::vector<unsigned char> payload(length);
        if (!exchange.ReadPayload(payload.data(), payload.size()))
            return -1;
        std::memcpy(buffer, payload.data(), payload.size());
        return 0;
    });
}

int taGrid3DSetToolInfoString(int handle, const char* text)
{
    return Guarded([&] {
        if (text == nullptr)
            return -1;
        std::string_view characters(text);
        if (characters.size() > INT_MAX - kChannelHeaderSize)
            return -1;
        return SendGridPieces(handle, kGrid3DSetToolInfoString, static_cast<std::uint32_t>(characters.size()),
                              {{characters.data(), characters.size()}});
    });
}

} // extern "C"
