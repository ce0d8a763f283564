// Lumora: segments a density volume by letting labelled seeds compete by fuzzy
// connectedness, and writes the connectedness map, the labels and per-seed extracts.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include "lumora/competition.h"
#include "lumora/normalize.h"
#include "lumora/volume.h"
#include "lumora/vtkio.h"
#include "settings.h"

namespace {

// The directory of the density volume: up to its last "/", else its last "\", else ".".
std::string outputDirectory(const std::string& densityPath) {
  // "/data/a.vtk" gives "/data" and "a.vtk" gives ".". A file directly under the root gives an
  // empty string, which still works because callers append "/" and a name.
  auto cut = densityPath.rfind('/');
  if (cut == std::string::npos) cut = densityPath.rfind('\\');
  if (cut == std::string::npos) return ".";
  return densityPath.substr(0, cut);
}

// Reports a failed read and returns null, so the caller must test the result before using it.
template <typename Volume>
typename Volume::Pointer readVolume(lumora::ContentVTKImageIO* io, const std::string& path) {
  auto reader = itk::ImageFileReader<Volume>::New();
  reader->SetImageIO(io);
  reader->SetFileName(path);
  try {
    reader->Update();
  } catch (const itk::ExceptionObject& error) {
    std::cerr << "Error: could not read " << path << ": " << error.GetDescription() << std::endl;
    return nullptr;
  }
  typename Volume::Pointer volume = reader->GetOutput();
  // Detaching the volume keeps later pipeline updates from running the reader again, which matters
  // because the same io object goes on to read another file.
  volume->DisconnectPipeline();
  return volume;
}

// Turns a write exception into a message and false. One writer can serve many files, since input
// and name are set again on each call.
template <typename Writer, typename Volume>
bool writeVolume(Writer* writer, Volume* volume, const std::string& path) {
  writer->SetInput(volume);
  writer->SetFileName(path);
  try {
    writer->Update();
  } catch (const itk::ExceptionObject& error) {
    std::cerr << "Error: could not write " << path << ": " << error.GetDescription() << std::endl;
    return false;
  }
  return true;
}

// Allocation leaves the voxels unset, so the caller has to fill the buffer before reading it.
FloatVolume::Pointer newVolumeLike(const FloatVolume* density) {
  auto volume = FloatVolume::New();
  volume->SetRegions(density->GetRequestedRegion());
  volume->Allocate();
  return volume;
}

// Fills `work` with `source` where the label is (or, with `keep` false, is not) `label`.
void extract(const FloatVolume* source, const LabelVolume* labels, int label, bool keep, FloatVolume* work,
             std::size_t voxels) {
  const float* from = source->GetBufferPointer();
  const int* label_at = labels->GetBufferPointer();
  float* to = work->GetBufferPointer();
  // Comparing the match with `keep` covers both modes. With label 3 and `keep` false, voxels
  // labelled 3 become zero while other voxels, unlabelled ones included, keep their source value.
  for (std::size_t i = 0; i < voxels; ++i) to[i] = ((label_at[i] == label) == keep) ? from[i] : 0.0f;
  // Writing through the raw pointer does not advance the image's modification time, so it is done
  // by hand.
  work->Modified();
}

}  // namespace

