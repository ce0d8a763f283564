// Exported device-channel commands. Every export catches at its boundary and answers -1
// for anything that escapes.
#include "TalvexAPI2/TalvexAPI2.h"

#include "DeviceChannel.h"
#include "ExportGuard.h"
#include "HandleTable.h"
#include "TextCommand.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

using namespace talvex2;

namespace {

// What a command does while buffered mode holds commands back.
enum class WhenBuffered { Drop, Store };

using ReplyReader = std::function<void(ReplyTokenizer&)>;

// Exports call this before they build a command, because making a string_view from a null
// character pointer is undefined.
bool AllPresent(std::initializer_list<const void*> pointers) {
  for (const void* pointer : pointers)
    if (pointer == nullptr) return false;
  return true;
}

// Runs one command on a device handle: -1 for an unknown handle or a failed exchange, 1
// when buffered mode holds it back or drops it, else the reply's result code (with the
// rest of the reply handed to readValues).
int RunCommand(long handle, const std::string& command, WhenBuffered whenBuffered, double* storedOut, int storedCount,
               const ReplyReader& readValues = {}) {
  // The function runs under the channel lock, so no other thread can begin or end buffered mode
  // between the test below and the store or exchange that follows it.
  return WithOpenDevice(handle, [&](DeviceHandle& device) {
    if (device.buffered) {
      // A dropped command leaves no trace: nothing is sent now or with the batch, and the caller's
      // output stays as it was.
      if (whenBuffered == WhenBuffered::Drop) return 1;
      // The slot keeps storedOut itself, and EndBuffer writes through it later. The caller's array
      // must therefore stay alive until the batch has been ended, and for as long as the same
      // batch may be sent again.
      return StoreBufferedCommand(device, command, storedOut, storedCount);
    }
    std::string reply;
    // The exchange takes the channel lock a second time, which works because the mutex is
    // recursive.
    if (ExchangeTextCommand(command, device, reply) != 0) return -1;
    ReplyTokenizer tokenizer(reply);
    // The code stands in front of the values, so it has to be taken off the tokenizer before
    // readValues sees the rest. The reader runs whatever the code is.
    int code = ReadResultCode(tokenizer);
    if (readValues) readValues(tokenizer);
    return code;
  });
}

std::string Words(std::initializer_list<std::string_view> words) {
  std::string text;
  for (std::string_view word : words) AppendWord(text, word);
  return text;
}

// storedCount matters only when the command is held back; a direct reply ignores it and goes
// through ReadVector3. taGetParameter passes 1, so a batch reads one value for it, while
// taGetParameter3 passes 3.
int GetThreeValues(long handle, std::string command, WhenBuffered whenBuffered, int storedCount, double* out) {
  return RunCommand(handle, command, whenBuffered, out, storedCount,
                    [out](ReplyTokenizer& tokenizer) { ReadVector3(tokenizer, out); });
}

}  // namespace

