/*
 * Counts connected components in 3x3x3 patches and uses the counts to thin a grey volume while
 * keeping its topology. A patch is an array of 27 with x running fastest, so position p is x + 3y
 * + 9z and the centre is 13. Global tables hold the face, edge and vertex neighbours of each
 * position; the neighbour lists are packed from them and the labelling walks those lists. The
 * tables are refilled whenever a list is built, so calls must not overlap on several threads. The
 * thinning goes through the grey levels from low to high.
 */
#include "lumora/thinning.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include <itkRescaleIntensityImageFilter.h>

#include "raster.h"

int face[27][6];
int edge[27][12];
int vertex[27][8];

namespace {

struct Offset {
  int dx, dy, dz;
};

constexpr Offset kFaceOffsets[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
constexpr Offset kEdgeOffsets[12] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0},  {0, -1, -1}, {-1, 0, -1},
                                     {1, 0, -1},  {0, 1, -1}, {0, -1, 1}, {-1, 0, 1}, {1, 0, 1},   {0, 1, 1}};
constexpr Offset kVertexOffsets[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};

// Splits p into x, y, z and adds each offset; a neighbour beyond the patch becomes -1. For p = 13,
// which is (1, 1, 1), the offset (-1, 0, 0) gives 0 + 3 + 9 = 12.
template <std::size_t Columns>
void fillTable(int (*table)[Columns], const Offset (&offsets)[Columns]) {
  for (int p = 0; p < 27; ++p) {
    const int x = p % 3, y = (p / 3) % 3, z = p / 9;
    for (std::size_t c = 0; c < Columns; ++c) {
      const int qx = x + offsets[c].dx, qy = y + offsets[c].dy, qz = z + offsets[c].dz;
      const bool inside = qx >= 0 && qx <= 2 && qy >= 0 && qy <= 2 && qz >= 0 && qz <= 2;
      table[p][c] = inside ? qx + 3 * qy + 9 * qz : -1;
    }
  }
}

// Packs the neighbours at the front of each row and pads with -1, which ends the scan in
// labelPass. A row cannot overflow, since 6 + 12 + 8 = 26. The tables asked for must be filled
// beforehand.
void buildList(int (*list)[26], bool edges, bool vertices) {
  for (int p = 0; p < 27; ++p) {
    int n = 0;
    auto append = [&](const int* row, int columns) {
      for (int c = 0; c < columns; ++c) {
        if (row[c] >= 0) list[p][n++] = row[c];
      }
    };
    append(face[p], 6);
    if (edges) append(edge[p], 12);
    if (vertices) append(vertex[p], 8);
    while (n < 26) list[p][n++] = -1;
  }
}

// One pass over positions from..26: positions with status 1 hand the label to their
// unlabelled object neighbours and become done. True when any position was visited.
bool labelPass(int* patch, int* status, int (*list)[26], int label, int from) {
  bool visited = false;
  // A neighbour after j is still visited in this pass, one before j only in the next, so callers
  // repeat the pass until it finds no status 1.
  for (int j = from; j < 27; ++j) {
    if (status[j] != 1) continue;
    visited = true;
    for (int c = 0; c < 26 && list[j][c] >= 0; ++c) {
      const int q = list[j][c];
      if (patch[q] == 1) {
        patch[q] = label;
        status[q] = 1;
      }
    }
    status[j] = 2;
  }
  return visited;
}

// Builds the list for the connectivity; false (after the message) for any other.
bool listFor(int connectivity, int (*list)[26]) {
  switch (connectivity) {
    case 6: ListOf6Neighbours(list); return true;
    case 18: ListOf18Neighbours(list); return true;
    case 26: ListOf26Neighbours(list); return true;
    default:
      std::printf("connectivity=%d\n", connectivity);
      std::fflush(stdout);
      return false;
  }
}

