// Fuzzy connectedness functions over a 3x3x3 neighbourhood, by alternating forward and
// backward raster sweeps until nothing changes. Results are new volumes on the input's
// requested region (spacing 1, origin 0). Sweep counters go to standard output, the
// title and "completed" to standard error.
#pragma once

#include "lumora/volume.h"

// Seeded max-min connectedness: each voxel gets the strength of its best path from a
// voxel whose seed label is above 0, a path being as weak as its weakest density. The
// seed volume must hold as many voxels as the density (else itk::ExceptionObject).
FloatVolume::Pointer fuzzyConnectednessMap(FloatVolume::Pointer density, LabelVolume::Pointer seeds);

// Fuzzy distance of every voxel with membership above 0 from the background (membership
// at or below 0), with the chamfer weights 0.92644, 1.34065 and 1.65849.
FloatVolume::Pointer fuzzyDistanceTransform(FloatVolume::Pointer membership);

// Path of steepest strict descent through `map` from `seed`: 1 on the path, 0 elsewhere.
// A seed outside the map's requested region throws itk::ExceptionObject.
LabelVolume::Pointer pathGrowing(FloatVolume::Pointer map, FloatVolume::IndexType seed);