extern "C" {

// Gives the new handle, or -1 when host is null or the connection fails.
int taOpenDevice(const char* host) {
  return Guarded([&] { return OpenDevice(host); });
}

int taCloseDevice(int handle) {
  return Guarded([&] { return CloseDevice(handle); });
}

// Beginning again while commands are held back empties all slots, so those commands are never
// sent.
int taBeginBuffer(int handle) {
  return Guarded([&] { return BeginBuffer(handle); });
}

// Sends the held-back commands as one text with a semicolon after each, so slots A and B go out as
// "A;B;". The result is 0 or -1 for the batch as a whole; the codes of the single commands are
// dropped. The slots are not emptied here, so a second call sends the same batch again.
int taEndBuffer(int handle) {
  return Guarded([&] { return EndBuffer(handle); });
}

int taSetState(int handle, const char* state) {
  return Guarded([&] {
    if (!AllPresent({state})) return -1;
    return RunCommand(handle, Words({"set", "state", state}), WhenBuffered::Drop, nullptr, 0);
  });
}

int taGetState(int handle, char* state) {
  return Guarded([&] {
    if (!AllPresent({state})) return -1;
    // The caller's buffer must hold TA_STATE_TEXT_SIZE characters, the limit handed to ReadText.
    // It is not written in buffered mode or after a failed exchange.
    return RunCommand(handle, Words({"get", "state"}), WhenBuffered::Drop, nullptr, 0,
                      [state](ReplyTokenizer& tokenizer) { ReadText(tokenizer, state, TA_STATE_TEXT_SIZE); });
  });
}

int taSetParameter(int handle, const char* name, double value) {
  return Guarded([&] {
    if (!AllPresent({name})) return -1;
    std::string command = Words({"set", name});
    AppendNumber(command, value);
    // A setter has no values to read back, so its slot holds a null pointer and a count of 0, and
    // the batch reply yields only its result code.
    return RunCommand(handle, command, WhenBuffered::Store, nullptr, 0);
  });
}

int taGetParameter(int handle, const char* name, double* out) {
  return Guarded([&] {
    if (!AllPresent({name, out})) return -1;
    return GetThreeValues(handle, Words({"get", name}), WhenBuffered::Store, 1, out);
  });
}

int taSetParameter3(int handle, const char* name, const double* values) {
  return Guarded([&] {
    if (!AllPresent({name, values})) return -1;
    std::string command = Words({"set", name});
    // The values become text here, so the caller may change or free the array before the batch is
    // sent.
    AppendVector3(command, values);
    return RunCommand(handle, command, WhenBuffered::Store, nullptr, 0);
  });
}

int taGetParameter3(int handle, const char* name, double* out) {
  return Guarded([&] {
    if (!AllPresent({name, out})) return -1;
    return GetThreeValues(handle, Words({"get", name}), WhenBuffered::Store, 3, out);
  });
}

int taSetParameter4(int handle, const char* name, const double* values) {
  return Guarded([&] {
    if (!AllPresent({name, values})) return -1;
    std::string command = Words({"set", name});
    // Unlike the setters for one and three values, this one is dropped in buffered mode, not
    // stored.
    for (int i = 0; i < 4; ++i) AppendNumber(command, values[i]);
    return RunCommand(handle, command, WhenBuffered::Drop, nullptr, 0);
  });
}

int taGetParameter4(int handle, const char* name, double* out) {
  return Guarded([&] {
    if (!AllPresent({name, out})) return -1;
    // The caller's array needs room for four values.
    return RunCommand(handle, Words({"get", name}), WhenBuffered::Drop, nullptr, 0,
                      [out](ReplyTokenizer& tokenizer) { ReadValues(tokenizer, out, 4); });
  });
}

int taCalibrateForceSensor(int handle) {
  // The channel lock is held until the reply is in, so other commands on this handle wait for the
  // calibration command to be answered.
  return Guarded([&] { return RunCommand(handle, Words({"calibrateForceSensor"}), WhenBuffered::Drop, nullptr, 0); });
}

int taCreateEffect(int handle, const char* first, const char* second) {
  return Guarded([&] {
    if (!AllPresent({first, second})) return -1;
    return RunCommand(handle, Words({"create", first, second}), WhenBuffered::Drop, nullptr, 0);
  });
}

// The second argument is ignored; the effect is chosen by its name alone.
int taRemoveEffect(int handle, int /*unused*/, const char* effect) {
  return Guarded([&] {
    if (!AllPresent({effect})) return -1;
    return RunCommand(handle, Words({"remove", effect}), WhenBuffered::Drop, nullptr, 0);
  });
}

int taRemoveAllEffects(int handle) {
  // "all" stands where taRemoveEffect puts the effect's name, so that export sends the same text
  // when given "all".
  return Guarded([&] { return RunCommand(handle, Words({"remove", "all"}), WhenBuffered::Drop, nullptr, 0); });
}

int taSetEffectParameter(int handle, const char* effect, const char* parameter, double value) {
  return Guarded([&] {
    if (!AllPresent({effect, parameter})) return -1;
    // The word order is fixed: set, effect, parameter, then the number.
    std::string command = Words({"set", effect, parameter});
    AppendNumber(command, value);
    return RunCommand(handle, command, WhenBuffered::Drop, nullptr, 0);
  });
}

int taSetEffectParameter3(int handle, const char* effect, const char* parameter, const double* values) {
  return Guarded([&] {
    if (!AllPresent({effect, parameter, values})) return -1;
    std::string command = Words({"set", effect, parameter});
    AppendVector3(command, values);
    return RunCommand(handle, command, WhenBuffered::Drop, nullptr, 0);
  });
}

int taGetEffectParameter(int handle, const char* effect, const char* parameter, double* out) {
  return Guarded([&] {
    if (!AllPresent({effect, parameter, out})) return -1;
    // The stored count of 0 is never used, since a dropped command takes no slot.
    return GetThreeValues(handle, Words({"get", effect, parameter}), WhenBuffered::Drop, 0, out);
  });
}

// The same function under a second name.
int taGetEffectParameter3(int handle, const char* effect, const char* parameter, double* out)
    __attribute__((alias("taGetEffectParameter")));

int taEnableEffect(int handle, const char* effect) {
  return Guarded([&] {
    if (!AllPresent({effect})) return -1;
    // Switching uses the words "enable" and "disable", while the query in taIsEffectEnabled asks
    // for "enabled".
    return RunCommand(handle, Words({"set", effect, "enable"}), WhenBuffered::Drop, nullptr, 0);
  });
}

int taDisableEffect(int handle, const char* effect) {
  return Guarded([&] {
    if (!AllPresent({effect})) return -1;
    return RunCommand(handle, Words({"set", effect, "disable"}), WhenBuffered::Drop, nullptr, 0);
  });
}

}  // extern "C"

// The flag is written only when a number arrives. Callers should set it beforehand and check the
// result, since 1 (buffered) and -1 leave it unchanged.
int taIsEffectEnabled(long handle, const char* effect, bool& enabled) {
  return Guarded([&] {
    if (!AllPresent({effect})) return -1;
    bool* flag = &enabled;
    return RunCommand(handle, Words({"get", effect, "enabled"}), WhenBuffered::Drop, nullptr, 0,
                      [flag](ReplyTokenizer& tokenizer) {
                        double value = 0;
                        // Zero gives false and any other number true; a token that does not parse
                        // leaves the flag alone.
                        if (ParseDouble(tokenizer.NextToken(), value)) *flag = value != 0;
                      });
  });
}
