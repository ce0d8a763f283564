/*
 * Prints printf-style messages of three kinds through exchangeable sinks. Each public print
 * function packs its arguments into a va_list, and Print hands that to the sink currently set in
 * the kind's channel; the mode setters only exchange that sink.
 */
#include "Log.h"

#include <atomic>
#include <cstdio>

namespace {

int SilentSink(uint32_t, const char*, va_list) { return 0; }

int ConsoleSink(uint32_t, const char* format, va_list args) {
  // The result counts the message without the newline added below.
  const int count = std::vfprintf(stdout, format, args);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return count;
}

int ErrorConsoleSink(uint32_t, const char* format, va_list args) {
  std::fputs("ERROR: ", stderr);
  const int count = std::vfprintf(stderr, format, args);
  std::fputs("\n", stderr);
  return count;
}

// current is atomic because a mode can change while other threads print; the other fields keep
// their initial values.
struct LogChannel {
  std::atomic<LogSink> current;
  LogSink alternate;
  LogSink console;
  uint32_t context;
};

// Constant-initialised, so the channels work before any constructor of the library runs.
constinit LogChannel debugChannel{ConsoleSink, SilentSink, ConsoleSink, 0};
constinit LogChannel messageChannel{ConsoleSink, SilentSink, ConsoleSink, 0};
constinit LogChannel errorChannel{ErrorConsoleSink, SilentSink, ErrorConsoleSink, 0};

// Loads the sink once per message, so a mode change leaves a message already being printed with
// its old sink.
int Print(const LogChannel& channel, const char* format, va_list args) {
  return channel.current.load()(channel.context, format, args);
}

int SetMode(LogChannel& channel, int mode) {
  switch (mode) {
    case 0: channel.current = SilentSink; return 0;
    // Returns to the channel's own console sink, so errors go back to stderr with their prefix.
    case 1: channel.current = channel.console; return 0;
    case 2: channel.current = channel.alternate; return 0;
    default: return -1;
  }
}

}  // namespace

int LogDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = Print(debugChannel, format, args);
  va_end(args);
  return result;
}

int PrintBrokerMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = Print(messageChannel, format, args);
  va_end(args);
  return result;
}

int LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = Print(errorChannel, format, args);
  va_end(args);
  return result;
}

int SetDebugLogMode(int mode) { return SetMode(debugChannel, mode); }

int SetMessageLogMode(int mode) { return SetMode(messageChannel, mode); }

int SetErrorLogMode(int mode) { return SetMode(errorChannel, mode); }
