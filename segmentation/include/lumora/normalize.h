#pragma once

#include <string>

#include "lumora/volume.h"

// Returns a new volume with the values of `volume` mapped linearly onto [0, 1], on the
// input's grid. Appends "mean =<m> std =<s>" of the result to `directory`/truncinfo.txt
// (5 significant digits); a report file that cannot be opened is skipped.
FloatVolume::Pointer normalizeScale(FloatVolume::Pointer volume, std::string directory);
