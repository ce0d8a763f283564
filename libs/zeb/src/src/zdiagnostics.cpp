/*
 * Diagnostic base of the library: assertion reports, a timestamped log file, a bounded message
 * queue, leveled message printing and Windows-style socket error codes kept per thread.
 * PrintMessage formats its text and passes it to PostMessageText, which cuts it into chunk records
 * and posts each to the one MessageDispatcher. Depending on a switch, the dispatcher prints a
 * record at once or puts it into a ring queue, where it stays until a reader takes it through
 * Queue(). Assertions do not use that path: they write to the log file and to standard output
 * directly. The socket error half translates errno values through one table and names the
 * resulting codes through another.
 */
#include <zeb/zdiagnostics.h>
#include <zeb/zthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// True when a tracer (debugger) is attached to the process.
bool DebuggerAttached() {
  // Linux lists the tracing process on the "TracerPid:" line, with 0 meaning none. The prefix is
  // 10 characters long, hence the offset below; atoi skips the blank that follows it. If the file
  // cannot be opened, the loop does not run and the answer is false.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      return std::atoi(line.c_str() + 10) != 0;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- assertions

void AssertionFailed(const char* file, int line, const char* expression) {
  // Longer reports are cut to 1023 characters by snprintf. Null arguments become empty strings,
  // because passing null to %s is undefined.
  char text[1024];
  std::snprintf(text, sizeof text, "assertion \"%s\" failed: file %s:%d", expression ? expression : "",
                file ? file : "", line);
  // The log is written first, so the report is on disk before the trap below can stop the process.
  LogMessage("%s", text);
  std::printf("%s\n", text);
  std::fflush(stdout);
  // SIGTRAP ends a process that does not handle it, so it is raised only under a debugger, which
  // stops here. Otherwise the function returns and the caller carries on after the failed
  // assertion.
  if (DebuggerAttached()) {
    std::raise(SIGTRAP);
  }
}

// ---------------------------------------------------------------- time and log

Timestamp Timestamp::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  Timestamp stamp;
  // Kept in microseconds but cut to whole milliseconds: 123456789 ns becomes 123 ms and is stored
  // as 123000.
  stamp.mMicroseconds =
      static_cast<std::int64_t>(now.tv_sec) * 1000000 + static_cast<std::int64_t>(now.tv_nsec / 1000000) * 1000;
  return stamp;
}

// Formats local time as day-month-year hour:minute:second:millisecond. localtime_r fills the
// caller's own struct, so threads do not share a result buffer.
std::string Timestamp::ToString() const {
  std::int64_t seconds = mMicroseconds / 1000000;
  std::int64_t below = mMicroseconds % 1000000;
  // Division truncates toward zero, so times before 1970 need a borrow to keep the fraction
  // positive: -1 gives seconds 0 and below -1, corrected to -1 and 999999, which prints as
  // millisecond 999 of the second before.
  if (below < 0) {
    below += 1000000;
    seconds -= 1;
  }
  time_t time = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&time, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%02i-%02i-%02i %02i:%02i:%02i:%03i", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(below / 1000));
  return text;
}

// Formats in two passes, first to measure and then to write, so a log message has no fixed length
// limit. Each call opens and closes message.log in the current directory; when it cannot be
// opened, the line goes to stderr instead. An empty or unformattable message still produces a line
// with the time.
void LogMessage(const char* format, ...) {
  if (!format) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf uses up the va_list it is given, so the measuring pass works on a copy and leaves
  // the original for the writing pass.
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (length > 0) {
    // One extra byte gives vsnprintf room for its terminator; the second resize drops it again so
    // that it does not end up in the file.
    message.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(message.data(), message.size(), format, arguments);
    message.resize(static_cast<std::size_t>(length));
  }
  va_end(arguments);

  std::string line = Timestamp::Now().ToString() + " : " + message + "\n";
  FILE* file = std::fopen("message.log", "a");
  FILE* target = file ? file : stderr;
  std::fwrite(line.data(), 1, line.size(), target);
  if (file) {
    std::fclose(file);
  } else {
    std::fflush(stderr);
  }
}

