/*
 * Writes a 3-D scalar volume as an MRC map, a fixed-size header followed by the voxels. Header
 * values come from the image's dictionary where present and otherwise from the image itself, and
 * contradictions with the voxels are rejected. The voxels are then converted to little-endian
 * bytes in memory while their statistics are gathered, because the header that precedes them needs
 * those numbers. The file is opened only after all this, so a rejected volume leaves an existing
 * file untouched.
 */
#include "mrcmapio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include <itkMetaDataObject.h>

namespace lumora {

namespace {

constexpr std::size_t kHeaderBytes = 1024;

// The fallback is used when the key is missing and also when it is stored under another type than
// T, for example a string where an int is asked for.
template <typename T>
T keyOr(const itk::MetaDataDictionary& dictionary, const char* key, T fallback) {
  T value{};
  return itk::ExposeMetaData<T>(dictionary, key, value) ? value : fallback;
}

// Little-endian 32-bit words of the header, indexed by word number from 1.
class Header {
 public:
  // Starting from zeros means that header words not set explicitly are written as zero.
  Header() { bytes_.fill(0); }
  void putInt(int word, std::int32_t value) { put(word, static_cast<std::uint32_t>(value)); }
  void putFloat(int word, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put(word, bits);
  }
  // Copies raw bytes without any byte swapping. The caller must keep the text within the header.
  void putBytes(int word, const char* text, std::size_t n) { std::memcpy(bytes_.data() + 4 * (word - 1), text, n); }
  const char* data() const { return reinterpret_cast<const char*>(bytes_.data()); }

