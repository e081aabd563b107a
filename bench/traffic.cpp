// The memory-traffic floor: an in-place pass that reads and writes every byte of a working
// set once, the swarm step's access pattern with no arithmetic to speak of.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/isa_copies.h"
#include "bench/measure.h"

namespace {

struct Pass {
  uint64_t* words;
  uint64_t key;  // zero, but the compiler cannot know it: every word is loaded and stored
};

struct Touch {
  [[gnu::always_inline]] static inline void run(void* context, size_t begin, size_t end) {
    const Pass& pass = *static_cast<Pass*>(context);
    uint64_t* __restrict words = pass.words;
    const uint64_t key = pass.key;
    for (size_t i = begin; i < end; ++i) words[i] ^= key;
  }
};

volatile uint64_t zeroKey = 0;

}  // namespace

std::vector<Call> trafficFloor(size_t bytes) {
  const size_t count = (bytes + 7) / 8;
  auto words = std::make_shared<std::vector<uint64_t>>(count, 1);
  auto pass = std::make_shared<Pass>(Pass{words->data(), zeroKey});
  // One contiguous share per worker: no chunk boundary inside a cache line but the ends.
  const size_t share = (count + workerCount() - 1) / workerCount();
  std::vector<Call> calls;
  for (WorkFn fn : isaCopies<Touch>())
    calls.emplace_back([words, pass, count, share, fn] { parallelFor(count, share, fn, pass.get()); });
  return calls;
}
