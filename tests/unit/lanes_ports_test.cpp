// Kernels written as ports from CUDA write them, each at every block width and grid below,
// held bit for bit to a plain C++ reference on the fibers and to the fibers' own bits on the
// lanes at every instruction set. Each run is a child process (this program again, with
// --run-port), so a kernel that crashes or hangs on one path fails its own case, and the
// path's settings, which a process reads once, can differ between runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "tests/bits.h"
#include "tests/unit/lanes_ports_kernels.h"

namespace {

using Values = std::vector<float>;

struct Shape {
  int block, grid;
};
// Every caller rebuilds this list, and runPort writes its records in this order while runChild and
// expectSameBits read them back by position, so all three always agree on which shape a record
// belongs to: 8 widths times 3 grids give 24 shapes.
std::vector<Shape> shapes() {
  std::vector<Shape> all;
  for (int block : {1, 7, 16, 17, 64, 100, 256, 1024})
    for (int grid : {1, 3, 37}) all.push_back({block, grid});
  return all;
}
int threadsOf(Shape s) { return s.block * s.grid; }
// For block 64 and grid 3 this is 192 - 32 = 160, so half of the last block lies past n. For block
// 1, 1 / 2 is 0 and every thread is in bounds.
int boundOf(Shape s) { return threadsOf(s) - s.block / 2; }  // a last block only partly in

// The tests are checked in order, so an index that matches two of them takes the first: NaN before
// -0, and -0 before +0.
float specialInput(int j, float plain) {
  if (j % 97 == 50) return NAN;
  if (j % 89 == 11) return -0.0f;
  if (j % 83 == 5) return 0.0f;
  return plain;
}
// The 2048 extra elements keep reads past a thread's own index in range, such as in[i + 64], in[i
// + 1] and the whole block's tile at a large width. For example, j = 14 gives 0.25 * 1 - 1 + 0 *
// 1e-3 = -0.75.
Values inputs(int threads) {
  Values in(threads + 2048);
  for (int j = 0; j < static_cast<int>(in.size()); ++j)
    in[j] = specialInput(j, 0.25f * static_cast<float>(j % 13) - 1.0f + static_cast<float>(j % 7) * 1e-3f);
  return in;
}
// Every bit set, the same float that runPort's cudaMemset of 0xff bytes leaves in devOut. An
// element that no thread writes therefore compares equal under sameBits, and a slot a reference
// does not write must also be left unwritten by the kernel.
float untouched() { return floatOf(0xffffffffu); }

// ---- references ------------------------------------------------------------------------
// ref(in, out, shape, n): out (two floats per thread, filled with untouched()) as the kernel
// leaves it.
using Reference = void (*)(const Values& in, Values& out, Shape s, int n);
// The references read the same table that runPort copies to the device, so the trip counts on both
// sides stay equal.
const int* counts = kPortCounts;

// f gets the global index of each block's first thread: for block 64 and grid 3 these are 0, 64
// and 128.
template <class F>
void eachBlock(Shape s, F f) {
  for (int b = 0; b < s.grid; ++b) f(b * s.block);
}

// Only the even slot is written. The odd slot keeps untouched() here and in every reference that
// writes only out[2 * i].
void swapLoop(const Values& in, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) {
    float a = in[i], b = in[i + 64];
    for (int r = 0; r < counts[0]; ++r) std::swap(a, b);
    out[2 * i] = a - 2.0f * b;
  }
}

// An inclusive prefix sum within each block, built by doubling offsets rather than by one
// left-to-right sum. Float addition is not associative, so the grouping has to follow these steps
// for the bits to match.
void scanPingPong(const Values& in, Values& out, Shape s, int) {
  eachBlock(s, [&](int base) {
    Values v(in.begin() + base, in.begin() + base + s.block), next(s.block);
    for (int offset = 1; offset < s.block; offset *= 2) {
      for (int k = 0; k < s.block; ++k) next[k] = k >= offset ? v[k] + v[k - offset] : v[k];
      v.swap(next);
    }
    for (int k = 0; k < s.block; ++k) out[2 * (base + k)] = v[k];
  });
}

