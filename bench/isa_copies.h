// A floor's loop compiled once per instruction-set level, so a floor runs as wide as the
// kernels may (VELMORA_ISA). `Loop::run(context, begin, end)` must be always_inline: it is
// compiled into each copy with that copy's level.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/isa.h"
#include "platform/workers.h"

template <class Loop>
void loopPortable(void* context, size_t begin, size_t end) {
  Loop::run(context, begin, end);
}

#if defined(__x86_64__)
template <class Loop>
[[gnu::target("avx2")]] void loopAvx2(void* context, size_t begin, size_t end) {
  Loop::run(context, begin, end);
}

template <class Loop>
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] void loopAvx512(void* context, size_t begin,
                                                                      size_t end) {
  Loop::run(context, begin, end);
}
#endif

// The copies this process may run, narrowest first: the last is VELMORA_ISA's own.
template <class Loop>
std::vector<WorkFn> isaCopies() {
  std::vector<WorkFn> copies{loopPortable<Loop>};
#if defined(__x86_64__)
  if (hostIsa() >= Isa::avx2) copies.push_back(loopAvx2<Loop>);
  if (hostIsa() >= Isa::avx512) copies.push_back(loopAvx512<Loop>);
#endif
  return copies;
}
