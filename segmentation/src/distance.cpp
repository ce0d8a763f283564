/*
 * Measures how far apart the two largest connected pieces of a label volume lie. The pieces are
 * numbered by size, then each of the first two in turn becomes the source of a two-pass chamfer
 * distance map, which is written as a volume. The same map is sampled at the voxels of the
 * opposite piece, and the statistics and voxel rows are appended to one text report.
 */
#include "lumora/distance.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <vector>

#include <itkBinaryThresholdImageFilter.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkImageRegionConstIteratorWithIndex.h>
#include <itkLabelStatisticsImageFilter.h>
#include <itkRelabelComponentImageFilter.h>

#include "lumora/writers.h"
#include "raster.h"

FloatVolume::Pointer optimalweightsdistancetransform(LabelVolume::Pointer labels) {
  const auto region = labels->GetRequestedRegion();
  const lumora::detail::Raster r(region);
  const auto sources = lumora::detail::readRegion(labels.GetPointer(), region);
  const auto sumOfSquares = static_cast<std::uint32_t>(r.nx * r.nx + r.ny * r.ny + r.nz * r.nz);
  // This start value stands for "not reached yet". A 10x10x10 region has a sum of squares of 300
  // and starts at about 497.5. If no voxel is a source, the whole map keeps this value.
  const float start = 1.65849f * static_cast<float>(sumOfSquares);
  std::vector<float> d(r.voxels());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = sources[i] != 0 ? 0.0f : start;

  // Lowers one voxel to the smallest neighbour distance plus step weight. It updates d in place,
  // so values found earlier in a pass carry on to later voxels, which is why the walking order
  // matters.
  auto relax = [&](long x, long y, long z, int first, int last) {
    const std::size_t c = r.at(x, y, z);
    if (!(d[c] > 0)) return;
    float best = d[c];
    r.forNeighbours(x, y, z, first, last,
                    [&](std::size_t q, int n) { best = std::min(best, d[q] + lumora::detail::chamferWeight(n)); });
    if (best < d[c]) d[c] = best;
  };
  // The forward pass looks only at neighbours 0 to 12 and the backward pass at 14 to 26, so each
  // pass draws on voxels it has already relaxed. Together they carry distances in both directions.
  for (long z = 0; z < r.nz; ++z)
    for (long y = 0; y < r.ny; ++y)
      for (long x = 0; x < r.nx; ++x) relax(x, y, z, 0, 12);
  for (long z = r.nz - 1; z >= 0; --z)
    for (long y = r.ny - 1; y >= 0; --y)
      for (long x = r.nx - 1; x >= 0; --x) relax(x, y, z, 14, 26);
  return lumora::detail::newVolume<FloatVolume>(region, d);
}

void calculatemembranedistance(LabelVolume::Pointer membranes, double voxelSize, std::string reportPath,
                               std::string distanceFolder) {
  auto components = itk::ConnectedComponentImageFilter<LabelVolume, LabelVolume>::New();
  components->SetInput(membranes);
  // Full connectivity joins voxels that touch only at an edge or a corner, so a diagonal contact
  // does not split a membrane.
  components->FullyConnectedOn();
  components->Update();

  // Relabelling orders the pieces by falling size, so labels 1 and 2 are the two largest and the
  // loop below can address them by number.
  auto relabel = itk::RelabelComponentImageFilter<LabelVolume, LabelVolume>::New();
  relabel->SetInput(components->GetOutput());
  relabel->InPlaceOn();
  relabel->Update();
  LabelVolume::Pointer pieces = relabel->GetOutput();
  pieces->DisconnectPipeline();

  std::cerr << "we write to file " << reportPath << std::endl;
  // One stream for the whole report, so a number format set in one block stays in force.
  std::ofstream report;
  // Truncating here drops an earlier report; the loop reopens the file in append mode, so both
  // blocks follow this heading.
  report.open(reportPath, std::ios::trunc);
  report << "DISTANCE BETWEEN MEMBRANES\n\n" << std::endl;
  report.close();

  for (int k = 1; k <= 2; ++k) {
    // The opposite piece: k = 1 gives 2, and k = 2 gives 1.
    const int o = k % 2 + 1;
    auto threshold = itk::BinaryThresholdImageFilter<LabelVolume, LabelVolume>::New();
    threshold->SetInput(pieces);
    threshold->SetLowerThreshold(k);
    threshold->SetUpperThreshold(k);
    threshold->SetInsideValue(1);
    threshold->SetOutsideValue(0);
    threshold->Update();
    FloatVolume::Pointer distance = optimalweightsdistancetransform(threshold->GetOutput());
    writeFloatVolumeVTK(distance, distanceFolder + "/dt_fromMemNr" + std::to_string(k) + ".vtk");

    // This resets the stream's error state but not its number format.
    report.clear();
    report.open(reportPath, std::ios::app);
    auto statistics = itk::LabelStatisticsImageFilter<FloatVolume, LabelVolume>::New();
    statistics->SetInput(distance);
    // The pieces serve as label input, so the statistics for o cover only that piece's voxels,
    // measured to the sources in k.
    statistics->SetLabelInput(pieces);
    statistics->Update();
    report << "distance statistics for voxels in membrane " << o << " to voxels in membrane " << k << std::endl;
    report << "nr of membrane voxels " << statistics->GetCount(o) << std::endl;
    report << "mean distance (in #voxels) " << statistics->GetMean(o) << std::endl;
    report << "std (in #voxels) " << statistics->GetSigma(o) << std::endl;
    report << "max distance (in #voxels) " << statistics->GetMaximum(o) << std::endl;
    report << "min distance (in #voxels) " << statistics->GetMinimum(o) << std::endl;
    report << "distance voxel by voxel from membrane " << o << " to voxels in membrane " << k << std::endl;
    report << std::setw(12) << "x" << std::setw(12) << "y" << std::setw(12) << "z" << std::setw(12) << "dist (vox)"
           << std::setw(12) << "dist (\xE2\x89\x88)" << std::endl;

    // The distance map lies on the pieces' region, both walked in raster order.
    const auto region = pieces->GetRequestedRegion();
    itk::ImageRegionConstIteratorWithIndex<LabelVolume> label(pieces, region);
    itk::ImageRegionConstIterator<FloatVolume> d(distance, distance->GetRequestedRegion());
    for (; !label.IsAtEnd() && !d.IsAtEnd(); ++label, ++d) {
      if (label.Get() != o) continue;
      const auto index = label.GetIndex();
      const float value = d.Get();
      report << std::setw(12) << index[0] << std::setw(12) << index[1] << std::setw(12) << index[2] << std::fixed
             << std::setprecision(4) << std::setw(12) << value << std::setw(12) << value * voxelSize << std::endl;
    }
    report << std::endl;
    report.close();
  }
}
