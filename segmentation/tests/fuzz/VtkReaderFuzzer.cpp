// libFuzzer entry for the VTK volume reader: one file per input, checked and read as the
// density (float) and as the seed labels (int), as Lumora reads its two volumes.
#include <cstddef>
#include <cstdint>

#include <itkImageFileReader.h>

#include "fuzz_input.h"
#include "lumora/volume.h"
#include "lumora/vtkio.h"

namespace {

template <typename Volume>
void read(lumora::ContentVTKImageIO* io, const std::string& path) {
  auto reader = itk::ImageFileReader<Volume>::New();
  reader->SetImageIO(io);
  reader->SetFileName(path);
  try {
    reader->Update();
  } catch (const itk::ExceptionObject&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  itk::Object::GlobalWarningDisplayOff();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const suite_fuzz::MemoryFile file(data, size);
  auto io = lumora::ContentVTKImageIO::New();
  if (!io->CanReadFile(file.path().c_str())) return 0;
  read<FloatVolume>(io, file.path());
  io->SetReadingLabels(true);
  read<LabelVolume>(io, file.path());
  return 0;
}
