// The table of small kernels, one per construct: each run through the host runtime must
// give its reference's results bit for bit, at block widths that are and are not multiples
// of the vector width and of the sixteen threads the lanes run together, and take the path
// expected of it: lanes where the pass accepts the kernel, fibers (or the plain loop, when
// no thread meets a barrier) where it does not or where HOSTGPU_BARRIERS=fibers says so.
// ctest runs this twice, once with that setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/lanes_expected.h"
#include "tests/bits.h"
#include "tests/unit/lanes_kernels.h"

namespace {

using Launcher = hostgpu::Path (*)(const float*, float*, int, int);
using Values = std::vector<float>;
using Reference = Values (*)(const Values& in, int width);

int blockOf(int i, int width) { return i / width; }

Values tileSums(const Values& in, int width) {
  const int n = static_cast<int>(in.size());
  Values out(n);
  for (int i = 0; i < n; ++i) {
    const int k = i % width;
    float sum = 0.0f;
    for (int t = 0; t < n; t += width) {
      const int j = t + (k + 1) % width;
      sum = sum + (j < n ? in[j] : 0.0f);
    }
    out[i] = sum;
  }
  return out;
}

Values returnBeforeBarrier(const Values& in, int width) {
  Values out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * 2.0f + (i % width > 0 ? in[i - 1] * 2.0f : 0.0f);
  return out;
}

Values returnAfterBarrier(const Values& in, int width) {
  const int n = static_cast<int>(in.size());
  Values out(n);
  for (int i = 0; i < n; ++i) {
    const int j = blockOf(i, width) * width + (i % width + 1) % width;
    out[i] = j < n ? in[j] : -1.0f;
  }
  return out;
}

Values idleThreadsInTiles(const Values& in, int width) {
  const int n = static_cast<int>(in.size());
  Values out(n);
  for (int i = 0; i < n; ++i) {
    float acc = 0.0f;
    for (int t = 0; t < n; t += width)
      for (int j = 0; j < std::min(width, n - t); ++j) acc = acc + in[t + j] * in[i];
    out[i] = acc;
  }
  return out;
}

Values reverseBlock(const Values& in, int width) {
  const int n = static_cast<int>(in.size());
  Values out(n);
  for (int i = 0; i < n; ++i) {
    const int from = blockOf(i, width) * width + (width - 1 - i % width);
    out[i] = from < n ? in[from] : -1.0f;
  }
  return out;
}

Values neighbourSums(const Values& v, int width) {
  Values out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t base = i - i % width;
    const int k = static_cast<int>(i % width);
    out[i] = v[base + (k + 1) % width] + v[base + (k + width - 1) % width];
  }
  return out;
}

Values helperWithBarrier(const Values& in, int width) {
  // Whole blocks, padded with the zeros the threads past the end contribute.
  const size_t n = in.size(), padded = (n + width - 1) / width * width;
  Values v(in);
  v.resize(padded, 0.0f);
  Values out = neighbourSums(neighbourSums(v, width), width);
  out.resize(n);
  return out;
}

Values privateAcrossBarrier(const Values& in, int width) {
  const size_t n = in.size();
  const size_t padded = (n + width - 1) / width * width;
  Values v(padded, 0.0f);
  std::copy(in.begin(), in.end(), v.begin());
  Values out(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t k = i % width, base = i - k, right = (k + 1) % width;
    const float next = v[base + right] * static_cast<float>(right % 4 + 1);
    out[i] = v[i] * static_cast<float>((k + 1) % 4 + 1) + next;
  }
  return out;
}

Values varyingBarrierLoop(const Values& in, int width) {
  Values out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    float v = in[i];
    for (size_t r = 0; r < i % width % 3; ++r) v = v + 1.0f;
    out[i] = v;
  }
  return out;
}

