/*
 * Writes images, volumes and single labelled objects to files, through ITK or, for Situs maps, as
 * plain text. The volume writers share two helpers that treat errors differently: writeByEnding
 * prints ITK errors and returns, while writeRaw lets them reach the caller. writeSubVolumes cuts a
 * box around each object and passes density and mask to these writers as its switches select. It
 * then clears density far from the object and turns the mask into object plus shell for the
 * figures in objinfo.txt. Both steps change the cut volumes in place, so they must follow the
 * writing of the plain files.
 */
#include "lumora/writers.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <vector>

#include <boost/format.hpp>
#include <itkBinaryThresholdImageFilter.h>
#include <itkCastImageFilter.h>
#include <itkDanielssonDistanceMapImageFilter.h>
#include <itkImageFileWriter.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionConstIteratorWithIndex.h>
#include <itkImageRegionIterator.h>
#include <itkImageRegionIteratorWithIndex.h>
#include <itkLabelStatisticsImageFilter.h>
#include <itkMetaDataObject.h>
#include <itkPNGImageIO.h>
#include <itkRawImageIO.h>
#include <itkRegionOfInterestImageFilter.h>
#include <itkRescaleIntensityImageFilter.h>
#include <itkStatisticsImageFilter.h>

#include "mrcmapio.h"

namespace {

// Writes through the image library, choosing the image IO by the name's ending (our own
// MRC writer for ".mrc"); errors are printed, not thrown.
template <typename Volume>
void writeByEnding(Volume* volume, const std::string& fileName, const itk::MetaDataDictionary* dictionary = nullptr) {
  auto writer = itk::ImageFileWriter<Volume>::New();
  try {
    // For other endings the writer looks for a fitting IO itself during Update; if it finds none,
    // it throws and the message is printed below.
    if (lumora::MRCMapImageIO::HasMRCEnding(fileName)) writer->SetImageIO(lumora::MRCMapImageIO::New());
    if (dictionary != nullptr) writer->SetMetaDataDictionary(*dictionary);
    writer->SetInput(volume);
    writer->SetFileName(fileName);
    writer->Update();
  } catch (const itk::ExceptionObject& error) {
    std::cerr << error << std::endl;
  }
}

// The file holds voxel bytes only, little-endian whatever the host, so a reader has to know size
// and pixel type from elsewhere; writeSubVolumes puts the size into the file name.
template <typename Volume>
void writeRaw(Volume* volume, const std::string& fileName) {
  using IO = itk::RawImageIO<typename Volume::PixelType, 3>;
  auto io = IO::New();
  io->SetByteOrderToLittleEndian();
  auto writer = itk::ImageFileWriter<Volume>::New();
  writer->SetImageIO(io);
  writer->SetInput(volume);
  writer->SetFileName(fileName);
  writer->Update();
}

// The header values that float and label records have in common, so that one function can store
// them. headerOf fills this by position, so the order of the members here and of the values there
// must stay the same.
struct MRCHeaderValues {
  int nx, ny, nz, mx, my, mz;
  float xlen, ylen, zlen;
};

// ITK finds a metadata entry only when it is asked for with the type it was stored with, so
// changing int or float here also affects whoever reads the keys. The mode tells the voxel type: 2
// comes from the float writer, 1 from the label writer.
void addMRCKeys(itk::MetaDataDictionary& dictionary, const MRCHeaderValues& h, int mode) {
  itk::EncapsulateMetaData<int>(dictionary, "MRC_NX", h.nx);
  itk::EncapsulateMetaData<int>(dictionary, "MRC_NY", h.ny);
  itk::EncapsulateMetaData<int>(dictionary, "MRC_NZ", h.nz);
  itk::EncapsulateMetaData<int>(dictionary, "MRC_MX", h.mx);
  itk::EncapsulateMetaData<int>(dictionary, "MRC_MY", h.my);
  itk::EncapsulateMetaData<int>(dictionary, "MRC_MZ", h.mz);
  itk::EncapsulateMetaData<float>(dictionary, "MRC_XLEN", h.xlen);
  itk::EncapsulateMetaData<float>(dictionary, "MRC_YLEN", h.ylen);
  itk::EncapsulateMetaData<float>(dictionary, "MRC_ZLEN", h.zlen);
  // Columns, rows and sections are x, y and z, which matches ITK's order with x fastest.
  itk::EncapsulateMetaData<int>(dictionary, "MRC_MAPC", 1);
  itk::EncapsulateMetaData<int>(dictionary, "MRC_MAPR", 2);
  itk::EncapsulateMetaData<int>(dictionary, "MRC_MAPS", 3);
  itk::EncapsulateMetaData<int>(dictionary, "MODE", mode);
}

template <typename Record>
MRCHeaderValues headerOf(const Record& r) {
  return {r.nx, r.ny, r.nz, r.mx, r.my, r.mz, r.xlen, r.ylen, r.zlen};
}

}  // namespace

