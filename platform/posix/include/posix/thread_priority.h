// The priority that the libraries ask for their time-critical threads, one policy for
// all: the highest priority of the normal time-sharing class that the process may have,
// never a real-time class.
#pragma once

namespace platform {

// Raises the calling thread's priority within its scheduling class, which it does not
// change: its nice value goes to -20 or, without the privilege for that, to the lowest
// value that RLIMIT_NICE allows. A thread that already runs at that priority or higher,
// or whose request is refused, keeps the priority it has. True when it was raised; the
// caller may ignore the result, nothing else reports a refusal.
bool raiseThreadPriority() noexcept;

}  // namespace platform