// ---------------------------------------------------------------- message queue

namespace {

// Fixed-size ring of message slots guarded by one mutex. mRead is the next slot to take and mWrite
// the next to fill; equal indexes mean empty, so one slot stays unused to tell full from empty,
// and a queue made with 150 slots holds at most 149 messages. Messages are copied as raw bytes, so
// they must be trivially copyable and mSlotSize bytes long.
class MessageQImplementation : public ZMessageQImplementation {
 public:
  MessageQImplementation(int count, int size) : mSlotSize(size) {
    ZLocker lock(mMutex);
    mSlots.resize(static_cast<std::size_t>(count));
    for (auto& slot : mSlots) {
      slot = new unsigned char[static_cast<std::size_t>(size)];
    }
    mScratch = new unsigned char[static_cast<std::size_t>(size)];
  }

  ~MessageQImplementation() override {
    {
      ZLocker lock(mMutex);
      // Get locks mMutex again while this thread holds it already, so ZMutex has to allow repeated
      // locking by its owner. The same holds for Flush.
      while (Get(mScratch)) {
      }
      for (auto* slot : mSlots) {
        delete[] slot;
      }
      mSlots.clear();
      delete[] mScratch;
      mScratch = nullptr;
    }
  }

  bool Put(const void* message) override {
    ZLocker lock(mMutex);
    int count = static_cast<int>(mSlots.size());
    // Advancing onto mRead would make a full ring look empty, so a full queue refuses the message
    // instead of overwriting the oldest one.
    int next = (mWrite + 1) % count;
    if (next == mRead) {
      return false;
    }
    std::memcpy(mSlots[static_cast<std::size_t>(mWrite)], message, static_cast<std::size_t>(mSlotSize));
    mWrite = next;
    return true;
  }

  bool Get(void* message) override {
    ZLocker lock(mMutex);
    if (mRead == mWrite) {
      return false;
    }
    std::memcpy(message, mSlots[static_cast<std::size_t>(mRead)], static_cast<std::size_t>(mSlotSize));
    mRead = (mRead + 1) % static_cast<int>(mSlots.size());
    return true;
  }

  // Discards what is queued by reading it into mScratch, a spare buffer of one slot that is
  // touched only under the lock.
  void Flush() override {
    ZLocker lock(mMutex);
    while (Get(mScratch)) {
    }
  }

  int Count() override {
    ZLocker lock(mMutex);
    if (mWrite >= mRead) {
      return mWrite - mRead;
    }
    // The write index has wrapped: with 150 slots, mRead 148 and mWrite 2, the result is 150 - 146
    // = 4, for slots 148, 149, 0 and 1.
    return static_cast<int>(mSlots.size()) - (mRead - mWrite);
  }

 private:
  std::vector<unsigned char*> mSlots;
  int mRead = 0;
  int mWrite = 0;
  int mSlotSize;
  unsigned char* mScratch = nullptr;
  ZMutex mMutex;
};

std::atomic<int*> gOverrunCounter{nullptr};

}  // namespace

// Answers null for a count or size that is not positive. The caller owns the queue returned.
ZMessageQImplementation* CreateMessageQ(int count, int size) {
  if (count <= 0 || size <= 0) {
    return nullptr;
  }
  return new MessageQImplementation(count, size);
}

// ---------------------------------------------------------------- dispatcher

struct MessageDispatcher::State {
  ZMessageQImplementation* mQueue = CreateMessageQ(150, sizeof(MessageRecord));
  std::atomic<bool> mQueued{false};
};

MessageDispatcher::MessageDispatcher() : mState(new State) {}

MessageDispatcher& MessageDispatcher::Instance() {
  // Created on first use and not destroyed, so messages can still be posted while static objects
  // are being torn down at exit.
  static MessageDispatcher* const dispatcher = new MessageDispatcher;
  return *dispatcher;
}

