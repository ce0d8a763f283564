// Settings, single-variable commands, readings, diagnostics, buttons and the
// virtual-mechanism operations of an opened arm.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace sarvon {

// Status word (variable 54) as the alarm reading gives it: in-bounds bits
// 0..13 cleared, bit 17 replaced by the loop's overrun flag.
int32_t alarm_word(int32_t status, int32_t overrun);

// Samples as the trajectory time step gives them: dt * 999 rounded; false
// for a step that is not finite and positive or gives no int.
bool sampling_count(float dt, int32_t& count);

// Copies name into a spline field: at most length - 1 characters, the rest
// zero bytes.
void copy_spline_name(const char* name, char* field, int length);

// Writes the hardware failure bits in full to the output file.
void display_hardware_status(SarvContext* context);

// 0 and no output when no failure bit is set; else the message of the first
// set bit, errors 11, and -1.
int hardware_error(SarvContext* context, int* failed);

}  // namespace sarvon