// counts[4] leapfrog steps over a ring of w cells per block, with neighbours wrapping at the
// block's edges. At width 1, left and right are both the cell itself. Both slots are written: the
// last state and the one before it.
void waveEquation(const Values& in, Values& out, Shape s, int) {
  const int w = s.block;
  eachBlock(s, [&](int base) {
    Values prev(w), cur(w), next(w);
    for (int k = 0; k < w; ++k) prev[k] = in[base + k], cur[k] = in[base + k + 1] * 0.5f;
    for (int step = 0; step < counts[4]; ++step) {
      for (int k = 0; k < w; ++k) {
        const float left = cur[(k + w - 1) % w], right = cur[(k + 1) % w];
        next[k] = 2.0f * cur[k] - prev[k] + 0.25f * (left - 2.0f * cur[k] + right);
      }
      prev = cur;
      cur = next;
    }
    for (int k = 0; k < w; ++k) out[2 * (base + k)] = cur[k], out[2 * (base + k) + 1] = prev[k];
  });
}

// Each round reads only the previous round's values through the separate next buffer, so no thread
// sees a neighbour's update from the same round.
void swappedIndices(const Values& in, Values& out, Shape s, int) {
  const int w = s.block;
  eachBlock(s, [&](int base) {
    Values v(in.begin() + base, in.begin() + base + w), next(w);
    for (int r = 0; r < counts[0]; ++r) {
      for (int k = 0; k < w; ++k) next[k] = v[k] + v[(k + 1) % w] * 0.5f;
      v.swap(next);
    }
    for (int k = 0; k < w; ++k) out[2 * (base + k)] = v[k];
  });
}

// With counts[2] = 2 and counts[3] = 1, each thread runs the inner loop in exactly one of the two
// turns: odd k in turn 0 and even k in turn 1.
void innerLoopSomeThreads(const Values& in, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) {
    const int k = i % s.block;
    float acc = 0.0f;
    for (int r = 0; r < counts[2]; ++r) {
      if ((k + r) % 2 == 1)
        for (int j = 0; j < counts[3]; ++j) acc = acc + in[j];
      acc = acc + static_cast<float>(r);
    }
    out[2 * i] = acc;
  }
}

void tiledGuardedSum(const Values& in, Values& out, Shape s, int n) {
  const int w = s.block;
  for (int i = 0; i < std::min(n, threadsOf(s)); ++i) {
    float acc = 0.0f;
    for (int t = 0; t < 2 * w; t += w)
      for (int j = 0; j < w; ++j) acc += (t + j < n ? in[t + j] : 0.0f) * 0.5f;
    out[2 * i] = acc;
  }
}

// Coefficients highest first for Horner's rule: with four terms this is x^3 + x, and with the
// first two only it is x.
const float kCubic[4] = {1.0f, 0.0f, 1.0f, 0.0f};

// df follows f through the same Horner steps, which gives the derivative. counts[5] is 4, so even
// lanes solve x^3 + x = target and odd lanes solve x = target with df equal to 1. The second slot
// records the turns taken, at most 30.
void newtonHorner(const Values& in, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) {
    const float target = 2.0f + std::fabs(in[i + 1]) * 3.0f;
    const int terms = i % s.block % 2 == 0 ? counts[5] : counts[5] - 2;
    float x = 1.0f + std::fabs(in[i]);
    int turns = 0;
    for (; turns < 30;) {
      float f = 0.0f, df = 0.0f;
      for (int d = 0; d < terms; ++d) {
        df = df * x + f;
        f = f * x + kCubic[d];
      }
      f = f - target;
      const float next = x - f / df;
      // The test compares the new x with the old one before x is replaced, so the turn that
      // converges is still counted.
      const bool done = std::fabs(next - x) <= 1e-6f * std::fabs(x);
      x = next;
      ++turns;
      if (done) break;
    }
    out[2 * i] = x;
    out[2 * i + 1] = static_cast<float>(turns);
  }
}

