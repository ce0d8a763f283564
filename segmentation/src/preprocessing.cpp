/*
 * Prepares density volumes by cutting outliers, smoothing and removing broad background. Both
 * outlier cuts derive a value range, one from mean and deviation and the other from histogram
 * quantiles, log it and share the same clipping step. Smoothing takes its conductance from the
 * gradient magnitudes of the volume it is about to filter. Background suppression subtracts a
 * morphological reconstruction. Results are detached from their filters before they are returned.
 */
#include "lumora/preprocessing.h"

#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>

#include <itkBinaryBallStructuringElement.h>
#include <itkGradientAnisotropicDiffusionImageFilter.h>
#include <itkGradientMagnitudeImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>
#include <itkHistogram.h>
#include <itkImageToListSampleAdaptor.h>
#include <itkReconstructionImageFilter.h>
#include <itkSampleToHistogramFilter.h>
#include <itkStatisticsImageFilter.h>
#include <itkSubtractImageFilter.h>
#include <itkThresholdImageFilter.h>

namespace {

struct VolumeStatistics {
  float minimum, maximum, mean, sigma;
};

VolumeStatistics statisticsOf(FloatVolume* volume) {
  auto statistics = itk::StatisticsImageFilter<FloatVolume>::New();
  statistics->SetInput(volume);
  statistics->Update();
  return {statistics->GetMinimum(), statistics->GetMaximum(), static_cast<float>(statistics->GetMean()),
          static_cast<float>(statistics->GetSigma())};
}

using Histogram = itk::Statistics::Histogram<float, itk::Statistics::DenseFrequencyContainer2>;

// Histogram of the voxel values with an automatic range and a marginal scale of 10.
Histogram::ConstPointer histogramOf(FloatVolume* volume, unsigned int bins) {
  using Adaptor = itk::Statistics::ImageToListSampleAdaptor<FloatVolume>;
  using Generator = itk::Statistics::SampleToHistogramFilter<Adaptor, Histogram>;
  auto adaptor = Adaptor::New();
  adaptor->SetImage(volume);
  auto generator = Generator::New();
  generator->SetInput(adaptor);
  Generator::HistogramSizeType size(1);
  size[0] = bins;
  generator->SetHistogramSize(size);
  // The marginal scale widens the automatic range by a tenth of a bin, so that the largest value
  // still falls inside the last bin.
  generator->SetMarginalScale(10);
  generator->SetAutoMinimumMaximum(true);
  generator->Update();
  return generator->GetOutput();
}

// Voxels above hi become hi, then voxels below lo become lo.
FloatVolume::Pointer clip(FloatVolume* volume, float lo, float hi) {
  using Threshold = itk::ThresholdImageFilter<FloatVolume>;
  // Each filter limits one side only. With lo 0.2 and hi 0.8, a voxel of 0.9 becomes 0.8, 0.1
  // becomes 0.2 and 0.5 passes unchanged.
  auto upper = Threshold::New();
  upper->SetInput(volume);
  upper->SetUpper(hi);
  upper->SetOutsideValue(hi);
  auto lower = Threshold::New();
  lower->SetInput(upper->GetOutput());
  lower->SetLower(lo);
  lower->SetOutsideValue(lo);
  lower->Update();
  FloatVolume::Pointer result = lower->GetOutput();
  result->DisconnectPipeline();
  return result;
}

// Narrows the limits to the values that occur. For data from 0 to 10, limits of -2 and 12 become 0
// and 10, while 2 and 8 stay as they are.
void clampToData(const VolumeStatistics& s, float& lo, float& hi) {
  if (s.minimum > lo) lo = s.minimum;
  if (s.maximum < hi) hi = s.maximum;
}

void printRangeIn(const VolumeStatistics& s) {
  std::cerr << std::fixed << std::setprecision(5) << "range in : [" << s.minimum << "," << s.maximum << "]"
            << std::endl;
}

void printRangeOut(float lo, float hi) {
  std::cerr << std::fixed << std::setprecision(5) << "range out: [" << lo << "," << hi << "]" << std::endl;
}

}  // namespace

