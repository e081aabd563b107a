// Kernels written the way ports from CUDA write them (lanes_ports_kernels.cu), each with one
// launcher: it runs the kernel on the grid and block given and returns the path it took.
#pragma once

#include <gpu_launch.h>

#include <string_view>

using PortLaunch = hostgpu::Path (*)(dim3 grid, dim3 block, const float* in, const int* counts, float* out,
                                     int n);
struct PortLauncher {
  const char* name;
  PortLaunch launch;
};
extern const PortLauncher kPortLaunchers[];
extern const int kPortLauncherCount;

// What every launch gets in `counts`: turns of the loops all threads run alike (0, 2, 4),
// an inner loop's length (3), a polynomial's terms (5), and ~0u as an int (7).
constexpr int kPortCounts[8] = {3, 2, 2, 1, 4, 4, 0, -1};

// An 8 KB kernel parameter, passed by value.
constexpr int kBigParameter = 2048;
struct BigParameter {
  float v[kBigParameter];
};
inline float bigParameterValue(int q) { return static_cast<float>(q % 97) * 0.5f - 3.0f; }

// Kernels the lanes pass of this tree still gets wrong (wrong bits, a crash, a hang, or a
// compiler failure), and how. They are held to the fibers: launched through a call the pass
// cannot see into, which it refuses, and the test skips their lanes runs. Take a kernel off
// once the pass runs it right or refuses it itself.
struct WrongOnLanes {
  std::string_view name, how;
};
constexpr WrongOnLanes kWrongOnLanes[] = {
    {"swapLoop", "wrong bits at every shape: the swap's copies are lost round the loop"},
    {"scanPingPong", "wrong bits at every width above 1: the buffers' pointers are lost in the swap"},
    {"waveEquation", "wrong bits at every shape: prev = cur; cur = next loses a copy"},
    {"innerLoopSomeThreads", "never finishes: the outer counter runs ahead of some threads"},
    {"tiledGuardedSum", "wrong bits where the last block is partly past the bound"},
    {"doubleBufferedTiles", "wrong bits where the last block is partly past the bound"},
    {"calleeReadsThreadIdx", "wrong bits: the callee kept out of line sees threadIdx 0"},
    {"recursionReadsThreadIdx", "wrong bits: the recursive callee sees threadIdx 0"},
    {"calleeWritesGlobal", "wrong bits: the variable the callee writes is read before the call"},
    {"guardedByParameter", "SIGSEGV: the guarded load is moved out of its guard"},
    {"bigPrivateArray", "SIGSEGV: 8 KB of private memory per thread overflows the worker's stack"},
    {"bigPrivateAcrossBarrier", "SIGSEGV: 8 KB of private memory per thread overflows the worker's stack"},
    {"bigParameter", "SIGSEGV: an 8 KB parameter overflows the worker's stack"},
};
constexpr const WrongOnLanes* wrongOnLanes(std::string_view name) {
  for (const WrongOnLanes& w : kWrongOnLanes)
    if (!name.empty() && w.name == name) return &w;
  return nullptr;
}

// Defined in the test, out of the pass's sight: what holds a kernel to the fibers.
void holdToFibers();
