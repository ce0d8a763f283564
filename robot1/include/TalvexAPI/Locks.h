// The two lock classes of the library.
#pragma once

#include <TalvexAPI/Export.h>
#include <TalvexAPI/Str.h>

// A system mutex. "none" makes an unnamed one; any other name is shared by every
// KexMutex of that name in the process. It has no lock operation of its own.
class TALVEX_EXPORT KexMutex {
 public:
  explicit KexMutex(CStr name);
  virtual ~KexMutex();
  KexMutex(const KexMutex&) = delete;
  KexMutex& operator=(const KexMutex&) = delete;

  // The system mutex, null when it could not be made.
  const void* GetHandle() const { return handle_; }

 private:
  void* handle_;
};

// Recursive lock that serialises the requests of one proxy.
class TALVEX_EXPORT CSWCriticalSection {
 public:
  CSWCriticalSection();
  virtual ~CSWCriticalSection();
  CSWCriticalSection(const CSWCriticalSection&) = delete;
  CSWCriticalSection& operator=(const CSWCriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  void* section_;
};
