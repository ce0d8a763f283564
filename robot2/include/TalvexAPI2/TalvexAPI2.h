// TalvexAPI2: client library of the second-generation Talvex haptic robot.
//
// The library starts no thread: every call runs on the caller's thread. Besides the
// device channel below it drives the robot's scope, bubble-sheet and voxel-grid
// channels and finds robots by their announcements (further down).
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

#ifndef __cplusplus
#include <stdbool.h>
#endif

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

// --- Scope, bubble-sheet and voxel-grid channels ------------------------------------
//
// Each channel is a TCP connection of its own to the robot: the scope on port 4321, the
// bubble sheet on 5432, the voxel grid on 6543. An open call returns a handle (never 0
// or -1) or -1; the calls of one channel accept only that channel's handles. Every
// command sends one request and waits for its reply; calls on one handle from several
// threads are serialised.
//
// Results: 0 (or the value the call describes) on success; -1 for a refused handle, a
// missing pointer or size out of range, or a failed exchange: nothing sent, no reply,
// a reply for another command, a reply whose payload does not arrive or is larger than
// the call can take. After a reply that leaves the connection out of step the
// connection is closed and later calls on the handle return -1 until it is closed and
// opened again. Outputs are written only when the call returns 0, unless said.
//
// Integers, floats and scope samples travel big-endian; bubble-sheet records, voxel
// data and density values are bulk blocks in little-endian order.

// Connect: the scope without a time limit of its own, the other two within a second.
TA_API int taOpenScope(const char* host);
TA_API int taOpenBubbleSheet(const char* host);
TA_API int taOpenGrid3D(const char* host);
// One function under three names: closes any of the three channels and frees its handle;
// 0, or -1 for a handle that is not an open channel of these three kinds.
TA_API int taCloseScope(int handle);
TA_API int taCloseBubbleSheet(int handle);
TA_API int taCloseGrid3D(int handle);

// Scope: the robot records named parameters and hands back the recorded samples.
#define TA_SCOPE_MAX_NAME 127     // longest parameter name, in characters
#define TA_SCOPE_MAX_CHANNELS 16  // channels a flush can fill
#define TA_SCOPE_MAX_SAMPLES 512  // samples a flush can fill

TA_API int taStartScope(int handle);
TA_API int taStopScope(int handle);
// Returns the robot's value word of the reply (or -1 on failure).
TA_API int taScopeConfigure(int handle, int a, int b);
// Adds the robot's reply value to *count; taAddScopeParameter fails (-1, count
// unchanged) when that value is not positive. Names longer than TA_SCOPE_MAX_NAME are
// refused.
TA_API int taAddScopeParameter(int handle, const char* name, int* count);
TA_API int taRemoveScopeParameter(int handle, const char* name, int* count);
TA_API int taRemoveAllScopeParameters(int handle);
TA_API int taGetScopeStatus(int handle, bool* running, int* count);
// Fetches the recorded samples: matrix[channel][sample] for every channel below
// min(channels, 16) and every sample below samples that the reply holds; places the
// reply does not reach are left unchanged. Returns the reply's value word, or -1.
TA_API int taScopeFlushMatrix(int handle, int samples, int channels, double** matrix);
// As taScopeFlushMatrix, into out[channel * samples + sample] (samples * channels
// doubles); places the reply does not reach are set to 0. out is unchanged on failure.
TA_API int taScopeFlushVector(int handle, int samples, int channels, double* out);
// *matrix = channels rows of samples doubles each (zeroed), or null when either size is
// not positive or memory is short. Free it with taScopeDeleteMatrix, which sets
// *matrix to null.
TA_API void taScopeCreateMatrix(int samples, int channels, double*** matrix);
TA_API void taScopeDeleteMatrix(int samples, int channels, double*** matrix);

// Bubble sheet: records of TA_BUBBLE_RECORD_SIZE bytes.
#define TA_BUBBLE_RECORD_SIZE 12
#define TA_BUBBLE_SHEET_MAX_RECORDS 10000