// Elements whose threads left early keep the bits the output was filled with.
float untouched() {
  float f;
  const uint32_t bits = 0xffffffffu;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

Values returnPastHalf(const Values& in, int width) {
  const int n = static_cast<int>(in.size());
  Values out(n, untouched());
  for (int i = 0; i < n / 2 - width; ++i) out[i] = in[i] * 3.0f;
  return out;
}

Values returnPastNegative(const Values& in, int width) {
  const int n = static_cast<int>(in.size());
  Values out(n, untouched());
  for (int i = 0; i <= n - 3 * width; ++i) out[i] = in[i] + 0.5f;
  return out;
}

Values returnPastThird(const Values& in, int) {
  const int n = static_cast<int>(in.size());
  Values out(n, untouched());
  for (int i = 0; i < n / 3; ++i) out[i] = in[i] - 1.0f;
  return out;
}

struct Case {
  const char* name;
  Launcher launch;
  Reference reference;
  bool accepted;  // the pass turns it into lanes
  bool barriers = true;
};

const Case kCases[] = {
    {"barrier in a uniform loop", launchTileSums, tileSums, true},
    {"early return before a barrier", launchReturnBeforeBarrier, returnBeforeBarrier, true},
    {"early return after a barrier", launchReturnAfterBarrier, returnAfterBarrier, true},
    {"threads without work in the barriers", launchIdleThreadsInTiles, idleThreadsInTiles, true},
    {"shared array read across lanes", launchReverseBlock, reverseBlock, true},
    {"inlined helper with barriers", launchHelperWithBarrier, helperWithBarrier, true},
    {"private array read across a barrier", launchPrivateAcrossBarrier, privateAcrossBarrier, true},
    {"barrier in a loop threads leave at different turns", launchVaryingBarrierLoop, varyingBarrierLoop,
     false},
    {"early return from a bound inside the grid", launchReturnPastHalf, returnPastHalf, true, false},
    {"early return from a bound below zero", launchReturnPastNegative, returnPastNegative, true, false},
    {"early return from an unsigned bound", launchReturnPastThird, returnPastThird, true, false},
};

hostgpu::Path expectedPath(const Case& c, int width) {
  if (c.accepted && lanesExpected()) return hostgpu::Path::lanes;
  // On the old path a block switches to fibers when one of its threads meets a barrier;
  // in the varying loop only threads 1 and up do.
  const bool meetsBarrier = c.barriers && (c.launch != launchVaryingBarrierLoop || width > 1);
  return meetsBarrier ? hostgpu::Path::fibers : hostgpu::Path::loop;
}

class LanesTable : public ::testing::TestWithParam<int> {};

TEST_P(LanesTable, EveryKernelMatchesItsReferenceBitForBitOnItsPath) {
  const int width = GetParam();
  const int n = 2 * width + width / 2 + 1;  // a last block only partly filled
  Values in(n);
  for (int i = 0; i < n; ++i)
    in[i] = static_cast<float>(i % 17) * 0.37f - 1.5f + static_cast<float>(i) * 1e-3f;
  float *devIn = nullptr, *devOut = nullptr;
  ASSERT_EQ(cudaMalloc(&devIn, n * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&devOut, n * sizeof(float)), cudaSuccess);
  cudaMemcpy(devIn, in.data(), n * sizeof(float), cudaMemcpyHostToDevice);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
    cudaMemset(devOut, 0xff, n * sizeof(float));
    const hostgpu::Path path = c.launch(devIn, devOut, n, width);
    EXPECT_STREQ(hostgpu::pathName(path), hostgpu::pathName(expectedPath(c, width)));
    Values got(n);
    cudaMemcpy(got.data(), devOut, n * sizeof(float), cudaMemcpyDeviceToHost);
    const Values want = c.reference(in, width);
    for (int i = 0; i < n; ++i)
      if (!sameBits(got[i], want[i])) {
        ADD_FAILURE() << "element " << i << ": got " << got[i] << ", want " << want[i];
        break;
      }
  }
  cudaFree(devIn);
  cudaFree(devOut);
}

INSTANTIATE_TEST_SUITE_P(Widths, LanesTable, ::testing::Values(1, 3, 16, 17, 64, 65, 1024));

}  // namespace