// Stretches the image so that its smallest value becomes 0 and its largest 255. The absolute
// values are lost, so the brightness of two written images cannot be compared. The rescaling runs
// inside the writer's Update, so its errors are printed here as well.
void writeFloatImage(FloatImage::Pointer image, std::string fileName) {
  using Rescale = itk::RescaleIntensityImageFilter<FloatImage, CharImage>;
  auto rescale = Rescale::New();
  auto writer = itk::ImageFileWriter<CharImage>::New();
  try {
    rescale->SetInput(image);
    rescale->SetOutputMinimum(0);
    rescale->SetOutputMaximum(255);
    writer->SetImageIO(itk::PNGImageIO::New());
    writer->SetInput(rescale->GetOutput());
    writer->SetFileName(fileName);
    writer->Update();
  } catch (const itk::ExceptionObject& error) {
    std::cerr << error << std::endl;
  }
}

void writeFloatVolumeRAW(FloatVolume::Pointer volume, std::string fileName) { writeRaw(volume.GetPointer(), fileName); }

void writeLabelVolumeRAW(LabelVolume::Pointer volume, std::string fileName) { writeRaw(volume.GetPointer(), fileName); }

void writeFloatVolumeVTK(FloatVolume::Pointer volume, std::string fileName) {
  writeByEnding(volume.GetPointer(), fileName);
}

void writeLabelVolumeVTK(LabelVolume::Pointer volume, std::string fileName) {
  writeByEnding(volume.GetPointer(), fileName);
}

void writeFloatVolumeMRC(ss_floatvolume volume, std::string fileName) {
  std::cerr << "writing with setting: \n\t"
            << "size: " << volume.nx << " " << volume.ny << " " << volume.nz << "\n\tgridsize: " << volume.mx << " "
            << volume.my << " " << volume.mz << "\n\tcellsize: " << volume.xlen << " " << volume.ylen << " "
            << volume.zlen << "\n";
  if (volume.image.IsNull()) {
    std::cerr << "Error: no volume to write to " << fileName << std::endl;
    return;
  }
  // The record is a copy but its image pointer is shared, so the keys stay in the caller's image
  // after the call. The null test has to come before this access.
  auto& dictionary = volume.image->GetMetaDataDictionary();
  addMRCKeys(dictionary, headerOf(volume), 2);
  writeByEnding(volume.image.GetPointer(), fileName, &dictionary);
}

void writeLabelVolumeMRC(ss_labelvolume volume, std::string fileName) {
  using Cast = itk::CastImageFilter<LabelVolume, MRCLabelVolume>;
  // The voxels are cast to the pixel type of MRCLabelVolume, which has to agree with the mode 1
  // stored below. The cast runs outside writeByEnding, so its errors are thrown to the caller and
  // not printed.
  auto cast = Cast::New();
  cast->SetInput(volume.image);
  cast->Update();
  MRCLabelVolume::Pointer converted = cast->GetOutput();
  converted->DisconnectPipeline();
  auto& dictionary = converted->GetMetaDataDictionary();
  addMRCKeys(dictionary, headerOf(volume), 1);
  writeByEnding(converted.GetPointer(), fileName, &dictionary);
}