// Sends min(count, TA_BUBBLE_SHEET_MAX_RECORDS) records with the value.
TA_API int taSetBubbleSheet(int handle, const void* records, unsigned int count, float value);
TA_API int taBubbleSheetConfigure(int handle, float a, float b, float c, int d, float e);
TA_API int taEnableBubbleSheet(int handle);
TA_API int taDisableBubbleSheet(int handle);
// first and second hold three floats each; values the reply does not carry are left
// unchanged.
TA_API int taBubbleSheetGetCutPos(int handle, float* first, float* second);
// Fetches the records into records, which must hold TA_BUBBLE_SHEET_MAX_RECORDS records;
// *count is the number of whole records, *value the reply's value. A reply without
// records fails after writing count and value; a reply of more records than fit fails
// without writing anything.
TA_API int taGetBubbleSheet(int handle, void* records, int* count, float* value);
// Values the reply does not carry are left unchanged.
TA_API int taBubbleSheetInfo(int handle, float* a, float* b, float* c, int* d, float* e);

// Voxel grid.
#define TA_GRID3D_DEBUG_INFO_SIZE 65536  // largest debug block taGrid3DGetDebugInfo takes

// Sends a1, a3, a5, a2, a4, a6, then length bytes of data.
TA_API int taGrid3DSetVoxels(int handle, int a1, int a2, int a3, int a4, int a5, int a6, const void* data, int length);
// data holds nx * ny * nz values.
TA_API int taGrid3DSetDensity(int handle, int nx, int ny, int nz, const float* data);
TA_API int taGrid3DConfigure(int handle, float f1, float f2, float f3, float f4, float f5, float f6, int i1, int i2,
                             int i3);
// matrix holds 16 floats, sent in array order.
TA_API int taGrid3DTransform(int handle, const float* matrix);
TA_API int taGrid3DEnable(int handle);
TA_API int taGrid3DDisable(int handle);
// first and second hold three floats each (values the reply does not carry are left
// unchanged); *n is the reply's value.
TA_API int taGrid3DGetCutInfo(int handle, float* first, float* second, int* n);
TA_API int taGrid3DSetToolInfo(int handle, int a, int b, float c);
TA_API int taGrid3DGetNrDebugEntries(int handle, int* n);
// Copies the robot's debug block into buffer, which must hold
// TA_GRID3D_DEBUG_INFO_SIZE bytes; an empty or larger block fails.
TA_API int taGrid3DGetDebugInfo(int handle, void* buffer);
TA_API int taGrid3DSetToolInfoString(int handle, const char* text);

// --- Device discovery -----------------------------------------------------------------

#define TA_DEVICE_FIELD_SIZE 32

// One robot heard on the network; every field is NUL-terminated text of at most 31
// characters (longer values are cut).
typedef struct DeviceEntry {
  char address[TA_DEVICE_FIELD_SIZE];  // the sender's IPv4 address, dotted
  char name[TA_DEVICE_FIELD_SIZE];     // the announcement's fields 1 to 5, without keys
  char serial[TA_DEVICE_FIELD_SIZE];
  char version[TA_DEVICE_FIELD_SIZE];
  char type[TA_DEVICE_FIELD_SIZE];
  char id[TA_DEVICE_FIELD_SIZE];
} DeviceEntry;

// Listens for about a second on UDP port 9300 for robot announcements and fills
// entries from the first on with the distinct robots heard; returns their number. At
// most max - 1 entries are filled, so the last of the max entries always has an empty
// address (max 1 or less returns 0 at once). All max entries are cleared first. Only
// one call in a process can listen at a time; another one running meanwhile hears
// nothing and returns 0.
TA_API int taGetDevices(DeviceEntry* entries, int max);

#ifdef __cplusplus
}  // extern "C"

// "get <effect> enabled": returns the result code; when the reply carries a value after
// the code, enabled is set to whether that value is non-zero, else it is left unchanged.
// Exported under its C++ name (parameter types long, const char*, bool&).
TA_API int taIsEffectEnabled(long handle, const char* effect, bool& enabled);
#endif

#endif  // TALVEXAPI2_TALVEXAPI2_H
