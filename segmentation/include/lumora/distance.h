// Chamfer distance map with the optimal 3x3x3 weights, and the distances between the two
// largest membrane pieces of a segmented specimen.
#pragma once

#include <string>

#include "lumora/volume.h"

// Distance of every voxel from the non-zero voxels of `labels` (0 on them), with weights
// 0.92644 (face), 1.34065 (edge) and 1.65849 (corner), by one forward and one backward
// sweep. Without any non-zero voxel every voxel holds 1.65849 (nx^2 + ny^2 + nz^2). The
// result lies on the labels' requested region with spacing 1 and origin 0.
FloatVolume::Pointer optimalweightsdistancetransform(LabelVolume::Pointer labels);

// Splits the non-zero voxels of `membranes` into 26-connected pieces, numbers them by
// decreasing size and measures the distance (in voxels, and times `voxelSize`) of every
// voxel of membrane 2 from membrane 1 and of membrane 1 from membrane 2. Writes the
// distance map of membrane k to `distanceFolder`/dt_fromMemNr<k>.vtk and a text report
// to `reportPath` (lines dropped silently when it cannot be opened). ITK exceptions
// reach the caller.
void calculatemembranedistance(LabelVolume::Pointer membranes, double voxelSize, std::string reportPath,
                               std::string distanceFolder);
