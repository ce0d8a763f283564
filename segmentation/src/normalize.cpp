/*
 * Rescales a volume linearly to the range 0 to 1 and appends the mean and standard deviation of
 * the scaled values to a text log in the given directory.
 */
#include "lumora/normalize.h"

#include <fstream>

#include <itkRescaleIntensityImageFilter.h>
#include <itkStatisticsImageFilter.h>

FloatVolume::Pointer normalizeScale(FloatVolume::Pointer volume, std::string directory) {
  using Rescale = itk::RescaleIntensityImageFilter<FloatVolume, FloatVolume>;
  auto rescale = Rescale::New();
  rescale->SetInput(volume);
  rescale->SetOutputMinimum(0.0f);
  rescale->SetOutputMaximum(1.0f);
  rescale->Update();
  FloatVolume::Pointer scaled = rescale->GetOutput();
  scaled->DisconnectPipeline();

  using Statistics = itk::StatisticsImageFilter<FloatVolume>;
  auto statistics = Statistics::New();
  statistics->SetInput(scaled);
  statistics->Update();
  const float mean = static_cast<float>(statistics->GetMean());
  const float sigma = static_cast<float>(statistics->GetSigma());

  // Append mode keeps entries from earlier steps. If the log cannot be opened, it is skipped and
  // the scaled volume is still returned.
  std::ofstream report(directory + "/truncinfo.txt", std::ios::app);
  if (report) {
    report.precision(5);
    report << "mean =" << mean << " std =" << sigma << "\n";
  }
  return scaled;
}
