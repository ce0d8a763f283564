// Writers of volumes and images (PNG, headerless raw, VTK, MRC, SITUS text) and the
// per-object sub-volume writer.
#pragma once

#include <string>

#include "lumora/volume.h"

// 8-bit greyscale PNG of the image rescaled to 0..255, whatever the name ends with.
// A write error is printed to standard error.
void writeFloatImage(FloatImage::Pointer image, std::string fileName);

// The voxels only, raster order, 4 bytes each, little-endian. Write errors are thrown
// (itk::ExceptionObject).
void writeFloatVolumeRAW(FloatVolume::Pointer volume, std::string fileName);
void writeLabelVolumeRAW(LabelVolume::Pointer volume, std::string fileName);

// The format that the name's ending selects (VTK for ".vtk", MRC for ".mrc", ...).
// A write error is printed to standard error.
void writeFloatVolumeVTK(FloatVolume::Pointer volume, std::string fileName);
void writeLabelVolumeVTK(LabelVolume::Pointer volume, std::string fileName);

// MRC map of 32-bit floats (mode 2) with the header values of the record. The MRC keys
// ("MRC_NX" ... "MODE") are added to the dictionary of the record's volume and stay
// there. Prints the settings and any write error to standard error.
void writeFloatVolumeMRC(ss_floatvolume volume, std::string fileName);

// MRC map of 16-bit signed integers (mode 1); labels outside -32768..32767 wrap. The
// caller's volume is left untouched. A write error is printed to standard error.
void writeLabelVolumeMRC(ss_labelvolume volume, std::string fileName);

// SITUS text map with voxel size `voxelSize`, origin 0 and the values divided by the
// volume's mean (unscaled when the mean is 0). A file that cannot be opened is skipped
// silently.
void writeFloatVolumeSITUS(FloatVolume::Pointer volume, float voxelSize, std::string fileName);

// Cuts one sub-volume per object label (> 0) of `labels` out of `density`, with an edge
// of at least `minimumEdge` voxels, and writes it and its object mask in the formats that
// `switches` turns on: [0] VTK, [1] raw, [2] SITUS cubes (plain and cut to
// `distanceLimit` voxels around the object), [3] MRC, [4] a statistics line per object
// in `directory`/objinfo.txt. The objinfo.txt header line is appended on every call.
void writeSubVolumes(ss_floatvolume density, LabelVolume::Pointer labels, unsigned minimumEdge, std::string directory,
                     const int* switches, unsigned distanceLimit);