// Answers false only when queueing is on and the ring is full; the record is then dropped. Direct
// printing answers true.
bool MessageDispatcher::Post(MessageRecord record) {
  if (mState->mQueued.load()) {
    return mState->mQueue->Put(&record);
  }
  // The text is printed with %s, so a terminator is forced for records that a caller filled to the
  // last byte.
  record.mText[sizeof record.mText - 1] = '\0';
  std::printf("- %s: %s\n", record.mTime.ToString().c_str(), record.mText);
  std::fflush(stdout);
  return true;
}

// Changes the path of later posts only. Records already queued stay there until read or flushed,
// even when queueing is switched off.
void MessageDispatcher::SetQueued(bool queued) { mState->mQueued = queued; }

bool MessageDispatcher::IsQueued() const { return mState->mQueued.load(); }

ZMessageQImplementation& MessageDispatcher::Queue() { return *mState->mQueue; }

// ---------------------------------------------------------------- printing

namespace {

constexpr std::size_t kChunkLength = 255;

// Builds one zero-initialized chunk record. The text need not be terminated at length, but mText
// must have room for length + 1 bytes. Without a given time each chunk takes its own, so chunks of
// one message may differ slightly.
MessageRecord MakeRecord(const char* text, std::size_t length, int level, const Timestamp* time, int chunkIndex,
                         bool last) {
  MessageRecord record{};
  std::memcpy(record.mText, text, length);
  record.mText[length] = '\0';
  record.mLevel = level;
  record.mTime = time ? *time : Timestamp::Now();
  record.mThreadID = ZThread::GetCurrentThreadID();
  record.mChunkIndex = chunkIndex;
  record.mLast = last;
  return record;
}

}  // namespace

// Splits text into chunks of at most 255 characters. 600 characters become chunks 0 and 1 of 255
// and chunk 2 of 90, the last one flagged; text that fits in one chunk gets index -1. When a chunk
// is refused the rest is not posted, but the chunks before it stay queued.
bool PostMessageText(int level, const char* text, const Timestamp* time) {
  if (!text) {
    return true;
  }
  std::size_t remaining = std::strlen(text);
  const char* position = text;
  int chunkIndex = -1;
  MessageDispatcher& dispatcher = MessageDispatcher::Instance();
  while (remaining > kChunkLength) {
    ++chunkIndex;
    remaining -= kChunkLength;
    if (!dispatcher.Post(MakeRecord(position, kChunkLength, level, time, chunkIndex, false))) {
      return false;
    }
    position += kChunkLength;
  }
  // Reached with 0 only for empty text: the loop runs while more than 255 characters remain, so it
  // leaves at least one for the final chunk.
  if (remaining == 0) {
    return true;
  }
  return dispatcher.Post(MakeRecord(position, remaining, level, time, chunkIndex == -1 ? -1 : chunkIndex + 1, true));
}

// Text beyond 2047 characters is cut before it is posted. A null format counts as success, while a
// formatting error or an empty result answers false.
bool PrintMessage(int level, const char* format, ...) {
  if (!format) {
    return true;
  }
  char text[2048];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length <= 0 || text[0] == '\0') {
    return false;
  }
  return PostMessageText(level, text, nullptr);
}

// Installs a counter, or with null just reads the current one, answering 0 while none is
// installed. The pointer is kept, so the counter must outlive its use. ZSocket::Connect reads it
// before and after connecting.
int SetOverrunCounter(int* counter) {
  if (counter) {
    gOverrunCounter = counter;
  }
  int* installed = gOverrunCounter.load();
  return installed ? *installed : 0;
}

// ---------------------------------------------------------------- socket errors

