// The kernel comparison programs velmora-check-swarm and velmora-check-nbody: one driver
// (check_main.cpp: cases, result files, comparison, self-check) and one file per device
// module describing its kernels, cases, tolerances and references. The two modules cannot
// share a process (both define KDAT and moveparticlesOnDevice).
#pragma once

#include <cuda_runtime.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A checked launch: waits for the device; the launch's status, or the wait's.
using LaunchFn = cudaError_t (*)(float4* positions, float4* velocities, float dt, float3 accel, int n,
                                 float3 attractor);

// One step of a whole state on the host: the independent references and the model of the
// GPU's rounding that the self-check uses.
using HostStepFn = void (*)(std::vector<float4>& pos, std::vector<float4>& vel, float dt, float3 accel,
                            float3 attractor);

struct Case {
  std::string name;
  std::vector<float4> pos, vel;  // state before the first step
  float dt = 0;
  float3 accel{0, 0, 0};
  std::vector<float3> attractors;  // one per step
  int steps() const { return static_cast<int>(attractors.size()); }
  int n() const { return static_cast<int>(pos.size()); }
};

// How far two results of the same case may lie apart. The error of one component (x or y
// of a position or velocity) is |a - b| in units of the last place of max(|a|, |b|, floor):
// a component that passes near zero is judged by the absolute accuracy its inputs allow,
// not by its own tiny ulp. z and w must match bit for bit; a NaN or infinity on one side
// only always fails.
struct Tolerance {
  float posFloor;
  float velFloor;
  double bulkUlp;       // every component of every element, except the outliers below
  double outlierShare;  // elements per step allowed past bulkUlp, as a share of n (0: none)
  // Bound on |a - b| for an outlier's velocity and position components, from the case.
  double (*outlierVel)(const Case&);
  double (*outlierPos)(const Case&);
};

// The device arithmetic a cuda build was compiled with: each operation rounded on its own
// with the fast reciprocal and reciprocal square root (the default), or nvcc's defaults
// (VELMORA_DEVICE_FMAD=ON: multiply-adds contracted into FMA, 1/x correctly rounded).
enum Arithmetic { kSeparate, kFused, kArithmetics };
const char* arithmeticName(Arithmetic a);
// The arithmetic of this build's device code; kSeparate for the host runtime, whose
// operations are all correctly rounded.
Arithmetic builtArithmetic();

struct DeviceModel {
  Tolerance vsHost;  // GPU result against the host runtime's
  // The kernel's arithmetic rounded as the GPU rounds it in this arithmetic: rsqrtf and
  // the fast reciprocal approximate (rsqrtLikeDevice, rcpLikeDevice), and for kFused the
  // multiply-adds fused where nvcc fuses them.
  HostStepFn gpuRounding;
};

struct Kernel {
  const char* name;
  LaunchFn launch;  // one step, waiting for the device
  // The same step issued without waiting, for timing back-to-back steps; the result is
  // the launch's status.
  cudaError_t (*start)(float4* positions, float4* velocities, float dt, float3 accel, int n,
                       float3 attractor);
  DeviceModel device[kArithmetics];
};

struct Module {
  const char* name;
  std::vector<Kernel> kernels;
  // Every case of the module: the program's seeded state first, then the hand-made ones.
  // quick: fewer steps and a smaller seeded state, for the sanitizers.
  std::vector<Case> (*cases)(bool quick);
  HostStepFn reference;   // written independently of the kernels
  Tolerance vsReference;  // a kernel through the host runtime against the reference
  size_t vboBytes;        // the program's shared position buffer, for the interop timing
  bool allPairs;          // each step costs n^2 pair terms (else 64 bytes per element)
};

const Module& checkedModule();

// Uniform floats for the hand-made cases. mt19937 is specified bit for bit and the
// conversion is ours, so the GPU machine and this one draw the same states.
class CaseRandom {
 public:
  explicit CaseRandom(uint32_t seed) : engine_(seed) {}
  float uniform(float lo, float hi) {
    return static_cast<float>(lo + (static_cast<double>(hi) - lo) * (engine_() / 4294967296.0));
  }

 private:
  std::mt19937 engine_;
};

// rsqrtf as the device may compute it: the correctly rounded value moved by up to 2 units
// in the last place (the approximate instruction's documented bound), by an amount that
// is a fixed function of x.
float rsqrtLikeDevice(float x);
// 1/x with the fast reciprocal: the correctly rounded value moved by up to 1 unit in the
// last place (its documented bound), again a fixed function of x.
float rcpLikeDevice(float x);

// Gives every element distinctive z and w (velocity w a NaN with a payload), which the
// kernels must carry through bit for bit.
void markZW(Case& c);

// `info`: driver, runtime and devices (cuda build); one line per failed call.
int describeDevices();
// A line naming the runtime and device the results come from, for the archive.
std::string runtimeDescription();
// `time`: kernel timings with the device's own clock; only the cuda build has it.
int timeKernels(const Module& module, const std::vector<Case>& cases);
// `time-interop`: one map + step + unmap cycle on a registered OpenGL buffer (cuda build
// with OpenGL). Exit status 3 when no usable GL context can be had.
int timeInterop(const Module& module, const std::vector<Case>& cases);
// `gl-info`: the GL context's vendor and renderer and the CUDA devices behind it; 3 when
// there is no usable GL context.
int describeGL();
// `press TITLE KEY`: sends the key to the window of that title on $DISPLAY.
int pressKey(const std::string& title, const std::string& key);

// Fresh device arrays holding the case's start state, with guard elements around them.
struct DeviceState {
  float4* pos = nullptr;  // first of n elements; guards before and after
  float4* vel = nullptr;
  int n = 0;
  DeviceState(const Case& c);
  ~DeviceState();
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;
  void download(std::vector<float4>& pos, std::vector<float4>& vel) const;
  // Empty when every guard element still holds its pattern, else what was overwritten.
  std::string guardDamage() const;

 private:
  float4* posBase = nullptr;
  float4* velBase = nullptr;
};