// Writes a text header of voxel size, origin 0 0 0 and dimensions, then the voxels with x fastest,
// ten to a line. Values are divided by the volume's mean: 3.0 in a volume of mean 1.5 is written
// as 2.0. The header has one voxel size for all three axes. When the file cannot be opened the
// function returns without a message.
void writeFloatVolumeSITUS(FloatVolume::Pointer volume, float voxelSize, std::string fileName) {
  auto statistics = itk::StatisticsImageFilter<FloatVolume>::New();
  statistics->SetInput(volume);
  statistics->Update();
  const double mean = statistics->GetMean();

  std::ofstream file(fileName, std::ios::trunc);
  if (!file) return;
  const auto region = volume->GetLargestPossibleRegion();
  const auto size = region.GetSize();
  // The blank in the format puts a space before a non-negative number, which keeps the header
  // fields apart.
  file << boost::format("% 8.6f") % voxelSize;
  for (int i = 0; i < 3; ++i) file << boost::format("% 8.6f") % 0.0;
  file << " " << size[0] << " " << size[1] << " " << size[2] << "\n\n";
  std::size_t written = 0;
  for (itk::ImageRegionConstIterator<FloatVolume> it(volume, region); !it.IsAtEnd(); ++it) {
    // A volume of mean 0 (an all-zero cube, say) is written unscaled rather than as NaNs.
    const double value = mean != 0.0 ? static_cast<double>(it.Get()) / mean : static_cast<double>(it.Get());
    file << boost::format("% 11.6f") % value;
    if (++written % 10 == 0) file << "\n";
  }
}

namespace {

using LabelStatistics = itk::LabelStatisticsImageFilter<FloatVolume, LabelVolume>;

// The output starts at index 0 wherever the region lay, and the placement in the Situs cube relies
// on that. The region must lie inside the volume, or ITK throws. The result is cut loose from the
// filter, so the caller may change it without a later update replacing it.
template <typename Volume>
typename Volume::Pointer cutRegion(Volume* volume, const typename Volume::RegionType& region) {
  auto roi = itk::RegionOfInterestImageFilter<Volume, Volume>::New();
  roi->SetInput(volume);
  roi->SetRegionOfInterest(region);
  roi->Update();
  typename Volume::Pointer result = roi->GetOutput();
  result->DisconnectPipeline();
  return result;
}

// Distance in voxels from every voxel to the nearest non-zero voxel of the mask.
FloatVolume::Pointer distanceToObject(LabelVolume* mask) {
  auto distance = itk::DanielssonDistanceMapImageFilter<LabelVolume, FloatVolume>::New();
  distance->SetInput(mask);
  // Distances count voxels and not physical units, so distanceLimit and the shell width of 5 do
  // not depend on the image spacing.
  distance->SetUseImageSpacing(false);
  distance->Update();
  FloatVolume::Pointer result = distance->GetOutput();
  result->DisconnectPipeline();
  return result;
}

// Separation and detection figures of an object (label 1) against its shell (label 2);
// false when either has no voxel.
bool figuresOfMerit(FloatVolume* density, LabelVolume* shellMask, double& sepfom, float& detfom) {
  auto statistics = LabelStatistics::New();
  statistics->SetInput(density);
  statistics->SetLabelInput(shellMask);
  statistics->SetUseHistograms(true);
  // The 100 bins span 0 to 1, so the overlap below compares densities on that scale.
  statistics->SetHistogramParameters(100, 0.0, 1.0);
  statistics->Update();
  if (!statistics->HasLabel(1) || !statistics->HasLabel(2)) return false;
  const double mean1 = statistics->GetMean(1), mean2 = statistics->GetMean(2);
  const double sd1 = statistics->GetSigma(1), sd2 = statistics->GetSigma(2);
  const double count1 = static_cast<double>(statistics->GetCount(1));
  const double count2 = static_cast<double>(statistics->GetCount(2));
  if (count1 == 0 || count2 == 0) return false;
  // The difference of the means over its standard error. Means 0.8 and 0.2 with deviations 0.1 and
  // 100 voxels each give 0.6 / sqrt(0.0001 + 0.0001), about 42.4.
  sepfom = (mean1 - mean2) / std::sqrt(sd2 * sd2 / count2 + sd1 * sd1 / count1);

  const auto* object = statistics->GetHistogram(1).GetPointer();
  const auto* shell = statistics->GetHistogram(2).GetPointer();
  // Sums the share that both histograms have in each bin. Shares of 0.25 and 0.75 against 0.5 and
  // 0.5 overlap by 0.25 + 0.5 = 0.75, so detfom is 0.25; histograms with no common bin give 1.
  // Dividing by the voxel counts lets a small object be compared with a large shell.
  float overlap = 0.0f;
  const auto bins = std::min(object->Size(), shell->Size());
  for (decltype(object->Size()) bin = 0; bin < bins; ++bin) {
    const float objectFraction = static_cast<float>(object->GetFrequency(bin)) / static_cast<float>(count1);
    const float shellFraction = static_cast<float>(shell->GetFrequency(bin)) / static_cast<float>(count2);
    if (objectFraction > 0 && shellFraction > 0) overlap += std::min(objectFraction, shellFraction);
  }
  detfom = 1.0f - overlap;
  return true;
}

}  // namespace

