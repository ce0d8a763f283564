// Pixel, volume and image types shared by the segmentation program and its library.
#pragma once

#include <itkImage.h>

using FloatPixType = float;          // densities, connectedness values, distances
using LabelPixType = int;            // seed labels and object labels
using MRCLabelPixType = short;       // label volumes written as MRC
using CharPixType = unsigned char;   // 2-D images written as PNG

using FloatVolume = itk::Image<FloatPixType, 3>;
using LabelVolume = itk::Image<LabelPixType, 3>;
using MRCLabelVolume = itk::Image<MRCLabelPixType, 3>;
using FloatImage = itk::Image<FloatPixType, 2>;
using CharImage = itk::Image<CharPixType, 2>;
