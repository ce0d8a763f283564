// Mouse emulation from variable 60 (SYNC calls it under the context mutex).
#pragma once

#include <cstdint>

struct SarvContext;

namespace sarvon {

// Pixels the cursor moves for an arm move from last to position over span
// metres of a screen of the given size, truncated towards zero; 0 for a
// value that is not finite, bounded to +-2^24.
int32_t cursor_step(float position, float last, int32_t pixels, float span);

// Every tenth call (the first included) moves the cursor by the arm's move
// since the last of them.
void emulate_mouse_move(SarvContext* context, float x, float y);

}  // namespace sarvon