 private:
  // Word 4 starts at byte 12. Shifting the value makes the byte order independent of the machine:
  // 20140, which is 0x4EAC, is stored as AC 4E 00 00.
  void put(int word, std::uint32_t v) {
    auto* p = bytes_.data() + 4 * (word - 1);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  std::array<unsigned char, kHeaderBytes> bytes_;
};

template <typename T>
void appendLittleEndian(std::vector<char>& out, T value) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  // The bytes arrive in the machine's own order, so they need turning round only on a big-endian
  // host.
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  out.insert(out.end(), raw, raw + sizeof(T));
}

}  // namespace

MRCMapImageIO::MRCMapImageIO() {
  SetNumberOfDimensions(3);
  AddSupportedWriteExtension(".mrc");
}

bool MRCMapImageIO::HasMRCEnding(const std::string& fileName) {
  if (fileName.size() < 4) return false;
  std::string ending = fileName.substr(fileName.size() - 4);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (auto& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".mrc";
}

bool MRCMapImageIO::CanWriteFile(const char* fileName) { return fileName != nullptr && HasMRCEnding(fileName); }

void MRCMapImageIO::ReadImageInformation() { itkExceptionMacro(<< "MRCMapImageIO only writes"); }

void MRCMapImageIO::Read(void*) { itkExceptionMacro(<< "MRCMapImageIO only writes"); }

void MRCMapImageIO::Write(const void* buffer) {
  if (GetNumberOfDimensions() != 3 || GetNumberOfComponents() != 1) {
    itkExceptionMacro(<< "MRC maps hold 3-D scalar volumes only");
  }
  const auto component = GetComponentType();
  // The mode follows from the voxel type: 2 for float and 1 for short. It later also selects how
  // many bytes are read per voxel.
  int modeOfType;
  if (component == itk::IOComponentEnum::FLOAT) {
    modeOfType = 2;
  } else if (component == itk::IOComponentEnum::SHORT) {
    modeOfType = 1;
  } else {
    itkExceptionMacro(<< "MRC maps are written from float or short voxels only");
  }
  const int size[3] = {static_cast<int>(GetDimensions(0)), static_cast<int>(GetDimensions(1)),
                       static_cast<int>(GetDimensions(2))};
  const auto& dictionary = GetMetaDataDictionary();
  const int nx = keyOr<int>(dictionary, "MRC_NX", size[0]);
  const int ny = keyOr<int>(dictionary, "MRC_NY", size[1]);
  const int nz = keyOr<int>(dictionary, "MRC_NZ", size[2]);
  const int mode = keyOr<int>(dictionary, "MODE", modeOfType);
  const int mapc = keyOr<int>(dictionary, "MRC_MAPC", 1);
  const int mapr = keyOr<int>(dictionary, "MRC_MAPR", 2);
  const int maps = keyOr<int>(dictionary, "MRC_MAPS", 3);
  // The voxel loop takes its count from these sizes, so a larger dictionary value would read
  // beyond the buffer.
  if (nx != size[0] || ny != size[1] || nz != size[2]) {
    itkExceptionMacro(<< "MRC header size " << nx << "x" << ny << "x" << nz << " differs from the volume's " << size[0]
                      << "x" << size[1] << "x" << size[2]);
  }
  // A dictionary mode can only confirm the voxel type, not request a conversion. Mode 1 on a float
  // volume throws.
  if (mode != modeOfType) {
    itkExceptionMacro(<< "MRC mode " << mode << " does not match the voxel type (mode " << modeOfType << ")");
  }
  if (mapc != 1 || mapr != 2 || maps != 3) {
    itkExceptionMacro(<< "MRC axis order " << mapc << " " << mapr << " " << maps
                      << " is not supported (voxels are written x fastest)");
  }
  const int mx = keyOr<int>(dictionary, "MRC_MX", nx);
  const int my = keyOr<int>(dictionary, "MRC_MY", ny);
  const int mz = keyOr<int>(dictionary, "MRC_MZ", nz);
  // By default the cell length is voxel count times spacing, so 100 voxels at 1.5 give 150.
  const float xlen = keyOr<float>(dictionary, "MRC_XLEN", static_cast<float>(nx * GetSpacing(0)));
  const float ylen = keyOr<float>(dictionary, "MRC_YLEN", static_cast<float>(ny * GetSpacing(1)));
  const float zlen = keyOr<float>(dictionary, "MRC_ZLEN", static_cast<float>(nz * GetSpacing(2)));

  const std::size_t count = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<char> data;
  data.reserve(count * (mode == 2 ? 4 : 2));
  double minimum = 0, maximum = 0, sum = 0, sumOfSquares = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double value;
    if (mode == 2) {
      float v;
      std::memcpy(&v, static_cast<const char*>(buffer) + 4 * i, 4);
      appendLittleEndian(data, v);
      value = v;
    } else {
      std::int16_t v;
      std::memcpy(&v, static_cast<const char*>(buffer) + 2 * i, 2);
      appendLittleEndian(data, v);
      value = v;
    }
    // The first voxel sets both extremes, so the starting zeros do not leak into a volume whose
    // values are all positive or all negative.
    if (i == 0 || value < minimum) minimum = value;
    if (i == 0 || value > maximum) maximum = value;
    sum += value;
    sumOfSquares += value * value;
  }
  const double mean = count ? sum / count : 0.0;
  // This is the deviation from the mean. Voxels 1 and 3 have mean 2 and mean square 5, giving the
  // root of 5 - 4, which is 1. Rounding can push the difference slightly below zero for nearly
  // constant data, hence the clamp before the root.
  const double rms = count ? std::sqrt(std::max(0.0, sumOfSquares / count - mean * mean)) : 0.0;

  Header header;
  header.putInt(1, nx);
  header.putInt(2, ny);
  header.putInt(3, nz);
  header.putInt(4, mode);
  // words 5-7: start indices 0
  header.putInt(8, mx);
  header.putInt(9, my);
  header.putInt(10, mz);
  header.putFloat(11, xlen);
  header.putFloat(12, ylen);
  header.putFloat(13, zlen);
  // Words 14 to 16 are the cell angles in degrees, set for perpendicular axes.
  header.putFloat(14, 90.0f);
  header.putFloat(15, 90.0f);
  header.putFloat(16, 90.0f);
  header.putInt(17, mapc);
  header.putInt(18, mapr);
  header.putInt(19, maps);
  header.putFloat(20, static_cast<float>(minimum));
  header.putFloat(21, static_cast<float>(maximum));
  header.putFloat(22, static_cast<float>(mean));
  header.putInt(23, 1);      // space group 1: a single volume
  header.putInt(24, 0);      // no extended header
  header.putInt(28, 20140);  // format version
  header.putFloat(50, static_cast<float>(GetOrigin(0)));
  header.putFloat(51, static_cast<float>(GetOrigin(1)));
  header.putFloat(52, static_cast<float>(GetOrigin(2)));
  header.putBytes(53, "MAP ", 4);
  header.putBytes(54, "\x44\x44\x00\x00", 4);  // little-endian data
  header.putFloat(55, static_cast<float>(rms));
  header.putInt(56, 0);

  std::ofstream file(GetFileName(), std::ios::binary | std::ios::trunc);
  if (!file) itkExceptionMacro(<< "cannot open " << GetFileName() << " for writing");
  file.write(header.data(), kHeaderBytes);
  file.write(data.data(), static_cast<std::streamsize>(data.size()));
  file.close();
  // Checking after the close also catches errors that appear only when buffered data is flushed.
  if (!file) itkExceptionMacro(<< "error while writing " << GetFileName());
}

}  // namespace lumora
