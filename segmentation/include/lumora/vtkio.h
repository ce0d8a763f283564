#pragma once

#include <itkVTKImageIO.h>

namespace lumora {

// The VTK image IO, deciding readability from the file's header instead of its name.
class ContentVTKImageIO : public itk::VTKImageIO {
 public:
  using Self = ContentVTKImageIO;
  using Superclass = itk::VTKImageIO;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(ContentVTKImageIO, VTKImageIO);

  // True for a legacy VTK file holding structured points, whatever its name.
  bool CanReadFile(const char* fileName) override;

 protected:
  ContentVTKImageIO() = default;
  ~ContentVTKImageIO() override = default;
};

}  // namespace lumora