// t & 1 alternates the buffers: each turn reads buf[cur] while it fills buf[1 - cur] with the next
// tile, which starts (t + 1) * 7 places further on, modulo n and computed unsigned. Threads at or
// past n still fill their buffer entry but add nothing to acc, so they write 0.
void doubleBufferedTiles(const Values& in, Values& out, Shape s, int n) {
  const int w = s.block;
  eachBlock(s, [&](int base) {
    Values buf[2] = {Values(in.begin() + base, in.begin() + base + w), Values(w)};
    Values acc(w, 0.0f);
    for (int t = 0; t < counts[0]; ++t) {
      const int cur = t & 1;
      for (int k = 0; k < w; ++k)
        if (base + k < n)
          for (int j = 0; j < w; ++j) acc[k] = acc[k] + buf[cur][(k + j) % w] * 0.5f;
      for (int k = 0; k < w; ++k)
        buf[1 - cur][k] = in[(static_cast<unsigned>(base + k) + (t + 1) * 7u) % static_cast<unsigned>(n)];
    }
    for (int k = 0; k < w; ++k) out[2 * (base + k)] = acc[k];
  });
}

void calleeReadsThreadIdx(const Values& in, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) out[2 * i] = static_cast<float>(i % s.block) + in[i];
}

// With counts[4] = 4, v follows d + 2 * v from the thread's index: for k = 0 this gives 1, 4, 11
// and then 26.
void recursionReadsThreadIdx(const Values&, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) {
    int v = i % s.block;  // sumDown(0)
    for (int d = 1; d <= counts[4]; ++d) v = d + 2 * v;
    out[2 * i] = static_cast<float>(v);
  }
}

// Each thread adds three times its block's first input to its own input.
void calleeWritesGlobal(const Values& in, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) out[2 * i] = in[i - i % s.block] * 3.0f + in[i];
}

const float kTable[16] = {0.5f, 1.5f,  -2.0f, 3.25f, 4.0f,  -5.5f,   6.0f,  7.75f,
                          8.0f, -9.0f, 10.5f, 11.0f, 12.0f, -13.25f, 14.0f, 15.5f};

// k is unsigned and the table is indexed by k % 16. Lanes with k % 3 == 0 write 0 without a table
// read, and only even lanes below n read in[i]; all others keep w = 1.
void guardedLoads(const Values& in, Values& out, Shape s, int n) {
  for (int i = 0; i < threadsOf(s); ++i) {
    const unsigned k = i % s.block;
    out[2 * i] = k % 3 == 0 ? 0.0f : kTable[k % 16];
    float w = 1.0f;
    if (k % 2 == 0 && i < n) w = w + in[i];
    out[2 * i + 1] = w;
  }
}

void guardedByParameter(const Values&, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) out[2 * i] = 0.0f;
}

constexpr int kPrivate = 2048;

// mine models element q of thread i's private array as in[(i + q) % n] + q, so each thread's
// result depends on two of its own elements.
void bigPrivateArray(const Values& in, Values& out, Shape s, int n) {
  auto mine = [&](int i, int q) { return in[(i + q) % n] + static_cast<float>(q); };
  for (int i = 0; i < threadsOf(s); ++i) {
    const int k = i % s.block;
    out[2 * i] = mine(i, (k * 7) % kPrivate) + mine(i, kPrivate - 1 - k % kPrivate);
  }
}

// j is the right neighbour's global index within the same block, so each thread adds the
// neighbour's element `right` to its own element. At width 1, the neighbour is the thread itself.
void bigPrivateAcrossBarrier(const Values& in, Values& out, Shape s, int n) {
  auto mine = [&](int i, int q) { return in[(i + q) % n] * 0.5f; };
  for (int i = 0; i < threadsOf(s); ++i) {
    const int k = i % s.block, right = (k + 1) % s.block, j = i - k + right;
    out[2 * i] = mine(i, (k * 3 + 1) % kPrivate) + mine(j, right % kPrivate);
  }
}

