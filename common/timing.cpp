/*
 * Keeps rolling host and device step times and turns each full window into printed averages.
 * recordStepTimes passes the function-local windows from stepTimes to recordSample, which stores
 * samples until the window is full.
 */
#include "common/timing.h"

#include <iostream>
#include <vector>

#include "common/frame.h"

float tickSeconds(uint32_t from, uint32_t to) {
  // Example: from = 4294967040 and to = 256 give 512 ticks, which is 0.512 s.
  const uint32_t ticks = to - from;  // modulo 2^32: a wrap still gives the true difference
  return static_cast<float>(ticks) * 0.001f;
}

bool recordSample(float* cpuTimes, float* gpuTimes, int n, int& sampleIndex, float hostSeconds,
                  float deviceSeconds, float& hostAverage, float& deviceAverage) {
  if (sampleIndex < n) {
    cpuTimes[sampleIndex] = hostSeconds;
    gpuTimes[sampleIndex] = deviceSeconds;
    ++sampleIndex;
    // Example with n = 3: the first three calls store at 0, 1 and 2. The fourth call sums, reports
    // and resets sampleIndex to 0, and keeps none of its own values.
    return false;
  }
  // Summed into element 0 in float, one rounding per addition, as the figures depend on it.
  for (int i = 1; i < n; ++i) {
    cpuTimes[0] += cpuTimes[i];
    gpuTimes[0] += gpuTimes[i];
  }
  hostAverage = static_cast<float>(static_cast<double>(cpuTimes[0]) / n);
  deviceAverage = static_cast<float>(static_cast<double>(gpuTimes[0]) / n);
  sampleIndex = 0;
  return true;
}

void printAverages(std::ostream& out, float hostAverage, float deviceAverage) {
  out << hostAverage << "\t" << deviceAverage << std::endl;
}

namespace {

float* stepTimes(bool device) {
  // These are function-local statics, created on the first call and kept until exit.
  static std::vector<float> cpuTimes(timingWindow, 0.0f);
  static std::vector<float> gpuTimes(timingWindow, 0.0f);
  return device ? gpuTimes.data() : cpuTimes.data();
}

}  // namespace

void openStepTimes() { stepTimes(false); }

void recordStepTimes(float hostSeconds, float deviceSeconds) {
  static int sampleIndex = 0;
  float hostAverage, deviceAverage;
  if (recordSample(stepTimes(false), stepTimes(true), timingWindow, sampleIndex, hostSeconds, deviceSeconds,
                   hostAverage, deviceAverage))
    printAverages(std::cout, hostAverage, deviceAverage);
}