// The factors array must hold two entries, the lower one first. They count standard deviations
// from the mean and are added, so a lower cut normally needs a negative factor. Mean 10, sigma 2
// and factors -3 and 3 give limits of 4 and 16.
FloatVolume::Pointer removeOutliersBasedOnMean(FloatVolume::Pointer volume, float* factors, std::string directory) {
  if (factors == nullptr) {
    throw itk::ExceptionObject(__FILE__, __LINE__, "removeOutliersBasedOnMean: no factors given");
  }
  const VolumeStatistics s = statisticsOf(volume);
  const float lowerFactor = factors[0], upperFactor = factors[1];
  float lo = s.sigma * lowerFactor + s.mean;
  float hi = s.sigma * upperFactor + s.mean;
  printRangeIn(s);
  printRangeOut(lo, hi);

  std::ofstream report(directory + "/truncinfo.txt", std::ios::app);
  report << "\nrescaling:" << std::endl;
  report << std::fixed << std::setprecision(5);
  report << "\trange in  : [" << s.minimum << "," << s.maximum << "]" << std::endl;
  report << "\trange out : [" << lo << "," << hi << "]" << std::endl;
  // The log shows the range twice, first as computed and then, after this call, as actually
  // applied.
  clampToData(s, lo, hi);
  report << "\t\trange out : [" << lo << "," << hi << "]" << std::endl;
  report << "using mean + " << lowerFactor << " and + " << upperFactor << std::endl;
  report.close();

  return clip(volume, lo, hi);
}

FloatVolume::Pointer removeOutliersByHistCut(FloatVolume::Pointer volume, float lowerFraction, float upperFraction,
                                             unsigned int bins, std::string directory) {
  const auto histogram = histogramOf(volume, bins);
  const VolumeStatistics s = statisticsOf(volume);
  // The fractions are cumulative shares of the voxels, so 0.01 and 0.99 cut about one percent at
  // each end. The limits are read from the histogram, and their accuracy therefore depends on the
  // bin count.
  float lo = static_cast<float>(histogram->Quantile(0, static_cast<double>(lowerFraction)));
  float hi = static_cast<float>(histogram->Quantile(0, static_cast<double>(upperFraction)));
  printRangeIn(s);

  std::ofstream report(directory + "/truncinfo.txt", std::ios::app);
  report << std::setprecision(5);
  report << "\nmean =" << s.mean << " std =" << s.sigma << std::endl;
  report << "rescaling:" << std::endl;
  // Mean and deviation above are written with five significant digits; from here on the same
  // precision means five decimals.
  report << std::fixed;
  report << "\trange in  : [" << s.minimum << "," << s.maximum << "]" << std::endl;
  report << "\trange out : [" << lo << "," << hi << "]" << std::endl;
  clampToData(s, lo, hi);
  printRangeOut(lo, hi);
  report << "\t\trange out : [" << lo << "," << hi << "]" << std::endl;
  report << "using quantile " << lowerFraction << " and " << upperFraction << std::endl;
  report.close();

  return clip(volume, lo, hi);
}

FloatVolume::Pointer gradientMagnitude(FloatVolume::Pointer volume) {
  auto gradient = itk::GradientMagnitudeImageFilter<FloatVolume, FloatVolume>::New();
  gradient->SetInput(volume);
  gradient->Update();
  FloatVolume::Pointer result = gradient->GetOutput();
  result->DisconnectPipeline();
  return result;
}