// The 8 KB parameter's contents come from bigParameterValue, so the reference recomputes them
// rather than reading them.
void bigParameter(const Values&, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) {
    const int k = i % s.block;
    out[2 * i] = bigParameterValue(i % kBigParameter) + bigParameterValue((k * 3) % kBigParameter);
  }
}

// CUDA's float min and max: a NaN gives the other argument, -0 is below +0.
template <class F>
F cudaMin(F a, F b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  // Equal non-NaN floats differ in bits only as -0 and +0, and signbit makes min pick -0 and max
  // pick +0.
  if (a == b) return std::signbit(a) ? a : b;
  return std::min(a, b);
}
template <class F>
F cudaMax(F a, F b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return std::max(a, b);
}

// Mixes float, double, 64-bit and 32-bit unsigned min and max. 3000000000u + k still fits in 32
// bits for k up to 1023, and adding static_cast<unsigned>(-5) wraps, which subtracts 5 modulo
// 2^32.
void minMaxTypes(const Values& in, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) {
    const unsigned k = i % s.block;
    const float a = in[i], b = in[i + 1];
    const double da = a, db = static_cast<double>(b) * 0.5;
    const float f = cudaMin(a, b) + cudaMax(a, b) * 2.0f;
    const unsigned long long wide =
        std::max(3000000000ull * (k % 4), 7ull) -
        static_cast<unsigned long long>(std::min(1ll << 40, static_cast<long long>(k)));
    const unsigned u = std::max(3000000000u + k, 7u) - std::min(k, 100u) + static_cast<unsigned>(-5);
    out[2 * i] = f + static_cast<float>(cudaMin(da, db) - cudaMax(db, 1.5));
    // The mask clears the sign bit and the top exponent bit, so the integer result is packed into
    // a finite, non-negative float whose bits sameBits compares exactly.
    out[2 * i + 1] =
        floatOf((u ^ static_cast<unsigned>(wide) ^ static_cast<unsigned>(wide >> 32)) & 0x3fffffffu);
  }
}

// Every neighbour value is read into first before any tile entry changes. Lanes with k % 3 == 1
// write nothing and output first[k]. The other lanes read tile[(k + 2) % w] only after all writes,
// so they may see another lane's new value.
void writeThenReturn(const Values& in, Values& out, Shape s, int) {
  const int w = s.block;
  eachBlock(s, [&](int base) {
    Values first(w), tile(in.begin() + base, in.begin() + base + w);
    for (int k = 0; k < w; ++k) first[k] = in[base + (k + 1) % w];
    for (int k = 0; k < w; ++k)
      if (k % 3 != 1) tile[k] = first[k] * 2.0f;
    for (int k = 0; k < w; ++k) out[2 * (base + k)] = k % 3 == 1 ? first[k] : tile[(k + 2) % w] + first[k];
  });
}

// The expected result is in[i] times counts[0] and nothing more.
void coldAssertAndPrintf(const Values& in, Values& out, Shape s, int) {
  for (int i = 0; i < threadsOf(s); ++i) out[2 * i] = in[i] * static_cast<float>(counts[0]);
}

// Every block runs one shared iteration count, stopping when its worst |x - 1| drops below 1e-3 or
// after 64 turns. fmax ignores a NaN argument, so a NaN input stays NaN in its own slot but never
// keeps its block from stopping.
void convergenceFlag(const Values& in, Values& out, Shape s, int) {
  const int w = s.block;
  eachBlock(s, [&](int base) {
    Values x(w);
    for (int k = 0; k < w; ++k) x[k] = in[base + k] * 4.0f;
    int it = 0;
    for (; it < 64; ++it) {
      float worst = 0.0f;
      for (int k = 0; k < w; ++k) {
        x[k] = x[k] * 0.5f + 0.5f;
        worst = std::fmax(worst, std::fabs(x[k] - 1.0f));
      }
      if (worst < 1e-3f) break;
    }
    for (int k = 0; k < w; ++k) out[2 * (base + k)] = x[k], out[2 * (base + k) + 1] = static_cast<float>(it);
  });
}

