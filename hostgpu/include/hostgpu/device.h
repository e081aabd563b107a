// What kernel code sees in the host runtime: the qualifiers, the built-in indices and the
// barrier. The indices are per worker thread; the launcher sets them before each simulated
// GPU thread runs and again whenever a fiber resumes after a barrier.
#pragma once

#include <atomic>
#include <cmath>
// libstdc++ spells its own attribute __noinline__; read it before the macro below exists.
#include <memory>

#include "hostgpu/functions.h"
#include "hostgpu/types.h"

// In the lanes build a kernel is always inlined into its runners, however large: clang's
// flatten inlines only the runner's own calls.
#if defined(HOSTGPU_LANES)
#define __global__ __attribute__((always_inline))
#else
#define __global__
#endif
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
// Constant memory, which kernels only read: the lanes pass reads it once per block.
#if defined(HOSTGPU_LANES)
#define __constant__ [[clang::annotate("hostgpu.constant")]]
#else
#define __constant__
#endif
// One worker thread runs one block at a time, so storage per worker thread is per block.
#define __shared__ static thread_local

inline thread_local uint3 threadIdx{0, 0, 0};
inline thread_local uint3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};

namespace hostgpu {
// Convergent: the optimiser must not make reaching it depend on anything new (by copying a
// loop per value of a condition, say), which is what lets the lanes pass prove that every
// thread meets it.
#if defined(__clang__)
[[clang::convergent]]
#endif
void syncthreads();

// A barrier that also counts: how many of the threads meeting it passed a non-zero
// predicate, and how many met it (threads that have returned are not waited for).
struct BarrierVote {
  unsigned yes, arrived;
};
#if defined(__clang__)
[[clang::convergent]]
#endif
BarrierVote syncthreadsVote(int predicate);
}  // namespace hostgpu

inline void __syncthreads() { hostgpu::syncthreads(); }

inline int __syncthreads_count(int predicate) { return static_cast<int>(hostgpu::syncthreadsVote(predicate).yes); }
inline int __syncthreads_and(int predicate) {
  const hostgpu::BarrierVote vote = hostgpu::syncthreadsVote(predicate);
  return vote.yes == vote.arrived;
}
inline int __syncthreads_or(int predicate) { return hostgpu::syncthreadsVote(predicate).yes != 0; }

// A block runs on one worker thread, so ordering its threads' memory needs no CPU fence;
// the compiler must still not move loads and stores across it.
inline void __threadfence_block() { std::atomic_signal_fence(std::memory_order_seq_cst); }