// Labels start at 2 because 1 means unlabelled, so labels 2 and 3 give a count of 2. An empty
// patch gives 0, as does one whose ones were never reached. The patch must come in with only 0 and
// 1, or larger values would be counted as labels.
int componentCount(const int* patch) { return std::max(1, *std::max_element(patch, patch + 27)) - 1; }

}  // namespace

void createFaceList() { fillTable(face, kFaceOffsets); }
void createEdgeList() { fillTable(edge, kEdgeOffsets); }
void createVertexList() { fillTable(vertex, kVertexOffsets); }

void ListOf6Neighbours(int (*list)[26]) {
  createFaceList();
  buildList(list, false, false);
}

void ListOf18Neighbours(int (*list)[26]) {
  createFaceList();
  createEdgeList();
  buildList(list, true, false);
}

void ListOf26Neighbours(int (*list)[26]) {
  createFaceList();
  createEdgeList();
  createVertexList();
  buildList(list, true, true);
}

int RecursiveLabel(int* patch, int* status, int (*list)[26], int label, int start) {
  if (start > 26) return 0;
  while (labelPass(patch, status, list, label, start)) {
  }
  return 0;
}

int RecursiveLabelFace(int* patch, int* status, int (*list)[26], int label) {
  while (labelPass(patch, status, list, label, 0)) {
  }
  return 0;
}

// Seeds are taken in rising position, so whatever is still 1 lies after k and the passes can start
// at k.
int label3x3x3(int* patch, int connectivity) {
  int list[27][26];
  if (!listFor(connectivity, list)) return -1;
  int status[27] = {};
  int label = 1;
  for (int k = 0; k < 27; ++k) {
    if (patch[k] != 1) continue;
    ++label;
    patch[k] = label;
    status[k] = 1;
    if (labelPass(patch, status, list, label, k)) RecursiveLabel(patch, status, list, label, k);
  }
  return componentCount(patch);
}

// Seeds come only from the face neighbours of the centre; components that touch none of them stay
// 1 and are not counted. A component may hold positions before its seed, so the passes start at 0.
int label3x3x3face(int* patch, int connectivity) {
  int list[27][26];
  if (!listFor(connectivity, list)) return -1;
  int status[27] = {};
  int label = 1;
  for (int c = 0; c < 6; ++c) {
    const int k = face[13][c];
    if (patch[k] != 1) continue;
    ++label;
    patch[k] = label;
    status[k] = 1;
    if (labelPass(patch, status, list, label, 0)) RecursiveLabelFace(patch, status, list, label);
  }
  return componentCount(patch);
}

// Counts the 26-connected object components around the centre, which is cleared so that it cannot
// join them. The patch is overwritten with labels.
int N26(int* patch) {
  for (int p = 0; p < 27; ++p) patch[p] = patch[p] > 0 ? 1 : 0;
  patch[13] = 0;
  return label3x3x3(patch, 26);
}

// Counts the 6-connected background components that touch a face of the centre, within its 18
// neighbours: the eight vertices are cleared so that no path runs through them.
int Nf18bg(int* patch) {
  for (int p = 0; p < 27; ++p) patch[p] = patch[p] == 0 ? 1 : 0;
  // Connectivity 6 fills only the face table, so the vertex table has to be filled here.
  createVertexList();
  patch[13] = 0;
  for (int c = 0; c < 8; ++c) patch[vertex[13][c]] = 0;
  return label3x3x3face(patch, 6);
}

namespace {

// Both counts overwrite their patch, hence the copies. An isolated voxel has 0 object components
// and an interior one 0 background components, so neither is simple. The end of a one-voxel-wide
// line is simple, so lines can shorten from their ends unless the mask protects them.
bool isSimple(const int* patch) {
  int objects[27], background[27];
  std::copy(patch, patch + 27, objects);
  std::copy(patch, patch + 27, background);
  return N26(objects) == 1 && Nf18bg(background) == 1;
}

constexpr int kFacePositions[6] = {4, 10, 12, 14, 16, 22};
// Above every level, so a marked voxel matches no level, yet it still counts as object for its
// neighbours.
constexpr int kMarked = 256;
constexpr int kOutside = 255;  // the outside of the volume counts as object

}  // namespace