// b is the block index. Each thread sums counts[0] inputs, starting at its right neighbour's lane
// plus b and stepping by the block width, wrapped modulo n.
void strideLoopBarriers(const Values& in, Values& out, Shape s, int n) {
  const int w = s.block;
  for (int i = 0; i < threadsOf(s); ++i) {
    const int k = i % w, b = i / w, right = (k + 1) % w;
    float acc = 0.0f;
    for (int turn = 0; turn < counts[0]; ++turn) acc = acc + in[(right + turn * w + b) % n];
    out[2 * i] = acc;
  }
}

// tile is a copy of acc taken before each round, so every read in round r sees round r - 1's
// values.
void tripCountThroughIntPointer(const Values& in, Values& out, Shape s, int) {
  const int w = s.block;
  eachBlock(s, [&](int base) {
    Values acc(in.begin() + base, in.begin() + base + w), tile(w);
    for (int r = 0; r < counts[4]; ++r) {
      tile = acc;
      for (int k = 0; k < w; ++k) acc[k] = acc[k] + tile[(k + r) % w] * 0.25f;
    }
    for (int k = 0; k < w; ++k) out[2 * (base + k)] = acc[k];
  });
}

// A NaN compares false both ways, so it counts as not positive and makes all false. any looks only
// at the block's last input. The second slot is all * 2 + any, so all true and any false gives 2.
void barrierVotes(const Values& in, Values& out, Shape s, int) {
  const int w = s.block;
  eachBlock(s, [&](int base) {
    int count = 0;
    bool all = true;
    for (int k = 0; k < w; ++k) count += in[base + k] > 0.0f, all = all && in[base + k] > -1.0f;
    const bool any = in[base + w - 1] > 0.5f;
    for (int k = 0; k < w; ++k)
      out[2 * (base + k)] = static_cast<float>(count),
                      out[2 * (base + k) + 1] = static_cast<float>(all * 2 + any);
  });
}

// Keyed by launcher name. The test asserts that every launcher has an entry here.
const std::map<std::string, Reference> kReferences = {
    {"swapLoop", swapLoop},
    {"scanPingPong", scanPingPong},
    {"waveEquation", waveEquation},
    {"swappedIndices", swappedIndices},
    {"innerLoopSomeThreads", innerLoopSomeThreads},
    {"tiledGuardedSum", tiledGuardedSum},
    {"newtonHorner", newtonHorner},
    {"doubleBufferedTiles", doubleBufferedTiles},
    {"calleeReadsThreadIdx", calleeReadsThreadIdx},
    {"recursionReadsThreadIdx", recursionReadsThreadIdx},
    {"calleeWritesGlobal", calleeWritesGlobal},
    {"guardedLoads", guardedLoads},
    {"guardedByParameter", guardedByParameter},
    {"bigPrivateArray", bigPrivateArray},
    {"bigPrivateAcrossBarrier", bigPrivateAcrossBarrier},
    {"bigParameter", bigParameter},
    {"minMaxTypes", minMaxTypes},
    {"writeThenReturn", writeThenReturn},
    {"coldAssertAndPrintf", coldAssertAndPrintf},
    {"convergenceFlag", convergenceFlag},
    {"strideLoopBarriers", strideLoopBarriers},
    {"tripCountThroughIntPointer", tripCountThroughIntPointer},
    {"barrierVotes", barrierVotes},
};

// ---- the child: one kernel at every shape ------------------------------------------------
const PortLauncher* launcherNamed(const std::string& name) {
  // Returns nullptr for a name no launcher has, which makes runPort exit with status 2.
  for (int c = 0; c < kPortLauncherCount; ++c)
    if (name == kPortLaunchers[c].name) return &kPortLaunchers[c];
  return nullptr;
}