namespace {

// One value per thread, as with errno, so a failure on one thread does not disturb what another
// reads.
thread_local int gLastSocketError = 0;

// Several errno values may share one code, such as EPIPE and ECONNRESET, so the mapping cannot be
// reversed without loss.
struct ErrnoMapping {
  int mErrno;
  int mCode;
};

// errno values of Linux and their socket error counterparts.
constexpr ErrnoMapping kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

struct ErrorName {
  int mCode;
  const char* mName;
};

// Has one entry per code, including some that no errno above maps to, such as WSANOTINITIALISED;
// these appear only when set directly.
constexpr ErrorName kErrorNames[] = {
    {WSAEINTR, "WSAEINTR"},
    {WSAEBADF, "WSAEBADF"},
    {WSAEACCES, "WSAEACCES"},
    {WSAEFAULT, "WSAEFAULT"},
    {WSAEINVAL, "WSAEINVAL"},
    {WSAEMFILE, "WSAEMFILE"},
    {WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
    {WSAEINPROGRESS, "WSAEINPROGRESS"},
    {WSAEALREADY, "WSAEALREADY"},
    {WSAENOTSOCK, "WSAENOTSOCK"},
    {WSAEDESTADDRREQ, "WSAEDESTADDRREQ"},
    {WSAEMSGSIZE, "WSAEMSGSIZE"},
    {WSAEPROTOTYPE, "WSAEPROTOTYPE"},
    {WSAENOPROTOOPT, "WSAENOPROTOOPT"},
    {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {WSAESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
    {WSAEOPNOTSUPP, "WSAEOPNOTSUPP"},
    {WSAEPFNOSUPPORT, "WSAEPFNOSUPPORT"},
    {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {WSAEADDRINUSE, "WSAEADDRINUSE"},
    {WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
    {WSAENETDOWN, "WSAENETDOWN"},
    {WSAENETUNREACH, "WSAENETUNREACH"},
    {WSAENETRESET, "WSAENETRESET"},
    {WSAECONNABORTED, "WSAECONNABORTED"},
    {WSAECONNRESET, "WSAECONNRESET"},
    {WSAENOBUFS, "WSAENOBUFS"},
    {WSAEISCONN, "WSAEISCONN"},
    {WSAENOTCONN, "WSAENOTCONN"},
    {WSAESHUTDOWN, "WSAESHUTDOWN"},
    {WSAETOOMANYREFS, "WSAETOOMANYREFS"},
    {WSAETIMEDOUT, "WSAETIMEDOUT"},
    {WSAECONNREFUSED, "WSAECONNREFUSED"},
    {WSAELOOP, "WSAELOOP"},
    {WSAENAMETOOLONG, "WSAENAMETOOLONG"},
    {WSAEHOSTDOWN, "WSAEHOSTDOWN"},
    {WSAEHOSTUNREACH, "WSAEHOSTUNREACH"},
    {WSAENOTEMPTY, "WSAENOTEMPTY"},
    {WSAEPROCLIM, "WSAEPROCLIM"},
    {WSAEUSERS, "WSAEUSERS"},
    {WSAEDQUOT, "WSAEDQUOT"},
    {WSAESTALE, "WSAESTALE"},
    {WSAEREMOTE, "WSAEREMOTE"},
    {WSASYSNOTREADY, "WSASYSNOTREADY"},
    {WSAVERNOTSUPPORTED, "WSAVERNOTSUPPORTED"},
    {WSANOTINITIALISED, "WSANOTINITIALISED"},
    {WSAEDISCON, "WSAEDISCON"},
};

}  // namespace

int GetLastSocketError() { return gLastSocketError; }

void SetLastSocketError(int code) { gLastSocketError = code; }

int SocketErrorFromErrno(int errnoValue) {
  for (const auto& mapping : kErrnoTable) {
    if (mapping.mErrno == errnoValue) {
      return mapping.mCode;
    }
  }
  // Values without a counterpart pass through unchanged, so 0 stays 0 and the result can be a
  // plain errno number.
  return errnoValue;
}

void SetLastSocketErrorFromErrno(int errnoValue) { gLastSocketError = SocketErrorFromErrno(errnoValue); }

const char* GetSocketErrorName(int code) {
  for (const auto& entry : kErrorNames) {
    if (entry.mCode == code) {
      return entry.mName;
    }
  }
  // An unlisted code gives an empty string rather than null, so the result can go straight into a
  // %s.
  return "";
}

const char* GetSocketErrorName() { return GetSocketErrorName(gLastSocketError); }
