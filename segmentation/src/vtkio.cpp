#include "lumora/vtkio.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumora {
namespace {

// True when every value is a number that an int holds once its fraction is cut off.
template <typename T>
bool allIntLabels(const void* buffer, std::size_t count) {
  const T* values = static_cast<const T*>(buffer);
  return std::all_of(values, values + count, [](T v) {
    const double x = v;
    return x > -2147483649.0 && x < 2147483648.0;
  });
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Reads one header line of at most `limit` bytes; false at end of file or on a longer line.
bool headerLine(std::istream& in, std::string& line, std::size_t limit = 256) {
  line.clear();
  for (char c; in.get(c);) {
    if (c == '\n') return true;
    if (line.size() == limit) return false;
    line.push_back(c);
  }
  return !line.empty();
}

}  // namespace

bool ContentVTKImageIO::CanReadFile(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::string version, title, encoding, dataset;
  if (!headerLine(in, version) || !headerLine(in, title) || !headerLine(in, encoding) || !headerLine(in, dataset))
    return false;
  version = lowered(version);
  encoding = lowered(encoding);
  dataset = lowered(dataset);
  return version.rfind("# vtk datafile", 0) == 0 && (encoding == "ascii" || encoding == "binary") &&
         dataset.rfind("dataset structured_points", 0) == 0;
}

void ContentVTKImageIO::ReadImageInformation() {
  Superclass::ReadImageInformation();
  // Lumora's volumes hold one value per voxel; ITK would fold more into one by sums that
  // overflow.
  if (GetNumberOfComponents() != 1)
    itkExceptionMacro(<< GetFileName() << " holds " << GetNumberOfComponents()
                      << " values per voxel where one is needed");
  // The extent is bounded by what the file holds before the reader allocates for it: the
  // binary data in full, or in text at least a digit and a separator per value.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(GetFileName(), error);
  if (error) itkExceptionMacro(<< "the size of " << GetFileName() << " is not known");
  const std::uintmax_t values = GetImageSizeInComponents();
  const std::uintmax_t header = GetHeaderSize();
  const std::uintmax_t room = size > header ? size - header : 0;
  const std::uintmax_t component = GetComponentSize();
  const bool fits = GetFileType() == itk::IOFileEnum::Binary ? component > 0 && values <= room / component
                                                             : values == 0 || values - 1 <= room / 2;
  if (!fits)
    itkExceptionMacro(<< "the data of " << GetFileName() << " end after " << size << " bytes, before the " << values
                      << " values of its extent");
}

void ContentVTKImageIO::Read(void* buffer) {
  Superclass::Read(buffer);
  if (!readingLabels_) return;
  const std::size_t count = GetImageSizeInComponents();
  const bool fits = GetComponentType() == itk::IOComponentEnum::FLOAT    ? allIntLabels<float>(buffer, count)
                    : GetComponentType() == itk::IOComponentEnum::DOUBLE ? allIntLabels<double>(buffer, count)
                                                                         : true;
  if (!fits) itkExceptionMacro(<< "the labels of " << GetFileName() << " hold values that are not int numbers");
}

void ContentVTKImageIO::ReadBufferAsASCII(std::istream& is, void* buffer, IOComponentEnum ctype, SizeType numComp) {
  Superclass::ReadBufferAsASCII(is, buffer, ctype, numComp);
  if (is.fail()) itkExceptionMacro(<< "the data of " << GetFileName() << " end early or are not numbers");
}

}  // namespace lumora
