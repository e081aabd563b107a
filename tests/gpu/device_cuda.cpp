// The cuda build's view of the machine (`info`) and its kernel timings (`time`). Every
// failed CUDA call is reported with the runtime's own text for its error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/gpu/check.h"

namespace {

constexpr int kWarmup = 5;
constexpr int kTimed = 50;

int failures = 0;

// True when the call succeeded; else one FAIL line naming it, with CUDA's text.
bool ok(cudaError_t e, const char* call) {
  if (e == cudaSuccess) return true;
  std::printf("FAIL  %s: %s (%s)\n", call, cudaGetErrorString(e), cudaGetErrorName(e));
  ++failures;
  return false;
}

std::string version(int v) { return std::to_string(v / 1000) + "." + std::to_string(v % 1000 / 10); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// "pair interactions/s" for the n-body, "GB/s" for the swarm's 64 bytes per particle.
std::string rate(const Module& m, int n, double us) {
  char text[96];
  if (m.allPairs)
    std::snprintf(text, sizeof text, "%.3g pair interactions/s", double(n) * n / (us * 1e-6));
  else
    std::snprintf(text, sizeof text, "%.1f GB/s effective at 64 bytes/particle",
                  64.0 * n / (us * 1e-6) / 1e9);
  return text;
}

}  // namespace

int describeDevices() {
  int driver = 0, runtime = 0;
  ok(cudaDriverGetVersion(&driver), "cudaDriverGetVersion");
  ok(cudaRuntimeGetVersion(&runtime), "cudaRuntimeGetVersion");
  std::printf("CUDA driver supports %s, this build's runtime is %s\n",
              driver ? version(driver).c_str() : "nothing (no NVIDIA driver loaded)",
              version(runtime).c_str());
  if (driver == 0) {
    std::printf("FAIL  no NVIDIA driver: install the NVIDIA driver, or check on a machine with one\n");
    return 1;
  }
  // Within one major version the driver runs newer runtimes' code; across majors it cannot.
  if (driver / 1000 < runtime / 1000) {
    std::printf(
        "FAIL  the driver (CUDA %s) is older than this toolkit (CUDA %s): build with the machine's own "
        "toolkit (a CUDA %d.x nvcc, e.g. CUDACXX=/usr/local/cuda-%d.x/bin/nvcc) or update the driver\n",
        version(driver).c_str(), version(runtime).c_str(), driver / 1000, driver / 1000);
    return 1;
  }
  int count = 0;
  if (!ok(cudaGetDeviceCount(&count), "cudaGetDeviceCount")) return 1;
  for (int d = 0; d < count; ++d) {
    cudaDeviceProp p{};
    char bus[32] = "?";
    if (!ok(cudaGetDeviceProperties(&p, d), "cudaGetDeviceProperties")) continue;
    ok(cudaDeviceGetPCIBusId(bus, sizeof bus, d), "cudaDeviceGetPCIBusId");
    std::printf("device %d: %s, compute capability %d.%d, PCI %s, %d SMs, %.1f GiB\n", d, p.name, p.major,
                p.minor, bus, p.multiProcessorCount, p.totalGlobalMem / 1073741824.0);
  }
  return failures ? 1 : 0;
}

std::string runtimeDescription() {
  int driver = 0, runtime = 0, device = 0;
  cudaDriverGetVersion(&driver);
  cudaRuntimeGetVersion(&runtime);
  cudaDeviceProp p{};
  std::string text = "CUDA runtime " + version(runtime) + ", driver " + version(driver);
  if (cudaGetDevice(&device) == cudaSuccess && cudaGetDeviceProperties(&p, device) == cudaSuccess)
    text += std::string(", ") + p.name + " (compute capability " + std::to_string(p.major) + "." +
            std::to_string(p.minor) + ")";
  return text;
}

int timeKernels(const Module& m, const std::vector<Case>& cases) {
  const Case& c = cases.front();  // the program's seeded state
  cudaEvent_t start, stop;
  if (!ok(cudaEventCreate(&start), "cudaEventCreate") || !ok(cudaEventCreate(&stop), "cudaEventCreate"))
    return 1;
  for (const Kernel& k : m.kernels) {
    DeviceState state(c);
    const float3 attractor = c.attractors.front();
    // A step as the programs take it: the wrapper launches and waits for the device.
    std::vector<double> samples;
    for (int r = 0; r < kWarmup + kTimed; ++r) {
      float ms = 0;
      ok(cudaEventRecord(start), "cudaEventRecord");
      const bool launched = ok(k.launch(state.pos, state.vel, c.dt, c.accel, c.n(), attractor), k.name);
      ok(cudaEventRecord(stop), "cudaEventRecord");
      if (!launched) break;
      ok(cudaEventSynchronize(stop), "cudaEventSynchronize");
      ok(cudaEventElapsedTime(&ms, start, stop), "cudaEventElapsedTime");
      if (r >= kWarmup) samples.push_back(ms * 1e3);
    }
    if (static_cast<int>(samples.size()) != kTimed) continue;
    const double wrapped = median(samples);
    // The device's own time per step: kTimed steps back to back between one pair of events.
    bool started = true;
    for (int r = 0; r < kWarmup && started; ++r)
      started = ok(k.start(state.pos, state.vel, c.dt, c.accel, c.n(), attractor), k.name);
    ok(cudaEventRecord(start), "cudaEventRecord");
    for (int r = 0; r < kTimed && started; ++r)
      started = ok(k.start(state.pos, state.vel, c.dt, c.accel, c.n(), attractor), k.name);
    ok(cudaEventRecord(stop), "cudaEventRecord");
    float ms = 0;
    if (!started || !ok(cudaEventSynchronize(stop), "cudaEventSynchronize") ||
        !ok(cudaGetLastError(), k.name) ||
        !ok(cudaEventElapsedTime(&ms, start, stop), "cudaEventElapsedTime"))
      continue;
    const double perStep = ms * 1e3 / kTimed;
    std::printf(
        "time  %s/%s n=%d: %.1f us/step back to back (%d steps between two events), %s; "
        "%.1f us/step through the waiting wrapper (median of %d)\n",
        m.name, k.name, c.n(), perStep, kTimed, rate(m, c.n(), perStep).c_str(), wrapped, kTimed);
  }
  cudaEventDestroy(start);
  cudaEventDestroy(stop);
  return failures ? 1 : 0;
}
