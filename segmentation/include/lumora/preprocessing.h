// Conditioning of a density volume before segmentation: outlier clipping, gradient
// magnitude, edge-preserving diffusion and background suppression. Every result is a new
// volume on the input's grid; ITK exceptions reach the caller.
#pragma once

#include <string>

#include "lumora/volume.h"

// Clips the volume to [mean + s * factors[0], mean + s * factors[1]] (s the standard
// deviation), the bounds pulled into the data range. Appends a "rescaling:" block to
// `directory`/truncinfo.txt (skipped when it cannot be opened) and prints the ranges on
// standard error, which is left in fixed notation with 5 decimals. A null `factors`
// throws itk::ExceptionObject.
FloatVolume::Pointer removeOutliersBasedOnMean(FloatVolume::Pointer volume, float* factors, std::string directory);

// Clips the volume to the quantiles `lowerFraction` and `upperFraction` of its histogram
// (`bins` bins), the bounds pulled into the data range; reports as above.
FloatVolume::Pointer removeOutliersByHistCut(FloatVolume::Pointer volume, float lowerFraction, float upperFraction,
                                             unsigned int bins, std::string directory);

// Gradient magnitude, image spacing taken into account.
FloatVolume::Pointer gradientMagnitude(FloatVolume::Pointer volume);

// The gradient magnitude below which 90% of the voxels lie (500-bin histogram), at
// least 0.002.
float calculateConductanceParameter(FloatVolume::Pointer volume);

// Gradient anisotropic diffusion, `iterations` steps of 0.0625 with the conductance of
// the unsmoothed volume. Runs in place: the volume passed in holds no voxel data after
// the call.
FloatVolume::Pointer filterVolume(FloatVolume::Pointer volume, unsigned int iterations);

// The volume less its grey-level reconstruction by dilation from its erosion with a
// ball of `radius` voxels.
FloatVolume::Pointer backgroundSuppression(FloatVolume::Pointer volume, unsigned int radius);
