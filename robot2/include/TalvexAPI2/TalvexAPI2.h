// TalvexAPI2: client library of the second-generation Talvex haptic robot.
//
// Device channel: taOpenDevice connects to the robot's command port (TCP 7654) and
// returns a handle; the other calls send one text command on that handle and wait for
// its reply on the caller's thread. Calls on one handle from several threads are
// serialised.
//
// Results of the command calls:
//   -1  the handle is unknown, closed or 0/-1, an argument is missing or too long, or
//       the exchange failed (nothing sent, no complete reply, or a reply that breaks
//       the frame limits; after a broken reply the connection is closed and every later
//       command on the handle returns -1 until it is closed and opened again);
//    1  buffered mode is on and the command was held back (or, for commands that
//       buffered mode does not hold, dropped);
//   else the robot's result code, or 0 when the reply does not start with a number.
//
// Strings are NUL-terminated and at most 2047 characters as a whole command; names are
// passed to the robot unchanged. Numbers travel as "%g" (six significant digits),
// independent of the process locale.
#ifndef TALVEXAPI2_TALVEXAPI2_H
#define TALVEXAPI2_TALVEXAPI2_H

#if defined(__GNUC__)
#define TA_API __attribute__((visibility("default")))
#else
#define TA_API
#endif

// Size of the buffer that taGetState fills: the state text is cut to
// TA_STATE_TEXT_SIZE - 1 characters and always NUL-terminated.
#define TA_STATE_TEXT_SIZE 256

// Number of commands that buffered mode holds back.
#define TA_BUFFER_SLOTS 32
// Longest command that buffered mode can hold, in characters.
#define TA_BUFFER_COMMAND_TEXT 511

#ifdef __cplusplus
extern "C" {
#endif

// Connects to the robot at host (dotted address or name) on port 7654. Returns a new
// handle (never 0 or -1), or -1 when the connection fails. The handle stays owned by the
// library until taCloseDevice.
TA_API int taOpenDevice(const char* host);

// Closes the connection and frees the handle; returns 0, or -1 for an unknown handle.
// A call that another thread is running on the handle finishes first; calls made after
// taCloseDevice has started are refused with -1.
TA_API int taCloseDevice(int handle);

// Buffered mode. taBeginBuffer empties the 32 slots and holds back the following
// taSetParameter, taSetParameter3, taGetParameter and taGetParameter3 calls (each returns
// 1, or -1 when all slots are full or its command is longer than 511 characters); every
// other command returns 1 and is dropped. taEndBuffer sends the held commands as one
// request, writes the values of their replies into the arrays given to the held get
// calls (which must still be valid) and returns 0; the slots keep their commands, so a
// second taEndBuffer sends them again. -1: unknown handle, batch longer than 2047
// characters or failed exchange. taEndBuffer always leaves buffered mode.
TA_API int taBeginBuffer(int handle);
TA_API int taEndBuffer(int handle);

// "set state <state>" and "get state"; taGetState copies the state text of the reply
// into state, which must hold TA_STATE_TEXT_SIZE bytes.
TA_API int taSetState(int handle, const char* state);
TA_API int taGetState(int handle, char* state);

// "set <name> <value>"; taGetParameter fills up to three values of out (three places);
// places whose value is missing from the reply are left unchanged.
TA_API int taSetParameter(int handle, const char* name, double value);
TA_API int taGetParameter(int handle, const char* name, double* out);

// Three-value parameters: values and out hold three doubles.
TA_API int taSetParameter3(int handle, const char* name, const double* values);
TA_API int taGetParameter3(int handle, const char* name, double* out);

// Four-value parameters: values and out hold four doubles.
TA_API int taSetParameter4(int handle, const char* name, const double* values);
TA_API int taGetParameter4(int handle, const char* name, double* out);

// "calibrateForceSensor".
TA_API int taCalibrateForceSensor(int handle);

// Effects: "create <first> <second>", "remove <effect>", "remove all".
// taRemoveEffect's second argument is not used.
TA_API int taCreateEffect(int handle, const char* first, const char* second);
TA_API int taRemoveEffect(int handle, int unused, const char* effect);
TA_API int taRemoveAllEffects(int handle);

// "set <effect> <parameter> <value(s)>" and "get <effect> <parameter>"; the get calls
// fill up to three values of out (three places). taGetEffectParameter3 is the same call
// as taGetEffectParameter.
TA_API int taSetEffectParameter(int handle, const char* effect, const char* parameter, double value);
TA_API int taSetEffectParameter3(int handle, const char* effect, const char* parameter, const double* values);
TA_API int taGetEffectParameter(int handle, const char* effect, const char* parameter, double* out);
TA_API int taGetEffectParameter3(int handle, const char* effect, const char* parameter, double* out);

// "set <effect> enable" and "set <effect> disable".
TA_API int taEnableEffect(int handle, const char* effect);
TA_API int taDisableEffect(int handle, const char* effect);

#ifdef __cplusplus
} // extern "C"

// "get <effect> enabled": returns the result code; when the reply carries a value after
// the code, enabled is set to whether that value is non-zero, else it is left unchanged.
// Exported under its C++ name (parameter types long, const char*, bool&).
TA_API int taIsEffectEnabled(long handle, const char* effect, bool& enabled);
#endif

#endif // TALVEXAPI2_TALVEXAPI2_H
