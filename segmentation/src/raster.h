// Dense raster copies of a volume's region and the 3x3x3 neighbourhood numbering
// n = 9 (dz + 1) + 3 (dy + 1) + (dx + 1) shared by the sweeping functions.
#pragma once

#include <cstddef>
#include <vector>

#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>

namespace lumora::detail {

inline int offsetX(int n) { return n % 3 - 1; }
inline int offsetY(int n) { return (n / 3) % 3 - 1; }
inline int offsetZ(int n) { return n / 9 - 1; }

// Voxel positions of a region in raster order (x fastest).
struct Raster {
  long nx = 0, ny = 0, nz = 0;

  explicit Raster(const itk::ImageRegion<3>& region)
      : nx(static_cast<long>(region.GetSize(0))),
        ny(static_cast<long>(region.GetSize(1))),
        nz(static_cast<long>(region.GetSize(2))) {}

  std::size_t voxels() const { return static_cast<std::size_t>(nx) * ny * nz; }
  std::size_t at(long x, long y, long z) const { return static_cast<std::size_t>(x + nx * (y + ny * z)); }
  bool inside(long x, long y, long z) const { return x >= 0 && x < nx && y >= 0 && y < ny && z >= 0 && z < nz; }

  // Calls visit(neighbourPosition, n) for each neighbour n in [first, last] of the voxel
  // (x, y, z) that lies inside the region, in increasing n.
  template <typename Visit>
  void forNeighbours(long x, long y, long z, int first, int last, Visit&& visit) const {
    for (int n = first; n <= last; ++n) {
      const long qx = x + offsetX(n), qy = y + offsetY(n), qz = z + offsetZ(n);
      if (inside(qx, qy, qz)) visit(at(qx, qy, qz), n);
    }
  }
};

template <typename Volume>
std::vector<typename Volume::PixelType> readRegion(const Volume* volume, const typename Volume::RegionType& region) {
  std::vector<typename Volume::PixelType> values;
  values.reserve(region.GetNumberOfPixels());
  for (itk::ImageRegionConstIterator<Volume> it(volume, region); !it.IsAtEnd(); ++it) values.push_back(it.Get());
  return values;
}

// A new volume on `region` (spacing 1, origin 0) holding `values` in raster order.
template <typename Volume>
typename Volume::Pointer newVolume(const typename Volume::RegionType& region,
                                   const std::vector<typename Volume::PixelType>& values) {
  auto volume = Volume::New();
  volume->SetRegions(region);
  volume->Allocate();
  std::size_t i = 0;
  for (itk::ImageRegionIterator<Volume> it(volume, region); !it.IsAtEnd(); ++it) it.Set(values[i++]);
  return volume;
}

// Chamfer weights by the number of non-zero offset components: face, edge, corner.
inline float chamferWeight(int n) {
  const int steps = (offsetX(n) != 0) + (offsetY(n) != 0) + (offsetZ(n) != 0);
  constexpr float weights[4] = {0.0f, 0.92644f, 1.34065f, 1.65849f};
  return weights[steps];
}

}  // namespace lumora::detail
