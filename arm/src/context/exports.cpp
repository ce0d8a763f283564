// The exported C operations: each checks its context and lets no exception out.
#include <exception>

#include "context/commanding.h"
#include "context/context.h"
#include "context/export_guard.h"

namespace {

using sarvon::guarded;

// Exposes opening, closing, the loop, versions, basic settings and error readings as C functions.
// Calls that work on an open context first hold it through ContextCall, which refuses an unknown
// context and keeps close from freeing it meanwhile, and then run inside guarded, which turns an
// exception into -1 and a context error. Open and close stand outside that pattern and catch
// exceptions themselves. Results and error codes travel apart: an operation stores its code,
// sarvGetErrorCode fetches it and the message table gives its text.
constexpr struct {
  int code;
  const char* message;
} kMessages[] = {
    {0, "No error reported"},
    {1, "Out of memory"},
    {3, "Invalid context"},
    {2, "Communication failure"},
    {4, "Config file not found"},
    {5, "Incorrect config file"},
    {6, "Command timed out"},
    {7, "Function not implemented"},
    {8, "Variable not available"},
    {9, "Incorrect value"},
    {10, "URL syntax error"},
    {11, "Hardware error"},
    {12, "Position discontinuity detected"},
    {14, "Periodic function not defined"},
    {15, "No performance counter available"},
    {16, "Wrong DLL version number"},
    {17, "Function called in wrong command mode"},
    {18, "Control mode not supported by this device"},
    {19, "Function called at wrong moment"},
    {20, "Incompatible version between API and controler"},
    {21, "Incorrect virtual mechanism"},
};

}  // namespace

extern "C" {

SARV_API SarvContext* sarvOpen(const char* url) {
  try {
    return sarvon::open_context(url);
  } catch (...) {
    // Whatever was thrown is reported as out of memory, and through the library error, because the
    // caller gets no context to ask.
    sarvon::set_library_error(sarvon::kOutOfMemory);
    return nullptr;
  }
}

// Takes no ContextCall: close waits until every call holding the context has left, so a hold taken
// here would make it wait for itself.
SARV_API int sarvClose(SarvContext* context) {
  try {
    return sarvon::close_context(context);
  } catch (...) {
    return -1;
  }
}

SARV_API int sarvSetPeriodicFunction(SarvContext* context, SarvPeriodicFunction function, float* period,
                                     void* argument) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::set_periodic_function(context, function, period, argument); });
}

SARV_API int sarvStartLoop(SarvContext* context) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::start_loop(context); });
}

SARV_API int sarvStopLoop(SarvContext* context) {
  // The false drops the connection check, so the loop can still be stopped after the connection
  // was lost.
  sarvon::ContextCall call(context, false);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::stop_loop(context); });
}

// Either pointer may be null; that part of the version is then skipped.
SARV_API int sarvAPIVersion(int* major, int* minor) {
  if (major != nullptr) *major = 3;
  if (minor != nullptr) *minor = 10;
  return 0;
}

SARV_API int sarvGetControlerVersion(SarvContext* context, int* major, int* minor) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::get_controller_version(context, major, minor); });
}

SARV_API int sarvDisableControlConnexion(SarvContext* context, int value) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] {
    {
      // This lock must end before read_request waits: SYNC needs the same mutex to decode the
      // awaited reply, so holding it would stall the wait until its time-out.
      std::lock_guard lock(context->mutex);
      context->settings.watchdog_off = value;
      context->out.control_connection = value;
      sarvon::request_send(context, 50);
    }
    // Returns once the controller has answered, or after the read time-out.
    const int32_t kept = context->error_code;
    // An unanswered request does not fail the call: the error code from before it is put back and
    // the result is 0.
    if (!sarvon::read_request(context, 2, nullptr)) context->error_code = kept;
    return 0;
  });
}

SARV_API int sarvSetPowerOn(SarvContext* context, int value) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::set_power_on(context, value); });
}

SARV_API int sarvSetSpeedFactor(SarvContext* context, float factor) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::set_speed_factor(context, factor); });
}

SARV_API int sarvGetSpeedFactor(SarvContext* context, float* factor) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::get_speed_factor(context, factor); });
}

SARV_API int sarvSetCommandType(SarvContext* context, int type) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::set_command_type(context, type); });
}

SARV_API int sarvGetCommandType(SarvContext* context, int* type) {
  sarvon::ContextCall call(context);
  if (!call) return -1;
  return guarded(context, [&] { return sarvon::get_command_type(context, type); });
}

SARV_API int sarvGetErrorCode(SarvContext* context) {
  if (context == nullptr) return sarvon::library_error();
  // The registry is asked before magic is read, since the pointer may not point to a context at
  // all.
  if (!sarvon::is_registered(context) || context->magic != sarvon::kMagic) return sarvon::kInvalidContext;
  // Reading clears the code, so a second call gives 0 unless another error came in between.
  return context->error_code.exchange(0);
}

SARV_API const char* sarvGetErrorMessage(int code) {
  // Codes are searched, not used as an index, because the table is out of order (3 stands before
  // 2) and has gaps: 13 gets the fallback text.
  for (const auto& entry : kMessages) {
    if (entry.code == code) return entry.message;
  }
  return "Unknown error code";
}

// The context is ignored, so this works before open. The weights add up to 100, so equal channels
// come back unchanged: 0.5 for each gives 50 / 100 = 0.5.
SARV_API int sarvConvertRGBToGrayscale(SarvContext*, float r, float g, float b, float* gray) {
  if (gray == nullptr) return -1;
  *gray = (29.9f * r + 58.7f * g + 11.4f * b) / 100.0f;
  return 0;
}

}  // extern "C"
