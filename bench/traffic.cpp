// The memory-traffic floor: an in-place pass that reads and writes every byte of a working
// set once, the swarm step's access pattern with no arithmetic to speak of.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/measure.h"
#include "platform/isa.h"
#include "platform/workers.h"

namespace {

struct Pass {
  uint64_t* words;
  uint64_t key;  // zero, but the compiler cannot know it: every word is loaded and stored
};

inline void touch(const Pass& pass, size_t begin, size_t end) {
  uint64_t* __restrict words = pass.words;
  const uint64_t key = pass.key;
  for (size_t i = begin; i < end; ++i) words[i] ^= key;
}

void touchPortable(void* context, size_t begin, size_t end) {
  touch(*static_cast<Pass*>(context), begin, end);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void touchAvx2(void* context, size_t begin, size_t end) {
  touch(*static_cast<Pass*>(context), begin, end);
}
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] void touchAvx512(void* context, size_t begin,
                                                                       size_t end) {
  touch(*static_cast<Pass*>(context), begin, end);
}
#endif

volatile uint64_t zeroKey = 0;

}  // namespace

double trafficFloorSeconds(size_t bytes, const Repetitions& reps) {
  const size_t count = (bytes + 7) / 8;
  std::vector<uint64_t> words(count, 1);
  Pass pass{words.data(), zeroKey};
  // One contiguous share per worker: no chunk boundary inside a cache line but the ends.
  const size_t share = (count + workerCount() - 1) / workerCount();
  std::vector<WorkFn> passes{touchPortable};
#if defined(__x86_64__)
  if (hostIsa() >= Isa::avx2) passes.push_back(touchAvx2);
  if (hostIsa() >= Isa::avx512) passes.push_back(touchAvx512);
#endif
  // The fastest of the widths this process may run: a floor must not be beaten.
  double best = 0;
  for (WorkFn fn : passes) {
    const double seconds = timeRepeated(reps, [&] { parallelFor(count, share, fn, &pass); }).best;
    best = best == 0 ? seconds : std::min(best, seconds);
  }
  return best;
}
