// Diagnostics of the zeb portability library: assertion handler, "message.log",
// chunked diagnostic messages, the fixed-slot message queue, and socket error names.
#pragma once

#include <cstdint>
#include <string>

// Reports a failed check: logs and prints "assertion \"<expr>\" failed: file <file>:<line>".
// Null file or expression print as empty text. Traps into a debugger only when one is
// attached; otherwise returns and the check goes on.
void AssertionFailed(const char* file, int line, const char* expression);

#define ZASSERT(expression) ((expression) ? static_cast<void>(0) : AssertionFailed(__FILE__, __LINE__, #expression))

// Microseconds since 1970-01-01 00:00 UTC, read at millisecond resolution.
struct Timestamp {
  std::int64_t mMicroseconds = 0;

  static Timestamp Now();
  // Local time as "DD-MM-YYYY hh:mm:ss:mmm".
  std::string ToString() const;
};

// Appends "<time> : <message>" and a newline to "message.log" in the current directory
// (standard error when it cannot be opened). Opens and closes the file on each call.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One diagnostic line, or one chunk of a longer one.
struct MessageRecord {
  char mText[256];  // at most 255 characters and a NUL
  int mLevel;       // the caller's level, carried only
  Timestamp mTime;
  std::uint32_t mThreadID;
  int mChunkIndex;  // -1 when not split, else 0, 1, 2 ...
  bool mLast;       // set on the record that ends a message
};

// Formats into 2048 bytes (cut at 2047 characters) and posts in chunks of 255.
// Null format: true, nothing printed. Empty text or a formatting error: false.
bool PrintMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Splits text into records of at most 255 characters and posts them. The caller's
// text is not written. time may be null (now). False when a post fails; the rest of
// the message is then not posted.
bool PostMessageText(int level, const char* text, const Timestamp* time);

// Abstract fixed-slot queue of raw message bytes.
class ZMessageQImplementation {
 public:
  virtual ~ZMessageQImplementation() = default;
  // Copies one slot of bytes in; false when full.
  virtual bool Put(const void* message) = 0;
  // Copies one slot of bytes out; false when empty.
  virtual bool Get(void* message) = 0;
  virtual void Flush() = 0;
  virtual int Count() = 0;
};

// New ring of count slots of size bytes, holding at most count - 1 messages; owned by
// the caller. Null when count or size is 0 or less.
ZMessageQImplementation* CreateMessageQ(int count, int size);

// The process-wide sink of message records. Not queued (the default), a record is
// printed as "- <time>: <text>" on standard output; queued, it goes into the queue
// of 150 slots, where a reader may take it.
class MessageDispatcher {
 public:
  static MessageDispatcher& Instance();

  bool Post(MessageRecord record);
  void SetQueued(bool queued);
  bool IsQueued() const;
  ZMessageQImplementation& Queue();

 private:
  MessageDispatcher();
  struct State;
  State* mState;
};

// Installs counter (when not null) as the overrun counter; answers the installed
// counter's value, 0 when none is installed.
int SetOverrunCounter(int* counter);

// Socket error codes keep the numbering of Windows Sockets.
enum : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAENOTEMPTY = 10066,
  WSAEPROCLIM = 10067,
  WSAEUSERS = 10068,
  WSAEDQUOT = 10069,
  WSAESTALE = 10070,
  WSAEREMOTE = 10071,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAEDISCON = 10101,
};

// The calling thread's last socket error (0 when none), set by the socket layer.
int GetLastSocketError();
void SetLastSocketError(int code);
// Translates an errno value into the socket error numbering (0 stays 0; an errno
// without a counterpart maps to itself).
int SocketErrorFromErrno(int errnoValue);
// Records errnoValue, translated, as the calling thread's last socket error.
void SetLastSocketErrorFromErrno(int errnoValue);

// Name of the calling thread's last socket error, "" for codes without a name.
const char* GetSocketErrorName();
// Name of a socket error code, "" for codes without a name.
const char* GetSocketErrorName(int code);
