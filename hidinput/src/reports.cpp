/*
 * Turns raw HID reports into device records and runs the thread that publishes them.
 * ReadInputReport reads one report into the device's buffer and picks a decoder by the type in
 * byte 1; readings, depths and angles pass through filters that freeze a value once it stops
 * moving. ReaderThread repeats this with a private working record and copies results into the
 * shared one under the reader's lock. Filter and text state carry over between reports, so one
 * thread at a time may read a device.
 */
#include "reports.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "library.h"

namespace orbello {
namespace {

// A value must stay within holdBand to be frozen and move by at least releaseBand to be let go.
// The release band is twice the hold band in each row below, which keeps a value near the edge
// from flickering between the two states.
struct FilterParameters {
  double holdBand, releaseBand;
};
// Filters 0, 1 depth A, B; 2, 3 analog 1 A, B; 4, 5 analog 2 A, B; 6 to 8 the angles;
// 9, 10 the identification readings of channels A and B.
constexpr FilterParameters kFilters[11] = {{0.000425, 0.00085}, {0.000425, 0.00085}, {0.002, 0.004},   {0.002, 0.004},
                                           {0.002, 0.004},      {0.002, 0.004},      {0.0001, 0.0002}, {0.0001, 0.0002},
                                           {0.0001, 0.0002},    {2.0, 4.0},          {2.0, 4.0}};

struct ToolRow {
  int lo, hi, tool;
};
// The rows join without gaps over 0 to 1023, bounds inclusive, so a reading in that range matches
// exactly one row; 50 gives tool 3.
constexpr ToolRow kTools[18] = {{0, 33, 0},     {34, 102, 3},    {103, 163, 9},   {164, 217, 8},  {218, 267, 10},
                                {268, 316, 4},  {317, 363, 5},   {364, 409, 2},   {410, 471, 11}, {472, 542, 6},
                                {543, 617, 7},  {618, 686, 1},   {687, 755, 12},  {756, 829, 15}, {830, 893, 16},
                                {894, 957, 14}, {958, 1019, 13}, {1020, 1023, 17}};

// Descending lower bounds, tested with "greater than"; the index found selects the entry of
// kLevelCodes. Level 9000 is not above 11000 but is above 8800, so index 1 and code 0x040.
constexpr int kLevelThresholds[8] = {11000, 8800, 7300, 6100, 5100, 4600, 4200, 0};
constexpr std::uint32_t kLevelCodes[8] = {0x000, 0x040, 0x080, 0x0C0, 0x100, 0x1C0, 0x1C0, 0x1C0};

// One debounce state for all devices, kept consistent across reader threads.
std::mutex levelMutex;
std::uint8_t lastLevelIndex = 0;
int levelRepeat = 0;

std::uint16_t u16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t u32(const std::uint8_t* b) {
  // The top byte is widened to unsigned first, so that a value of 0x80 or more is not shifted into
  // the sign bit of an int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
double f64(const std::uint8_t* b) {
  double value;
  // Copied rather than cast, since the field may be unaligned in the report. The bytes are taken
  // in the host's order.
  std::memcpy(&value, b, sizeof value);
  return value;
}

// Steps shared by both filters: hold after a quiet run, release on a jump.
double holdOrTrack(FilterState& f, double m) {
  const double d = std::fabs(m - f.held);
  if (!(f.flags & kHolding)) {
    if (d <= f.holdBand) {
      // The count must exceed holdCount, so holding starts one call after holdCount quiet ones. A
      // value outside the band restarts it.
      if (++f.quietCount > f.holdCount) {
        f.flags |= kHolding;
        f.quietCount = 0;
      }
    } else {
      f.held = m;
      f.quietCount = 0;
    }
  }
  if ((f.flags & kHolding) && !(f.flags & kReleasePending) && d >= f.releaseBand) f.flags |= kReleasePending;

  if (!(f.flags & kHolding)) return m;
  // The pending flag was set just above and is cleared here, so it does not outlast the call. The
  // midpoint softens the step from the held value to the new one.
  if (f.flags & kReleasePending) {
    f.flags &= ~(kHolding | kReleasePending);
    return (m + f.held) * 0.5;
  }
  return f.held;
}

// A reading outside the table leaves toolId as it was.
void selectTool(int reading, int& toolId) {
  for (const ToolRow& row : kTools)
    if (reading >= row.lo && reading <= row.hi) toolId = row.tool;
}

// Decodes the first six bytes of a channel's eight: identification reading, analog 1, analog 2.
// The last two are left to decodeAnalogBlock, because their meaning depends on the tool chosen
// here.
void decodeChannel(HidDevice& device, DeviceRecord& record, int channel, const std::uint8_t* at) {
  OLMChannelValues& values = record.values.channel[channel];
  // The cast drops the fraction, so a filtered 33.67 becomes 33 and cannot fall between two table
  // rows.
  const int reading = static_cast<int>(FilterValue(device.filters[9 + channel], u16(at)));
  selectTool(reading, values.toolId);
  record.toolAdc[channel] = reading;
  // The factor is 1/1023, so a raw 1023 becomes 1.0.
  const double analog1 = u16(at + 2) * 0.0009775171065493646;
  const double analog2 = u16(at + 4) * 0.0009775171065493646;
  if (values.toolId != 0) {
    values.analog1 = FilterValue(device.filters[2 + channel], analog1);
    values.analog2 = FilterValue(device.filters[4 + channel], analog2);
  } else {
    // With tool 0 the raw values pass through and the analog filters are not fed, so their history
    // stays that of the last other tool.
    values.analog1 = analog1;
    values.analog2 = analog2;
  }
}

// Shared by report types '1' and '2'. Both channels are decoded first, since the buttons, level
// and depth below depend on toolId.
void decodeAnalogBlock(HidDevice& device, DeviceRecord& record) {
  const std::uint8_t* r = device.input;
  record.counter = u32(r + 2);
  decodeChannel(device, record, 0, r + 30);
  decodeChannel(device, record, 1, r + 38);

  std::uint32_t buttons = 0;
  // Neighbouring bits of byte 46 swap places: 0x05 in the report becomes 0x0A.
  if (r[46] & 1) buttons |= 0x02;
  if (r[46] & 2) buttons |= 0x01;
  if (r[46] & 4) buttons |= 0x08;
  if (r[46] & 8) buttons |= 0x04;
  if (r[47] & 1) buttons |= 0x10;
  if (r[47] & 2) buttons |= 0x20;

  OLMChannelValues* channel = record.values.channel;
  bool haveLevel = false;
  int level = 0;
  // For tool 3 the channel's last two bytes serve as a level, and the channel's own bit from byte
  // 47 is dropped. If both channels have tool 3, channel 0 wins and just its bit is cleared.
  if (channel[0].toolId == 3) {
    haveLevel = true;
    level = u16(r + 36);
    buttons &= ~0x10u;
  } else if (channel[1].toolId == 3) {
    haveLevel = true;
    level = u16(r + 44);
    buttons &= ~0x20u;
  }

  for (int c = 0; c < 2; ++c) {
    double depthValue = u16(r + 36 + 8 * c) * 0.00006103888176768602;
    // Tool 3 bypasses the filter so that level values do not enter the depth history.
    if (channel[c].toolId != 3) depthValue = FilterValue(device.filters[c], depthValue);
    // The raw value was scaled by 1/16383, so without filtering raw 0 gives about 242.15 and raw
    // 16383 about -17.99.
    channel[c].depth = (0.93085 - depthValue) * 260.139379;
  }

  if (haveLevel && level != 0) {
    int index = 0;
    while (index < 7 && !(level > kLevelThresholds[index])) ++index;
    std::lock_guard lock(levelMutex);
    if (index == lastLevelIndex) {
      // The code is added once the same index has repeated ten times. A new index starts at zero
      // repeats, so its code first appears with the eleventh report in a row. A level of 0 skips
      // this block and leaves the state alone.
      if (++levelRepeat >= 10) buttons |= kLevelCodes[index];
    } else {
      levelRepeat = 0;
      lastLevelIndex = static_cast<std::uint8_t>(index);
    }
  }
  record.values.buttons = buttons;

  record.status[1] = r[48] & 1;
  record.status[0] = (r[48] >> 1) & 1;
  std::memcpy(record.status + 2, r + 49, 4);
  record.statusWord = static_cast<std::int16_t>(u16(r + 53));
  std::memcpy(record.status + 6, r + 55, 3);
}

void decodeText(const std::uint8_t* r, DeviceTextArea& text) {
  // A dash ends the text. The length returns to 0 so that the next text starts at the front, while
  // the characters received stay in the buffer.
  if (r[8] == '-') {
    text.textLength = 0;
    text.textComplete = 1;
    return;
  }
  text.textComplete = 0;
  // At most what the report holds and what the area has room for.
  std::size_t n = r[6] > 0 ? r[6] - 1u : 0;
  n = std::min(n, kReportBuffer - 8);
  // One byte is kept for the terminator. textLength stays at or below 1023, so the subtraction
  // cannot wrap; a full area takes no more characters.
  n = std::min<std::size_t>(n, sizeof text.text - 1 - text.textLength);
  std::memcpy(text.text + text.textLength, r + 8, n);
  text.textLength += static_cast<std::uint32_t>(n);
  text.text[text.textLength] = '\0';
}

void decodeBlock(const std::uint8_t* r, DeviceTextArea& text) {
  if (r[9] == '-') {
    text.blocksComplete = 1;
    return;
  }
  text.blocksComplete = 0;
  // The block number is signed. It is stored in lastBlockNumber even when the checks below drop
  // the block.
  const int k = static_cast<std::int16_t>(u16(r + 8));
  text.lastBlockNumber = k;
  const int length = r[6] - 3;
  if (length <= 0 || length > static_cast<int>(kReportBuffer) - 10) return;
  // Block k goes to offset length * k and must fit whole in the 12800 bytes. With length 50, block
  // 255 ends exactly at the limit and block 256 is dropped, as is a negative number.
  if (length * k >= 0 && (k + 1) * length <= static_cast<int>(sizeof text.blocks))
    std::memcpy(text.blocks + length * k, r + 10, static_cast<std::size_t>(length));
}

void decodeTags(const std::uint8_t* r, DeviceConfig& config) {
  const std::size_t n = r[6];
  std::size_t at = 7, consumed = 0;
  while (at < kReportBuffer) {
    const int tag = r[at];
    // An unknown tag ends the walk, because the size of its value, and so the start of the next
    // tag, is not known.
    if (tag == 0 || tag > 15) break;
    const std::size_t size = tag >= 6 && tag <= 12 ? 1 : 4;
    // An item must fit both the count in byte 6 and the buffer; a cut-off item is not stored.
    if (consumed + 1 + size > n || at + 1 + size > kReportBuffer) break;
    const std::uint8_t* value = r + at + 1;
    if (tag <= 5) config.tagWords[tag - 1] = u32(value);
    else if (tag <= 12) config.tagBytes[tag - 6] = value[0];
    else if (tag <= 14) config.tagDoubles[tag - 13] = static_cast<std::int32_t>(u32(value)) * 0.001;
    else config.tagDoubles[2] = static_cast<std::int32_t>(u32(value)) * 0.000001;
    // Tags use the mask from bit 8 up, tag 1 at bit 8 and tag 15 at bit 22, leaving the low byte
    // to decodeSettings. Bits from earlier reports stay set.
    config.presenceMask |= (1u << (tag - 1)) << 8;
    consumed += 1 + size;
    at += 1 + size;
  }
  config.received = 1;
}

// Parses comma-separated items of a key, one separator character and a decimal number, up to a
// carriage return. The text 1=250,3=7 sets setting1 to 250, settings[1] to 7 and mask bits 0 and
// 2.
void decodeSettings(std::uint8_t* r, DeviceConfig& config) {
  const std::size_t n = r[6];
  const std::size_t end = std::min(8 + n, kReportBuffer - 1);
  r[std::min(7 + n, kReportBuffer - 1)] = 0;
  // Just the settings' bits are cleared, so the low byte tells which keys the latest settings
  // report held.
  config.presenceMask &= ~0xFFu;
  // The decimal number as the u32 of setting 1: digits beyond what it holds stop at its
  // largest value; a minus sign negates modulo 2^32. Settings 2 to 4 keep its low byte.
  auto number = [&](std::size_t at) {
    std::uint32_t value = 0;
    bool negative = at < end && r[at] == '-';
    if (negative) ++at;
    for (; at < end && r[at] >= '0' && r[at] <= '9'; ++at) {
      const std::uint32_t digit = r[at] - '0';
      // Testing before multiplying avoids wrap-around: 429496729 followed by 5 still gives
      // 4294967295, while a following 6 saturates.
      value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
    }
    return negative ? 0u - value : value;
  };
  for (std::size_t at = 8; at < end && r[at] != 13;) {
    const char key = static_cast<char>(r[at]);
    if (key >= '1' && key <= '4') {
      // Skips the key and the separator, whatever that character is. With no digit there the value
      // is 0.
      const std::uint32_t value = number(at + 2);
      if (key == '1') config.setting1 = value;
      else config.settings[key - '2'] = static_cast<std::uint8_t>(value);
      config.presenceMask |= 1u << (key - '1');
    }
    while (at < end && r[at] != ',') ++at;
    ++at;
  }
  config.received = 1;
}

}  // namespace

void InitFilters(FilterState& state, int holdCount, double holdBand, double releaseBand) {
  state = FilterState{};
  state.holdCount = holdCount;
  state.holdBand = holdBand;
  state.releaseBand = releaseBand;
}

void InitDeviceFilters(HidDevice& device) {
  for (int i = 0; i < 11; ++i) InitFilters(device.filters[i], 10, kFilters[i].holdBand, kFilters[i].releaseBand);
}

double FilterValue(FilterState& f, double x) {
  f.samples[f.sampleIndex] = x;
  if (++f.sampleIndex == 5) {
    f.sampleIndex = 0;
    f.flags |= kWindowFull;
  }
  // The first four samples pass through unchanged; from the fifth on the window stays full and the
  // oldest sample is replaced.
  if (!(f.flags & kWindowFull)) return x;
  double sum = 0, largest = f.samples[0], smallest = f.samples[0];
  for (double s : f.samples) {
    sum += s;
    largest = std::max(largest, s);
    smallest = std::min(smallest, s);
  }
  // Dropping one largest and one smallest sample keeps a single spike out: 10, 10, 50, 11, 12
  // gives (10 + 11 + 12) / 3 = 11.
  return holdOrTrack(f, (sum - largest - smallest) * 0.3333333333333333);
}

double FilterAngle(FilterState& f, double x, bool wrap) {
  double s = (x + f.held) * 0.5;
  // A mean more than half of pi from held means the angles lie more than pi apart, across the
  // seam. Shifting by pi gives the midpoint on the short way round: held 3.0 and x -3.1 average to
  // -0.05, which becomes about 3.09.
  if (wrap && std::fabs(s - f.held) > 1.570796325) s = s < 0 ? s + 3.14159265 : s - 3.14159265;
  return holdOrTrack(f, s);
}

// OLM_Init calls this before it starts the readers, so a new session does not inherit a repeat
// count.
void ResetLevelDebounce() {
  std::lock_guard lock(levelMutex);
  lastLevelIndex = 0;
  levelRepeat = 0;
}

// Returns 0 after a report, kHandleNotOpen without a read handle, or the handle's error code. On
// failure the record, text and config are unchanged. A report of unknown type still returns 0 and
// changes just reportType.
std::uint32_t ReadInputReport(HidDevice& device, DeviceRecord& record, DeviceTextArea& text, DeviceConfig& config) {
  if (!device.readHandle) return kHandleNotOpen;
  const std::size_t length = std::min<std::size_t>(device.capabilities.inputReportByteLength, kReportBuffer);
  // Zeroed first, so fields beyond the end of a short report decode as 0 and not as bytes of the
  // previous one.
  std::memset(device.input, 0, sizeof device.input);
  if (const std::uint32_t error = device.readHandle->readReport(device.input, length)) return error;

  std::uint8_t* r = device.input;
  record.reportType = r[1];
  switch (r[1]) {
    case '0':
      std::memcpy(record.deviceId, r + 2, 5);
      record.idWord1 = u32(r + 7);
      record.idWord2 = u32(r + 11);
      break;
    case '1':
      record.values.angles[0] = FilterAngle(device.filters[6], f64(r + 6), false);
      record.values.angles[1] = FilterAngle(device.filters[7], f64(r + 14), false);
      record.values.angles[2] = FilterAngle(device.filters[8], f64(r + 22), true);
      decodeAnalogBlock(device, record);
      break;
    case '2': decodeAnalogBlock(device, record); break;
    case '3':
      record.counter = u32(r + 2);
      decodeText(r, text);
      break;
    case '5':
      record.counter = u32(r + 2);
      decodeBlock(r, text);
      break;
    case '6':
      record.counter = u32(r + 2);
      decodeTags(r, config);
      break;
    case '8':
      record.counter = u32(r + 2);
      decodeSettings(r, config);
      break;
    case 255: record.counter = r[2]; break;
    default: break;
  }
  return 0;
}

std::uint32_t WriteOutputReport(HidDevice& device, const std::uint8_t* command, std::size_t length) {
  if (!device.writeHandle) return kHandleNotOpen;
  // Leaves room for the two bytes added below and keeps the lower bound of the clamp from
  // exceeding the upper one.
  length = std::min(length, kReportBuffer - 2);
  std::memset(device.output, 0, sizeof device.output);
  std::memcpy(device.output + 1, command, length);
  const std::size_t reportLength =
      std::clamp<std::size_t>(device.capabilities.outputReportByteLength, length + 2, kReportBuffer);
  return device.writeHandle->writeReport(device.output, reportLength);
}

// Clears the text, then reads up to 500 times until a dash report completes it; false when none
// came. Local record and config objects keep other reports read meanwhile out of the published
// data.
bool RequestDeviceText(HidDevice& device, DeviceTextArea& text) {
  const std::uint8_t command = '2';
  WriteOutputReport(device, &command, 1);
  text.textLength = 0;
  text.textComplete = 0;
  DeviceRecord record;
  DeviceConfig config;
  for (int reads = 0; reads < 500 && !text.textComplete; ++reads) ReadInputReport(device, record, text, config);
  return text.textComplete != 0;
}

void ReaderThread(int k) {
  Library& lib = library();
  ReaderState& reader = lib.readers[k];
  HidDevice& device = lib.devices[k];
  {
    std::lock_guard lock(reader.lock);
    reader.lastError = 0;
  }
  DeviceRecord working;
  while (!lib.stop) {
    const std::uint32_t error = ReadInputReport(device, working, lib.texts[k], lib.configs[k]);
    if (error != 0) {
      {
        std::lock_guard lock(reader.lock);
        reader.lastError = error;
      }
      // Wait before reading again; the stop request cuts the wait short.
      std::unique_lock lock(reader.endMutex);
      // The predicate guards against a stop set before the wait began; the 100 ms pause keeps a
      // persistent error from becoming a busy loop.
      reader.endSignal.wait_for(lock, std::chrono::milliseconds(100), [&] { return lib.stop.load(); });
      continue;
    }
    std::lock_guard lock(reader.lock);
    DeviceRecord& published = lib.records[k];
    if (working.reportType == '1') {
      // Type '1' carries angles and channels, so the whole record is published.
      published = working;
      reader.dataValid = 1;
    } else if (working.reportType == '2') {
      // Type '2' carries no angles; buttons and channels are copied alone, and the published
      // angles remain those of the last type '1' report.
      published.values.buttons = working.values.buttons;
      published.values.channel[0] = working.values.channel[0];
      published.values.channel[1] = working.values.channel[1];
      published.reportType = '2';
      reader.dataValid = 1;
    }
  }
  // Runs after stop is set, which is why OLM_Exit may still have to cancel a read here before it
  // can join.
  RequestDeviceText(device, lib.texts[k]);
  std::lock_guard lock(reader.endMutex);
  reader.ended = true;
  reader.endSignal.notify_all();
}

}  // namespace orbello
