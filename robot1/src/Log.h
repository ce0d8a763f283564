// The broker's three log channels (debug, message, error).
#pragma once

#include <cstdarg>
#include <cstdint>

using LogSink = int (*)(uint32_t context, const char* format, va_list args);

int LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
int PrintBrokerMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 0 silent, 1 console, 2 the alternate sink (silent); other modes give -1 and change nothing.
int SetDebugLogMode(int mode);
int SetMessageLogMode(int mode);
int SetErrorLogMode(int mode);
