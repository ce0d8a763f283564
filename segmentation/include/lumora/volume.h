// Pixel, volume and image types shared by the segmentation program and its library.
#pragma once

#include <itkImage.h>

using FloatPixType = float;         // densities, connectedness values, distances
using LabelPixType = int;           // seed labels and object labels
using MRCLabelPixType = short;      // label volumes written as MRC
using CharPixType = unsigned char;  // 2-D images written as PNG

using FloatVolume = itk::Image<FloatPixType, 3>;
using LabelVolume = itk::Image<LabelPixType, 3>;
using MRCLabelVolume = itk::Image<MRCLabelPixType, 3>;
using FloatImage = itk::Image<FloatPixType, 2>;
using CharImage = itk::Image<CharPixType, 2>;

// A volume with the header values of the MRC format, as the MRC writers and the
// sub-volume writer take it. Copying the record copies the smart pointer.
struct ss_floatvolume {
  FloatVolume::Pointer image;
  int nx = 0, ny = 0, nz = 0;                // size in voxels (MRC NX, NY, NZ)
  float xvoxel = 1, yvoxel = 1, zvoxel = 1;  // edge length of one voxel
  int mx = 0, my = 0, mz = 0;                // sampling grid (MRC MX, MY, MZ)
  float xlen = 0, ylen = 0, zlen = 0;        // cell lengths (MRC cell dimensions)
};

// The same record for a label volume.
struct ss_labelvolume {
  LabelVolume::Pointer image;
  int nx = 0, ny = 0, nz = 0;
  float xvoxel = 1, yvoxel = 1, zvoxel = 1;
  int mx = 0, my = 0, mz = 0;
  float xlen = 0, ylen = 0, zlen = 0;
};
