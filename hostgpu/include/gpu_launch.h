// launchKernel<kernel>(grid, block, args...): the one way Velmora starts a kernel.
//
// The kernel is a template argument, so the compiler sees its body where the runners below
// are instantiated and inlines it there. Blocks are spread over all cores. A block runs in
// one of three ways (hostgpu::lastLaunchPath() tells which the last launch took):
// - lanes: built with the lanes pass (hostgpu/pass/), runLanes is rewritten into loops over
//   the block's threads, cut at the barriers, which the vectoriser turns into SIMD lanes;
// - loop: otherwise the block's threads run one after another as a plain loop;
// - fibers: once a thread of such a loop reaches __syncthreads, the rest of that block runs
//   as fibers that switch at the barrier. HOSTGPU_BARRIERS=fibers forces loop and fibers.
// The launch is synchronous. Only one-dimensional blocks and grids are supported; anything
// else, or a block of more than 1024 threads, is refused with cudaErrorInvalidConfiguration.
#pragma once

#include <tuple>

#include "cuda_runtime.h"
#include "hostgpu/module.h"

// Marks a fixed-length loop the GPU compiler unrolls completely. Here the loop is left
// whole: the vectoriser does more with it than with 64 copies of its body.
#define UNROLL_FULLY

// The annotation the lanes pass looks for; only clang builds with the pass define it.
#if defined(HOSTGPU_LANES)
#define HOSTGPU_LANES_RUNNER [[clang::annotate("hostgpu.lanes")]]
#else
#define HOSTGPU_LANES_RUNNER
#endif

// DEVICE_MODULE(name, entries...): registers the file's kernels and device variables at
// static initialisation, as nvcc's generated code does for the CUDA runtime. Entries:
// MODULE_KERNEL(kernel), MODULE_CONSTANT(variable), MODULE_SHARED(variable).
#define DEVICE_MODULE(name, ...) \
  [[maybe_unused]] static const int deviceModule_##name = hostgpu::registerModule(#name, {__VA_ARGS__});
#define MODULE_KERNEL(kernel) hostgpu::kernelEntry<kernel>(#kernel)
#define MODULE_CONSTANT(variable) \
  hostgpu::ModuleEntry { hostgpu::EntryKind::Constant, #variable, &(variable), sizeof(variable) }
#define MODULE_SHARED(variable) \
  hostgpu::ModuleEntry { hostgpu::EntryKind::Shared, #variable, &(variable), sizeof(variable) }

namespace hostgpu {

// Runs blocks [first, end) of the launch whose arguments are at args, every thread of
// each block in order; the built-in indices are set by the caller's loop.
using BlockRangeFn = void (*)(const void* args, unsigned first, unsigned end);
// Runs the kernel body once for the current threadIdx and blockIdx.
using ThreadFn = void (*)(const void* args);
// Rewritten by the lanes pass: runs every thread of block blockIdx.x and returns 1; with
// width 0 it only returns 1. As written it returns 0 at width 0 and is not called otherwise.
using LanesFn = int (*)(const void* args, unsigned width);

struct Runners {
  BlockRangeFn plain;
  ThreadFn one;
  LanesFn lanes;
  const char* kernel;  // kernelSignature<Kernel>(): names the kernel in the runtime's errors
};

// The compiler's name of this function, which names Kernel ("... [with auto Kernel = name]"
// from GCC, "... [Kernel = &name]" from clang); the runtime picks the name out when it needs it.
template <auto Kernel>
constexpr const char* kernelSignature() {
  return __PRETTY_FUNCTION__;
}

enum class Path { none, lanes, loop, fibers };

cudaError_t launchGrid(dim3 grid, dim3 block, const void* args, const Runners& runners);

// The path the most recent launch took (none before the first); "lanes", "loop", "fibers".
Path lastLaunchPath();
const char* pathName(Path path);

// Set by the launcher when the block of a plain loop has switched to fibers: the loop must
// stop, the rest of that block now runs as fibers.
inline thread_local bool abandonPlainLoop = false;

template <auto Kernel, class Args>
__attribute__((always_inline)) inline void blockLoop(const void* p, unsigned first, unsigned end) {
  const Args& args = *static_cast<const Args*>(p);
  const unsigned width = blockDim.x;
  for (unsigned b = first; b < end; ++b) {
    blockIdx.x = b;
    for (unsigned t = 0; t < width; ++t) {
      threadIdx.x = t;
      std::apply(Kernel, args);
      if (abandonPlainLoop) return;
    }
  }
}

// Each runner exists once per instruction-set level (see codeLevel()): the kernel is
// inlined into each copy, so each is vectorised for its own width; without FMA
// contraction all give the same results bit for bit.
#define HOSTGPU_RUNNERS(suffix, ...)                                                                       \
  template <auto Kernel, class Args>                                                                       \
  [[gnu::flatten __VA_ARGS__]] void runBlocks##suffix(const void* p, unsigned first, unsigned end) {       \
    blockLoop<Kernel, Args>(p, first, end);                                                                \
  }                                                                                                        \
  template <auto Kernel, class Args>                                                                       \
  [[gnu::flatten __VA_ARGS__]] void runOneThread##suffix(const void* p) {                                  \
    std::apply(Kernel, *static_cast<const Args*>(p));                                                      \
  }                                                                                                        \
  template <auto Kernel, class Args>                                                                       \
  [[gnu::flatten __VA_ARGS__]] HOSTGPU_LANES_RUNNER int runLanes##suffix(const void* p, unsigned width) {  \
    if (width == 0) return 0;                                                                              \
    std::apply(Kernel, *static_cast<const Args*>(p));                                                      \
    return 0;                                                                                              \
  }                                                                                                        \
  template <auto Kernel, class Args>                                                                       \
  constexpr Runners runners##suffix{&runBlocks##suffix<Kernel, Args>, &runOneThread##suffix<Kernel, Args>, \
                                    &runLanes##suffix<Kernel, Args>, kernelSignature<Kernel>()};

HOSTGPU_RUNNERS(, )
#if defined(__x86_64__)
HOSTGPU_RUNNERS(Avx2, , gnu::target("avx2"))
HOSTGPU_RUNNERS(Avx512, , gnu::target("avx512f,avx512vl,avx512bw,avx512dq"))
#endif
#undef HOSTGPU_RUNNERS

// The widest code the launches may use: 0 baseline, 1 AVX2, 2 AVX-512; the process's
// instruction-set choice (platform/isa.h, VELMORA_ISA).
int codeLevel();

}  // namespace hostgpu

template <auto Kernel, class... A>
cudaError_t launchKernel(dim3 grid, dim3 block, A... args) {
  using Args = std::tuple<A...>;
  const Args packed{args...};
#if defined(__x86_64__)
  switch (hostgpu::codeLevel()) {
    case 2:
      return hostgpu::launchGrid(grid, block, &packed, hostgpu::runnersAvx512<Kernel, Args>);
    case 1:
      return hostgpu::launchGrid(grid, block, &packed, hostgpu::runnersAvx2<Kernel, Args>);
    default:
      break;
  }
#endif
  return hostgpu::launchGrid(grid, block, &packed, hostgpu::runners<Kernel, Args>);
}
