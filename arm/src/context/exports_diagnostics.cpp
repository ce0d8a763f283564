// Exported hardware diagnostics: the failure bits of variable 21.
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "context/context.h"
#include "context/export_helpers.h"
#include "context/operations.h"

namespace sarvon {
namespace {

// Turns the low eight bits of the incoming hardware failure word into an error code and French
// text on the context's output file. Both operations read the word as SYNC last decoded it and
// send no request of their own. Bit k selects entry k in the failure messages and in the status
// labels, so both tables must keep the same order.
const char* const kFailureMessages[8] = {"\nPanne du variateur 1\n",         "\nPanne du variateur 2\n",
                                         "\nPanne du variateur 3\n",         "\nPanne du variateur 4\n",
                                         "\nPanne du variateur 5\n",         "\nPanne du variateur 6\n",
                                         "\nPanne du capteur de position\n", "\nPanne du capteur d'effort\n"};

const char* const kStatusLabels[8] = {
    "Variateur 1 : ", "Variateur 2 : ", "Variateur 3 : ",         "Variateur 4 : ",
    "Variateur 5 : ", "Variateur 6 : ", "Capteur de position : ", "Capteur d'effort : "};

}  // namespace

// The caller must pass a non-null failed. It tells a hardware failure (1, with result -1) from a
// working device (0, with result 0).
int hardware_error(SarvContext* context, int* failed) {
  int bit = -1;
  {
    std::lock_guard lock(context->mutex);
    const auto bits = static_cast<uint16_t>(context->in.hardware_failure);
    // Stops at the lowest set bit, so one failure is reported per call: with bits 3 and 5 set, k =
    // 3 gives the message for variateur 4.
    for (int k = 0; k < 8 && bit < 0; ++k) {
      if ((bits >> k) & 1) bit = k;
    }
    if (bit < 0) {
      *failed = 0;
      return 0;
    }
    *failed = 1;
    set_library_error(kHardwareError);
    set_error(context, kHardwareError);
  }
  write_diagnostic(context, "%s", kFailureMessages[bit]);
  return -1;
}

void display_hardware_status(SarvContext* context) {
  // Held for the whole report, so a diagnostic from another thread, written under the same mutex,
  // cannot land between its lines.
  std::lock_guard lock(context->mutex);
  const auto bits = static_cast<uint16_t>(context->in.hardware_failure);
  FILE* out = context->settings.output;
  std::fputs("\n****************** Diagnostic materiel ******************\n", out);
  for (int k = 0; k < 8; ++k) {
    std::fputs(kStatusLabels[k], out);
    std::fputs(((bits >> k) & 1) ? "NOK\n" : "OK\n", out);
  }
  std::fputs("**************************************************************\n", out);
  std::fflush(out);
}

}  // namespace sarvon

using namespace sarvon::exports;

extern "C" {

SARV_API int sarvGetError(SarvContext* context, int* failed) {
  return with_context(context, [&] {
    if (failed == nullptr) return fail(context, kIncorrectValue);
    return sarvon::hardware_error(context, failed);
  });
}

SARV_API int sarvDisplayHardwareStatus(SarvContext* context, int) {
  return with_context(context, [&] {
    sarvon::display_hardware_status(context);
    return 0;
  });
}

}  // extern "C"