int main(int argc, char** argv) {
  // The program name counts as an argument, so exactly one settings path is accepted.
  if (argc != 2) {
    std::cerr << "Missing Parameters " << std::endl
              << "You gave " << argc << " parameters" << std::endl
              << "Usage: " << argv[0] << std::endl
              << "text file with settings " << argv[0] << std::endl;
    return 1;
  }

  lumora::Settings settings;
  {
    std::ifstream file(argv[1]);
    if (!file) {
      std::cerr << "Error: file could not be opened" << std::endl;
      return 1;
    }
    if (!lumora::readSettings(file, settings)) {
      std::cerr << "Error: no background label after the two volume paths in " << argv[1] << std::endl;
      return 1;
    }
  }

  auto io = lumora::ContentVTKImageIO::New();
  if (!io->CanReadFile(settings.densityPath.c_str())) {
    std::cerr << "Can not read " << settings.densityPath << std::endl;
    return 1;
  }
  FloatVolume::Pointer density = readVolume<FloatVolume>(io, settings.densityPath);
  if (!density) return 1;
  if (!io->CanReadFile(settings.seedPath.c_str())) {
    std::cerr << "Can not read " << settings.seedPath << std::endl;
    return 1;
  }
  // The io object is shared by both reads. Label mode must be switched on after the density has
  // been read and before the seeds are.
  io->SetReadingLabels(true);
  LabelVolume::Pointer labels = readVolume<LabelVolume>(io, settings.seedPath);
  if (!labels) return 1;

  const auto densitySize = density->GetLargestPossibleRegion().GetSize();
  const auto seedSize = labels->GetLargestPossibleRegion().GetSize();
  // The loops below use one flat index for density, map and labels, so a difference in any
  // dimension would pair the wrong voxels or run past a buffer.
  if (densitySize != seedSize) {
    std::cerr << "Error: the density volume " << settings.densityPath << " has " << densitySize[0] << "x"
              << densitySize[1] << "x" << densitySize[2] << " voxels but the seed-label volume " << settings.seedPath
              << " has " << seedSize[0] << "x" << seedSize[1] << "x" << seedSize[2] << std::endl;
    return 1;
  }

  const std::string directory = outputDirectory(settings.densityPath);
  std::cerr << "writedir will be: " << directory << std::endl;

  // From here on `density` is the copy scaled to the range 0 to 1, so the seeds, the competition
  // and the density extracts all use scaled values.
  density = normalizeScale(density, directory);

  FloatVolume::Pointer map = newVolumeLike(density);
  FloatVolume::Pointer work = newVolumeLike(density);
  const auto size = density->GetRequestedRegion().GetSize();
  const lumora::Extent extent{size[0], size[1], size[2]};
  const std::size_t voxels = extent.voxels();

  // This fills the map before the competition reads it. The largest label is kept as the upper
  // bound of the per-seed loop.
  const int largest =
      lumora::initialiseSeeds(density->GetBufferPointer(), map->GetBufferPointer(), labels->GetBufferPointer(), voxels);
  lumora::competeSeeds(density->GetBufferPointer(), map->GetBufferPointer(), labels->GetBufferPointer(), extent,
                       stdout);
  std::cerr << std::endl;

  auto floatWriter = itk::ImageFileWriter<FloatVolume>::New();
  const int background = settings.background;
  // A background label of zero or below turns off both the background removal and the per-seed
  // extracts; the map and the labels are still written.
  if (background > 0) {
    std::cerr << "removing background" << std::endl;
    float* value = map->GetBufferPointer();
    const int* label = labels->GetBufferPointer();
    // Only the map is cleared in place. The density stays whole because the per-seed extracts read
    // it again, so its version without background goes into `work`.
    for (std::size_t i = 0; i < voxels; ++i)
      if (label[i] == background) value[i] = 0.0f;
    map->Modified();
    extract(density, labels, background, false, work, voxels);
    if (!writeVolume(floatWriter.GetPointer(), work.GetPointer(), directory + "/filterseeds.vtk")) return 1;
  }

  const std::string mapPath = directory + "/FCM.vtk";
  std::cerr << "writing the results to: " << mapPath << std::endl;
  if (!writeVolume(floatWriter.GetPointer(), map.GetPointer(), mapPath)) return 1;

  if (background > 0) {
    std::cerr << "writing results for each seed" << std::endl;
    // Numbers are taken one by one up to the largest label, whether or not a voxel carries them.
    // With labels 1 and 4 and background 1, files appear for 2, 3 and 4, and a number without
    // voxels gives all-zero volumes.
    for (int k = 1; k <= largest; ++k) {
      if (k == background) continue;
      const std::string densityExtract = directory + "/filterseed" + std::to_string(k) + ".vtk";
      extract(density, labels, k, true, work, voxels);
      std::cerr << "\tseed " << k << ": " << densityExtract << std::endl;
      if (!writeVolume(floatWriter.GetPointer(), work.GetPointer(), densityExtract)) return 1;

      const std::string mapExtract = directory + "/FCMseed" + std::to_string(k) + ".vtk";
      extract(map, labels, k, true, work, voxels);
      std::cerr << "\tseed " << k << ": " << mapExtract << std::endl;
      if (!writeVolume(floatWriter.GetPointer(), work.GetPointer(), mapExtract)) return 1;
    }
  }

  // The labels are written as the competition left them, background included. An earlier failed
  // write returns before this point and leaves the files already written in place.
  auto labelWriter = itk::ImageFileWriter<LabelVolume>::New();
  if (!writeVolume(labelWriter.GetPointer(), labels.GetPointer(), directory + "/FCMlabels.vtk")) return 1;
  return 0;
}
