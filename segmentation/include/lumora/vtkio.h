#pragma once

#include <itkVTKImageIO.h>

namespace lumora {

// The VTK image IO, deciding readability from the file's header instead of its name, and
// refusing a file whose data end before the header's extent is filled.
class ContentVTKImageIO : public itk::VTKImageIO {
 public:
  using Self = ContentVTKImageIO;
  using Superclass = itk::VTKImageIO;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(ContentVTKImageIO, VTKImageIO);

  // True for a legacy VTK file holding structured points, whatever its name.
  bool CanReadFile(const char* fileName) override;

  // The header; refuses a file of more than one value per voxel, or whose extent needs
  // more data than the file holds.
  void ReadImageInformation() override;
  void Read(void* buffer) override;

  // With labels on, floating-point data must be numbers an int holds (the reader turns
  // them into int labels): anything else is refused with an exception.
  void SetReadingLabels(bool labels) { readingLabels_ = labels; }

 protected:
  ContentVTKImageIO() = default;
  ~ContentVTKImageIO() override = default;

  void ReadBufferAsASCII(std::istream& is, void* buffer, IOComponentEnum ctype, SizeType numComp) override;

 private:
  bool readingLabels_ = false;
};

}  // namespace lumora