// Writes, per shape: the path, then the two floats of every thread.
int runPort(const char* name, const char* file) {
  // Exit status 2 means an unknown kernel or an output file that cannot be opened, and 1 means the
  // file failed to close. The parent reports both as a nonzero exit status.
  const PortLauncher* port = launcherNamed(name);
  std::FILE* f = std::fopen(file, "wb");
  if (port == nullptr || f == nullptr) return 2;
  int* devCounts = nullptr;
  cudaMalloc(&devCounts, sizeof kPortCounts);
  cudaMemcpy(devCounts, kPortCounts, sizeof kPortCounts, cudaMemcpyHostToDevice);
  for (const Shape s : shapes()) {
    const Values in = inputs(threadsOf(s));
    float *devIn = nullptr, *devOut = nullptr;
    const size_t outBytes = 2 * threadsOf(s) * sizeof(float);
    cudaMalloc(&devIn, in.size() * sizeof(float));
    cudaMalloc(&devOut, outBytes);
    cudaMemcpy(devIn, in.data(), in.size() * sizeof(float), cudaMemcpyHostToDevice);
    // Filling with 0xff bytes makes elements no thread writes read back as untouched(), the same
    // value the references start from.
    cudaMemset(devOut, 0xff, outBytes);
    // The path is stored as a fixed 32-bit word so that each record's layout stays fixed for the
    // parent's reads.
    const uint32_t path = static_cast<uint32_t>(
        port->launch(dim3(s.grid), dim3(s.block), devIn, devCounts, devOut, boundOf(s)));
    Values out(2 * threadsOf(s));
    cudaMemcpy(out.data(), devOut, outBytes, cudaMemcpyDeviceToHost);
    std::fwrite(&path, sizeof path, 1, f);
    std::fwrite(out.data(), sizeof(float), out.size(), f);
    cudaFree(devIn);
    cudaFree(devOut);
  }
  cudaFree(devCounts);
  return std::fclose(f) == 0 ? 0 : 1;
}

// ---- the parent ---------------------------------------------------------------------------
struct ChildRun {
  // paths and outs hold one entry per complete record, in shapes() order. After a crash they can
  // hold fewer than the number of shapes.
  std::string failure;  // empty when the child finished
  std::vector<uint32_t> paths;
  std::vector<Values> outs;
};

std::string selfPath() {
  char buffer[4096];
  // readlink writes no terminator, so the returned length bounds the string. Failure returns an
  // empty path, and posix_spawn then fails.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, length) : std::string();
}

constexpr int kChildSeconds = 60;

ChildRun runChild(const std::string& name, const std::vector<std::string>& settings) {
  ChildRun run;
  // The file name joins the kernel name and the parent's pid, so each kernel's child in one parent
  // process writes to its own file.
  const std::string file =
      testing::TempDir() + "lanes_ports." + name + "." + std::to_string(getpid()) + ".bin";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Inherited copies of both settings are dropped before the requested ones are appended. The
    // child therefore sees each setting at most once, and only with the value this run asks for.
    if (entry.rfind("HOSTGPU_BARRIERS=", 0) != 0 && entry.rfind("VELMORA_ISA=", 0) != 0) env.push_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = selfPath(), flag = "--run-port", kernel = name, out = file;
  // posix_spawn takes non-const char*, so the arguments are passed as local copies.
  char* argv[] = {self.data(), flag.data(), kernel.data(), out.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    run.failure = "cannot start the child";
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
  // Polls every 20 ms without blocking. Past the deadline, the child is killed and reaped so it
  // leaves no zombie, and its file is removed.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.failure = "no result after " + std::to_string(kChildSeconds) + " s";
      std::remove(file.c_str());
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFSIGNALED(status)) run.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    run.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  // Output is read even after a crash or a nonzero exit, so the shapes finished before the failure
  // can still be compared.
  std::ifstream in(file, std::ios::binary);
  for (const Shape s : shapes()) {
    uint32_t path = 0;
    Values out(2 * threadsOf(s));
    if (!in.read(reinterpret_cast<char*>(&path), sizeof path) ||
        !in.read(reinterpret_cast<char*>(out.data()), out.size() * sizeof(float)))
      break;
    run.paths.push_back(path);
    run.outs.push_back(std::move(out));
  }
  std::remove(file.c_str());
  // "short output" is reported only when the child exited cleanly, so a signal or exit status is
  // not overwritten.
  if (run.failure.empty() && run.outs.size() != shapes().size()) run.failure = "short output";
  return run;
}