// Finds the gradient magnitude below which about 90 percent of the voxels lie, by adding up
// histogram bins, and returns it as the conductance.
float calculateConductanceParameter(FloatVolume::Pointer volume) {
  FloatVolume::Pointer g = gradientMagnitude(volume);
  const auto size = volume->GetRequestedRegion().GetSize();
  const auto voxels = static_cast<std::uint32_t>(size[0] * size[1] * size[2]);
  const float target = static_cast<float>(voxels) * 0.9f;

  const auto histogram = histogramOf(g, 500);
  unsigned int k = 0;
  const auto bins = histogram->GetSize(0);
  if (bins > 0 && target > 0) {
    unsigned long long count = 0;
    for (k = 0;; ++k) {
      count += static_cast<unsigned long long>(histogram->GetFrequency(k, 0));
      // Stopping at the last bin keeps k in range even if rounding leaves the total short of the
      // target.
      if (k + 1 >= bins || static_cast<float>(count) >= target) break;
    }
  }

  auto statistics = itk::StatisticsImageFilter<FloatVolume>::New();
  statistics->SetInput(g);
  statistics->Update();
  const float gmin = statistics->GetMinimum(), gmax = statistics->GetMaximum();
  // Converts the bin number back to a gradient value. With gradients from 0 to 10, bin 50 gives
  // 1.0. The divisor must match the bin count passed to histogramOf.
  float conductance = gmin + (static_cast<float>(k) * (gmax - gmin)) / 500.0f;
  // The floor keeps the conductance above zero, as for a flat volume, where all gradients are 0.
  if (static_cast<double>(conductance) < 0.002) conductance = 0.002f;
  return conductance;
}

FloatVolume::Pointer filterVolume(FloatVolume::Pointer volume, unsigned int iterations) {
  using Diffusion = itk::GradientAnisotropicDiffusionImageFilter<FloatVolume, FloatVolume>;
  auto diffusion = Diffusion::New();
  diffusion->SetInput(volume);
  // The conductance must be worked out before the filter runs, since running in place may consume
  // the input's buffer. Callers should not rely on the voxels of `volume` afterwards.
  const float conductance = calculateConductanceParameter(volume);
  diffusion->SetNumberOfIterations(iterations);
  diffusion->SetConductanceParameter(static_cast<double>(conductance));
  // For three dimensions and unit spacing this is the stability limit of the explicit scheme,
  // 1/16; a larger step can make the result oscillate.
  diffusion->SetTimeStep(0.0625);
  diffusion->InPlaceOn();
  diffusion->Update();
  FloatVolume::Pointer result = diffusion->GetOutput();
  result->DisconnectPipeline();
  return result;
}

// Keeps bright details narrower than the ball and removes what is broader. In one dimension with
// radius 1, the row 2 2 2 7 2 2 2 erodes to all 2, the reconstruction stays at 2, and the
// subtraction leaves 5 at the peak and 0 elsewhere.
FloatVolume::Pointer backgroundSuppression(FloatVolume::Pointer volume, unsigned int radius) {
  using Ball = itk::BinaryBallStructuringElement<FloatPixType, 3>;
  Ball ball;
  ball.SetRadius(radius);
  ball.CreateStructuringElement();

  auto erode = itk::GrayscaleErodeImageFilter<FloatVolume, FloatVolume, Ball>::New();
  erode->SetKernel(ball);
  erode->SetInput(volume);
  erode->Update();

  using Reconstruction = itk::ReconstructionImageFilter<FloatVolume, FloatVolume, std::greater<FloatPixType>>;
  auto reconstruction = Reconstruction::New();
  // The eroded volume grows back under the original as its ceiling, which restores the shape of
  // broad structures but not the peaks that erosion removed. Erosion never exceeds the original
  // here, as the marker must not lie above the mask.
  reconstruction->SetMarkerImage(erode->GetOutput());
  reconstruction->SetMaskImage(volume);
  reconstruction->Update();

  auto subtract = itk::SubtractImageFilter<FloatVolume, FloatVolume, FloatVolume>::New();
  subtract->SetInput1(volume);
  subtract->SetInput2(reconstruction->GetOutput());
  subtract->Update();
  FloatVolume::Pointer result = subtract->GetOutput();
  result->DisconnectPipeline();
  return result;
}
