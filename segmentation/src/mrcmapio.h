// Writer of MRC maps whose header words come from the image's meta-data dictionary
// ("MRC_NX" ... "MODE"), for the MRC writers of the library.
#pragma once

#include <string>

#include <itkImageIOBase.h>

namespace lumora {

class MRCMapImageIO : public itk::ImageIOBase {
 public:
  using Self = MRCMapImageIO;
  using Superclass = itk::ImageIOBase;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(MRCMapImageIO, ImageIOBase);

  // True for a name ending in ".mrc" (any case).
  static bool HasMRCEnding(const std::string& fileName);

  bool CanReadFile(const char*) override { return false; }
  void ReadImageInformation() override;
  void Read(void*) override;

  bool CanWriteFile(const char* fileName) override;
  void WriteImageInformation() override {}
  // Writes the 1024-byte header and the voxels (little-endian). Throws when the header
  // words disagree with the image (size, mode, axis order), so no file says one thing
  // and holds another.
  void Write(const void* buffer) override;

 protected:
  MRCMapImageIO();
  ~MRCMapImageIO() override = default;
};

}  // namespace lumora