std::string where(Shape s) { return "block " + std::to_string(s.block) + ", grid " + std::to_string(s.grid); }

// One failure per comparison: the first element that differs, and in how many shapes.
void expectSameBits(const ChildRun& got, const std::vector<Values>& want, const std::string& what) {
  // Only the shapes the child completed are compared. For each of them, the scan stops at the
  // first differing element and counts that shape once. Element e is output e % 2 of thread e / 2.
  const std::vector<Shape> all = shapes();
  std::string first;
  int differing = 0;
  for (size_t c = 0; c < all.size() && c < got.outs.size(); ++c)
    for (size_t e = 0; e < want[c].size(); ++e)
      if (!sameBits(got.outs[c][e], want[c][e])) {
        if (differing++ == 0) {
          std::ostringstream text;
          text << where(all[c]) << ": thread " << e / 2 << " output " << e % 2 << " is " << got.outs[c][e]
               << " (0x" << std::hex << bitsOf(got.outs[c][e]) << "), want " << want[c][e] << " (0x"
               << bitsOf(want[c][e]) << ")";
          first = text.str();
        }
        break;
      }
  if (differing > 0)
    ADD_FAILURE() << what << ": " << differing << " of " << all.size() << " shapes differ; first " << first;
}

bool lanesBuild() {
#if defined(VELMORA_LANES_BUILD)
  return true;
#else
  return false;
#endif
}

class LanesPorts : public ::testing::TestWithParam<std::string> {};

// The fibers are held to the plain C++ reference. Each instruction set on the lanes is held to the
// fibers' own bits, not to the reference.
TEST_P(LanesPorts, FibersMatchTheReferenceAndLanesMatchTheFibersBitForBit) {
  const std::string name = GetParam();
  ASSERT_TRUE(kReferences.count(name)) << "no reference for " << name;
  std::vector<Values> want;
  for (const Shape s : shapes()) {
    Values out(2 * threadsOf(s), untouched());
    kReferences.at(name)(inputs(threadsOf(s)), out, s, boundOf(s));
    want.push_back(std::move(out));
  }
  const ChildRun fibers = runChild(name, {"HOSTGPU_BARRIERS=fibers"});
  ASSERT_EQ(fibers.failure, "") << "on the fibers";
  // With HOSTGPU_BARRIERS=fibers a launch may take the fibers or the plain loop, but never the
  // lanes.
  for (uint32_t path : fibers.paths) EXPECT_NE(path, static_cast<uint32_t>(hostgpu::Path::lanes));
  expectSameBits(fibers, want, "fibers against the reference");
  if (!lanesBuild()) return;
  for (const char* isa : {"portable", "avx2", "avx512"}) {
    const ChildRun lanes = runChild(name, {"HOSTGPU_BARRIERS=auto", std::string("VELMORA_ISA=") + isa});
    // The comparison runs before the failure assert, so a run that failed partway still reports
    // which of its finished shapes differ.
    expectSameBits(lanes, fibers.outs, std::string("lanes (") + isa + ") against the fibers");
    // A crash or a hang at one instruction set is reason enough; the others would repeat it.
    ASSERT_EQ(lanes.failure, "") << "on the lanes, VELMORA_ISA=" << isa;
  }
}

std::vector<std::string> portNames() {
  std::vector<std::string> names;
  names.reserve(kPortLauncherCount);
  for (int c = 0; c < kPortLauncherCount; ++c) names.push_back(kPortLaunchers[c].name);
  return names;
}

// Each test is named after its launcher, so every launcher name must be a valid test name.
INSTANTIATE_TEST_SUITE_P(Kernels, LanesPorts, ::testing::ValuesIn(portNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

int main(int argc, char** argv) {
  // Child mode needs exactly the flag, a kernel name and a file. It runs one kernel at every shape
  // and never starts the test framework.
  if (argc == 4 && std::strcmp(argv[1], "--run-port") == 0) {
    checkSettings();
    return runPort(argv[2], argv[3]);
  }
  checkSettings();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