LabelVolume::Pointer iterthin3Dgrey(FloatVolume::Pointer grey, LabelVolume::Pointer mask) {
  std::cerr << "iterative thinning" << std::endl;
  using Rescale = itk::RescaleIntensityImageFilter<FloatVolume, LabelVolume>;
  auto rescale = Rescale::New();
  rescale->SetInput(grey);
  rescale->SetOutputMinimum(0);
  rescale->SetOutputMaximum(255);
  rescale->Update();
  LabelVolume::Pointer result = rescale->GetOutput();
  result->DisconnectPipeline();

  const auto region = result->GetRequestedRegion();
  const auto maskRegion = mask->GetRequestedRegion();
  if (maskRegion.GetSize() != region.GetSize()) {
    throw itk::ExceptionObject(__FILE__, __LINE__, "iterthin3Dgrey: the mask does not match the grey volume in size");
  }
  const lumora::detail::Raster r(region);
  std::vector<int> levels = lumora::detail::readRegion(result.GetPointer(), region);
  const std::vector<int> protect = lumora::detail::readRegion(mask.GetPointer(), maskRegion);

  // The offsets must number the patch as the tables do, or isSimple would look at the wrong
  // neighbours.
  auto patchAt = [&](long x, long y, long z, int* patch) {
    for (int n = 0; n < 27; ++n) {
      const long qx = x + lumora::detail::offsetX(n), qy = y + lumora::detail::offsetY(n),
                 qz = z + lumora::detail::offsetZ(n);
      patch[n] = r.inside(qx, qy, qz) ? levels[r.at(qx, qy, qz)] : kOutside;
    }
  };
  auto aboveZero = [&] { return std::count_if(levels.begin(), levels.end(), [](int v) { return v > 0; }); };

  auto count = aboveZero();
  for (;;) {
    // Level 0 is already background. Taking low levels first peels the dark voxels away, so what
    // remains tends to follow the bright ridges.
    for (int level = 1; level <= 255; ++level) {
      for (;;) {
        int marked = 0;
        int patch[27];
        for (long z = 0; z < r.nz; ++z)
          for (long y = 0; y < r.ny; ++y)
            for (long x = 0; x < r.nx; ++x) {
              const std::size_t c = r.at(x, y, z);
              if (levels[c] != level || protect[c] != 0) continue;
              patchAt(x, y, z, patch);
              const bool border = std::any_of(std::begin(kFacePositions), std::end(kFacePositions),
                                              [&](int n) { return patch[n] == 0; });
              if (border && isSimple(patch)) {
                levels[c] = kMarked;
                ++marked;
              }
            }
        if (marked == 0) break;
        int removed = 0;
        // Deletes one voxel at a time and tests again, because an earlier deletion may have made
        // this one necessary. Inside a sheet two voxels thick both sides are marked; once one is
        // gone, the voxel behind it separates two backgrounds and gets its level back.
        for (long z = 0; z < r.nz; ++z)
          for (long y = 0; y < r.ny; ++y)
            for (long x = 0; x < r.nx; ++x) {
              const std::size_t c = r.at(x, y, z);
              if (levels[c] != kMarked) continue;
              patchAt(x, y, z, patch);
              if (isSimple(patch)) {
                levels[c] = 0;
                ++removed;
              } else {
                levels[c] = level;
              }
            }
        if (removed == 0) break;
      }
    }
    // A deletion at a high level can make a lower voxel simple, so the levels run again. Voxels
    // only ever drop to 0, so an equal count means that nothing changed.
    const auto now = aboveZero();
    if (now == count) break;
    count = now;
  }

  std::size_t i = 0;
  // Surviving voxels keep their rescaled grey level; the result is not a binary mask.
  for (itk::ImageRegionIterator<LabelVolume> it(result, region); !it.IsAtEnd(); ++it) it.Set(levels[i++]);
  std::cerr << "completed" << std::endl;
  return result;
}