// The switches select, from 0 to 4: VTK files, raw files, Situs maps, MRC files and a line in
// objinfo.txt; a null pointer selects none. The labels must cover the same voxels as the density.
// The directory is not created here.
void writeSubVolumes(ss_floatvolume density, LabelVolume::Pointer labels, unsigned minimumEdge, std::string directory,
                     const int* switches, unsigned distanceLimit) {
  std::cerr << "write object mask and densities" << std::endl;
  const int off[5] = {0, 0, 0, 0, 0};
  if (switches == nullptr) switches = off;

  auto wholeStatistics = LabelStatistics::New();
  wholeStatistics->SetInput(density.image);
  wholeStatistics->SetLabelInput(labels);
  wholeStatistics->Update();

  // The heading is appended on each call, whether or not switches[4] asks for figures, so a second
  // run into the same directory adds a second heading below the earlier lines.
  const std::string infoPath = directory + "/objinfo.txt";
  {
    std::ofstream info(infoPath, std::ios::app);
    if (info) {
      info << "obj_id\t"
           << "nrvox\t"
           << "x1\t"
           << "y1\t"
           << "z1\t"
           << "x2\t"
           << "y2\t"
           << "z2\t"
           << "min\t"
           << "max\t"
           << "mean\t"
           << "std\t"
           << "sepfom\t"
           << "detfom"
           << "\n";
    }
  }

  // Objects are the labels present above 0, in increasing order; a gap in the numbering
  // names no object.
  std::vector<LabelPixType> objects;
  for (auto label : wholeStatistics->GetValidLabelValues()) {
    if (label > 0) objects.push_back(label);
  }
  std::sort(objects.begin(), objects.end());

  const auto volumeRegion = density.image->GetRequestedRegion();
  const auto S = volumeRegion.GetSize();
  const auto base = volumeRegion.GetIndex();
  // Grid intervals per voxel along each axis, applied to every box so that it keeps the sampling
  // of the whole map. An axis without a size gets 1.
  const float gridRatio[3] = {density.nx > 0 ? static_cast<float>(density.mx) / static_cast<float>(density.nx) : 1.0f,
                              density.ny > 0 ? static_cast<float>(density.my) / static_cast<float>(density.ny) : 1.0f,
                              density.nz > 0 ? static_cast<float>(density.mz) / static_cast<float>(density.nz) : 1.0f};
  const float voxelEdge[3] = {density.xvoxel, density.yvoxel, density.zvoxel};

  for (const LabelPixType i : objects) {
    const auto box = wholeStatistics->GetBoundingBox(i);  // x1 x2 y1 y2 z1 z2
    std::cerr << "boundbox for obj " << i << " is " << box[0] << "x" << box[2] << "x" << box[4] << " -> " << box[1]
              << "x" << box[3] << "x" << box[5] << std::endl;

    long long E = minimumEdge;
    // The axes are compared in turn, each with the edge as raised so far. With a minimum of 50 and
    // extents 50, 55 and 30, x raises the edge to 60 and the others leave it there.
    for (int axis = 0; axis < 3; ++axis) {
      const long long extent = box[2 * axis + 1] - box[2 * axis] + 1;
      if (extent >= E) E += 10;
    }

    FloatVolume::RegionType region;
    bool startsAtZero[3];
    for (int axis = 0; axis < 3; ++axis) {
      // Bounding boxes are in image indices; subtracting the base gives positions from 0, which
      // the clipping below works in.
      const long long lo = box[2 * axis] - base[axis];
      const long long extent = box[2 * axis + 1] - box[2 * axis] + 1;
      const long long axisSize = static_cast<long long>(S[axis]);
      // Centres the edge on the object: lo 30, extent 20 and E 50 give 30 - 15 = 15. When the
      // difference is odd, the spare voxel goes after the object.
      long long start = lo - static_cast<long long>(std::floor((E - extent) / 2.0));
      long long size;
      // Cuts off what sticks out before the volume: lo 5, extent 20 and E 50 give start -10, so
      // the box runs from 0 with size 40.
      if (start < 0) {
        size = E + start;
        start = 0;
      } else if (start + E < axisSize) {
        size = E;
      } else {
        size = axisSize - start;
      }
      // Needed when the box sticks out at both ends: with start -10, E 50 and an axis of 30, the
      // size of 40 from above is cut to 30.
      if (start + size > axisSize) size = axisSize - start;
      startsAtZero[axis] = start == 0;
      region.SetIndex(axis, base[axis] + start);
      region.SetSize(axis, static_cast<itk::SizeValueType>(size));
    }
    const auto size = region.GetSize();
    const std::string k = std::to_string(i);
    const std::string sizeText =
        std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" + std::to_string(size[2]) + ".raw";
    const std::string stem = directory + "/object_" + k;

    // A separate copy, so the clearing further down leaves the caller's density as it was.
    FloatVolume::Pointer sub = cutRegion(density.image.GetPointer(), region);
    ss_floatvolume subRecord;
    subRecord.image = sub;
    subRecord.nx = static_cast<int>(size[0]);
    subRecord.ny = static_cast<int>(size[1]);
    subRecord.nz = static_cast<int>(size[2]);
    subRecord.xvoxel = density.xvoxel;
    subRecord.yvoxel = density.yvoxel;
    subRecord.zvoxel = density.zvoxel;
    int grid[3];
    float cell[3];
    for (int axis = 0; axis < 3; ++axis) {
      // Rounded down to whole intervals. With 100 voxels and 200 intervals in the map the ratio is
      // 2, so a box of 40 voxels gets 80 intervals and a cell of 80 voxel edges.
      grid[axis] = static_cast<int>(static_cast<float>(size[axis]) * gridRatio[axis]);
      cell[axis] = static_cast<float>(grid[axis]) * voxelEdge[axis];
    }
    subRecord.mx = grid[0];
    subRecord.my = grid[1];
    subRecord.mz = grid[2];
    subRecord.xlen = cell[0];
    subRecord.ylen = cell[1];
    subRecord.zlen = cell[2];

    // These files hold the density before any clearing, so they have to be written ahead of the
    // switches[2] block.
    if (switches[0]) writeFloatVolumeVTK(sub, stem + "_filt.vtk");
    if (switches[1]) writeFloatVolumeRAW(sub, stem + "_filt_" + sizeText);
    if (switches[3]) writeFloatVolumeMRC(subRecord, stem + "_filt.mrc");

    // Keeps only this object as 1; other objects that reach into the box become 0 like the
    // background.
    auto threshold = itk::BinaryThresholdImageFilter<LabelVolume, LabelVolume>::New();
    threshold->SetInput(labels);
    threshold->SetLowerThreshold(i);
    threshold->SetUpperThreshold(i);
    threshold->SetInsideValue(1);
    threshold->SetOutsideValue(0);
    threshold->Update();
    LabelVolume::Pointer mask = cutRegion(threshold->GetOutput(), region);

    if (switches[0]) writeLabelVolumeVTK(mask, stem + "_lab.vtk");
    if (switches[1]) writeLabelVolumeRAW(mask, stem + "_lab_" + sizeText);
    if (switches[3]) {
      ss_labelvolume maskRecord;
      maskRecord.image = mask;
      maskRecord.nx = subRecord.nx;
      maskRecord.ny = subRecord.ny;
      maskRecord.nz = subRecord.nz;
      maskRecord.xvoxel = subRecord.xvoxel;
      maskRecord.yvoxel = subRecord.yvoxel;
      maskRecord.zvoxel = subRecord.zvoxel;
      maskRecord.mx = subRecord.mx;
      maskRecord.my = subRecord.my;
      maskRecord.mz = subRecord.mz;
      maskRecord.xlen = subRecord.xlen;
      maskRecord.ylen = subRecord.ylen;
      maskRecord.zlen = subRecord.zlen;
      writeLabelVolumeMRC(maskRecord, stem + "_lab.mrc");
    }

    if (switches[2]) {
      auto cube = FloatVolume::New();
      FloatVolume::RegionType cubeRegion;
      cubeRegion.SetSize({{static_cast<itk::SizeValueType>(E), static_cast<itk::SizeValueType>(E),
                           static_cast<itk::SizeValueType>(E)}});
      cube->SetRegions(cubeRegion);
      // Zero-filled, since a box cut at the volume's edge does not cover the whole cube.
      cube->Allocate(true);
      FloatVolume::IndexType offset;
      for (int axis = 0; axis < 3; ++axis) {
        // Padding goes on the side where the box was cut. For a box cut by 10 at the start, E 50
        // and size 40 give offset 10, so the object keeps its centred place; a box cut at the far
        // end gets offset 0 and is padded there.
        offset[axis] = startsAtZero[axis] ? static_cast<itk::IndexValueType>(E - size[axis]) : 0;
      }
      auto toCube = [&](const FloatVolume::IndexType& subIndex) {
        FloatVolume::IndexType at;
        for (int axis = 0; axis < 3; ++axis) at[axis] = subIndex[axis] + offset[axis];
        return at;
      };
      const auto subRegion = sub->GetLargestPossibleRegion();
      for (itk::ImageRegionConstIteratorWithIndex<FloatVolume> it(sub, subRegion); !it.IsAtEnd(); ++it) {
        cube->SetPixel(toCube(it.GetIndex()), it.Get());
      }
      writeFloatVolumeSITUS(cube, density.xvoxel, stem + "_filt.sit");

      FloatVolume::Pointer distance = distanceToObject(mask);
      const float limit = static_cast<float>(distanceLimit);
      itk::ImageRegionIteratorWithIndex<FloatVolume> voxel(sub, subRegion);
      itk::ImageRegionConstIterator<LabelVolume> inMask(mask, mask->GetLargestPossibleRegion());
      itk::ImageRegionConstIterator<FloatVolume> far(distance, distance->GetLargestPossibleRegion());
      // The three iterators move in step, which works because density, mask and distances share
      // one size and one scan order.
      for (; !voxel.IsAtEnd(); ++voxel, ++inMask, ++far) {
        // Clears what lies farther than the limit from the object. Object voxels have distance 0
        // and are kept, as is a rim of distanceLimit voxels around them.
        if (inMask.Get() == 0 && far.Get() > limit) {
          voxel.Set(0.0f);
          cube->SetPixel(toCube(voxel.GetIndex()), 0.0f);
        }
      }
      writeFloatVolumeSITUS(cube, density.xvoxel, stem + "_maskfilt.sit");
    }

    if (switches[4]) {
      FloatVolume::Pointer distance = distanceToObject(mask);
      itk::ImageRegionIterator<LabelVolume> shell(mask, mask->GetLargestPossibleRegion());
      itk::ImageRegionConstIterator<FloatVolume> near(distance, distance->GetLargestPossibleRegion());
      for (; !shell.IsAtEnd(); ++shell, ++near) {
        // Background within 5 voxels of the object becomes the shell, label 2; the rest stays 0
        // and enters neither figure. The distances were computed beforehand, so new shell voxels
        // do not widen the shell.
        if (shell.Get() == 0 && near.Get() <= 5.0f) shell.Set(2);
      }
      double sepfom = 0;
      float detfom = 0;
      const bool defined = figuresOfMerit(sub, mask, sepfom, detfom);

      // Opened and closed for each object, so the lines of finished objects are on file if a later
      // one throws.
      std::ofstream info(infoPath, std::ios::app);
      if (info) {
        // The order must match the heading: the three lower corners come first, then the upper
        // ones, though the box stores them in pairs by axis. Count, minimum, maximum, mean and
        // deviation come from the whole volume, not from the cut box.
        info << i << "\t" << wholeStatistics->GetCount(i) << "\t" << box[0] << "\t" << box[2] << "\t" << box[4] << "\t"
             << box[1] << "\t" << box[3] << "\t" << box[5] << "\t" << std::fixed << std::setprecision(6)
             << wholeStatistics->GetMinimum(i) << "\t" << wholeStatistics->GetMaximum(i) << "\t"
             << wholeStatistics->GetMean(i) << "\t" << wholeStatistics->GetSigma(i) << "\t";
        // Without any shell voxel, as when the object fills its box, there is nothing to compare
        // with; nan keeps the columns in place.
        if (defined) {
          info << std::setprecision(3) << sepfom << "\t" << std::setprecision(6) << detfom << "\n";
        } else {
          info << "nan\tnan\n";
        }
      }
    }
  }
}
