#include "last_error.h"

#include <zeb/zthread.h>

#include <cstring>

namespace odonta {
namespace {

char gLastError[kLastErrorSize] = "";

// Calls on several threads may fail at once; the text is never seen half written.
ZMutex& LastErrorMutex() {
  static ZMutex* mutex = new ZMutex;  // kept past exit for late callers
  return *mutex;
}

}  // namespace

void SetLastErrorText(const char* text) {
  ZLocker lock(LastErrorMutex());
  std::strncpy(gLastError, text, kLastErrorSize - 1);
  gLastError[kLastErrorSize - 1] = '\0';
}

void CopyLastErrorText(char* out) {
  ZLocker lock(LastErrorMutex());
  std::memcpy(out, gLastError, std::strlen(gLastError) + 1);
}

}  // namespace odonta
