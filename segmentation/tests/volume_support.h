// Small helpers of the library tests: scratch directories, volumes built from functions
// of the voxel index, and whole-file reads.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIteratorWithIndex.h>

#include "lumora/volume.h"

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory per test, removed at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("lumora_") + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(::getpid());
    for (auto& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename Volume>
typename Volume::Pointer makeVolume(unsigned nx, unsigned ny, unsigned nz,
                                    const std::function<typename Volume::PixelType(int, int, int)>& value) {
  auto volume = Volume::New();
  typename Volume::RegionType region;
  region.SetSize({{nx, ny, nz}});
  volume->SetRegions(region);
  volume->Allocate();
  for (itk::ImageRegionIteratorWithIndex<Volume> it(volume, region); !it.IsAtEnd(); ++it) {
    const auto i = it.GetIndex();
    it.Set(value(static_cast<int>(i[0]), static_cast<int>(i[1]), static_cast<int>(i[2])));
  }
  return volume;
}

inline FloatVolume::Pointer floatVolume(unsigned nx, unsigned ny, unsigned nz,
                                        const std::function<float(int, int, int)>& value) {
  return makeVolume<FloatVolume>(nx, ny, nz, value);
}

inline LabelVolume::Pointer labelVolume(unsigned nx, unsigned ny, unsigned nz,
                                        const std::function<int(int, int, int)>& value) {
  return makeVolume<LabelVolume>(nx, ny, nz, value);
}

// The voxels of a volume in raster order.
template <typename Volume>
std::vector<typename Volume::PixelType> voxels(const Volume* volume) {
  std::vector<typename Volume::PixelType> values;
  for (itk::ImageRegionConstIterator<Volume> it(volume, volume->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it) {
    values.push_back(it.Get());
  }
  return values;
}

// Calls visit(q, axes) for every voxel q of the 26-neighbourhood of voxel i
// (i itself included) in an nx by ny by nz raster; axes is how many of the
// three coordinates differ from i's.
template <typename Visit>
void forEachNeighbour(int i, int nx, int ny, int nz, Visit&& visit) {
  const int x = i % nx, y = (i / nx) % ny, z = i / (nx * ny);
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int qx = x + dx, qy = y + dy, qz = z + dz;
        if (qx < 0 || qy < 0 || qz < 0 || qx >= nx || qy >= ny || qz >= nz) continue;
        visit(qx + nx * (qy + ny * qz), (dx != 0) + (dy != 0) + (dz != 0));
      }
}

}  // namespace testsupport
