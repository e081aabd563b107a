// Driver of the kernel comparison programs. Modes:
//   run --out FILE [--quick]  every kernel over every case on this build's runtime; writes
//                             positions and velocities after each step to one archive
//   compare --reference FILE  recomputes the cases here and compares with the archive
//   selfcheck                 the kernels against independent host references, and the
//                             comparison against itself (it must be able to fail)
//   info                      driver, runtime and devices (cuda build)
//   time                      kernel timings (cuda build)
//   time-interop, gl-info     the OpenGL interop cycle, the GL context (cuda build with OpenGL)
//   press TITLE KEY           a key to a window (cuda build with OpenGL)
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/bits.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/settings.h"
#include "tests/gpu/archive.h"
#include "tests/gpu/check.h"

namespace {

constexpr int kGuard = 256;  // elements each side; wider than any block of ours
// Each of the four words of a guard element holds this pattern. Guards are checked bit for bit, so
// any write of another value outside the n elements shows up.
constexpr uint32_t kGuardWord = 0xDEADBEEF;

float4 guardElement() {
  float4 g;
  const uint32_t words[4] = {kGuardWord, kGuardWord, kGuardWord, kGuardWord};
  std::memcpy(&g, words, sizeof g);
  return g;
}

// Flushes stdout first so the PASS and FAIL lines already printed come out before the message. It
// exits with status 2, as usage() does.
[[noreturn]] void die(const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "velmora-check: %s\n", why.c_str());
  std::exit(2);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer, so longer results are cut to 511 characters; this bounds every
// report and failure message.
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  // clang-tidy 14 misreads va_start on this target; args is initialised just above.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

}  // namespace

// Allocates each array with kGuard extra elements on both sides, and pos and vel point kGuard
// elements in. A kernel reaching up to kGuard elements past either end therefore stays inside the
// allocation, where the write is caught. Any CUDA failure ends the program through die().
DeviceState::DeviceState(const Case& c) : n(c.n()) {
  const size_t total = static_cast<size_t>(n) + 2 * kGuard;
  // The staging copy starts as all guards, so only the middle n elements carry the case.
  std::vector<float4> staging(total, guardElement());
  // A failure here is the first CUDA call of most modes: say which and why.
  const auto check = [&](cudaError_t e, const char* call) {
    if (e != cudaSuccess) die(format("%s for %d elements: %s", call, n, cudaGetErrorString(e)));
  };
  check(cudaMalloc(&posBase, total * sizeof(float4)), "cudaMalloc");
  check(cudaMalloc(&velBase, total * sizeof(float4)), "cudaMalloc");
  std::copy(c.pos.begin(), c.pos.end(), staging.begin() + kGuard);
  check(cudaMemcpy(posBase, staging.data(), total * sizeof(float4), cudaMemcpyHostToDevice), "cudaMemcpy");
  // Refilled before the velocities go in, so the velocity staging holds guards wherever the case
  // puts no velocity.
  std::fill(staging.begin(), staging.end(), guardElement());
  std::copy(c.vel.begin(), c.vel.end(), staging.begin() + kGuard);
  check(cudaMemcpy(velBase, staging.data(), total * sizeof(float4), cudaMemcpyHostToDevice), "cudaMemcpy");
  pos = posBase + kGuard;
  vel = velBase + kGuard;
}

// Frees the base pointers, not pos and vel, which point into the middle of each allocation.
DeviceState::~DeviceState() {
  cudaFree(posBase);
  cudaFree(velBase);
}

// Copies only the n case elements of each array, skipping the guards. p and v are resized to n
// first so the copy has room.
void DeviceState::download(std::vector<float4>& p, std::vector<float4>& v) const {
  p.resize(n);
  v.resize(n);
  for (const auto& [to, from] : {std::pair{p.data(), pos}, std::pair{v.data(), vel}})
    if (cudaError_t e = cudaMemcpy(to, from, n * sizeof(float4), cudaMemcpyDeviceToHost); e != cudaSuccess)
      die(format("cudaMemcpy of %d results to the host: %s", n, cudaGetErrorString(e)));
}

// Downloads each whole allocation, guards included, and returns at the first guard element that
// differs. Positions are checked before velocities, and low addresses before high.
std::string DeviceState::guardDamage() const {
  const size_t total = static_cast<size_t>(n) + 2 * kGuard;
  std::vector<float4> all(total);
  const float4 g = guardElement();
  std::string damage;
  for (int array = 0; array < 2; ++array) {
    if (cudaError_t e = cudaMemcpy(all.data(), array == 0 ? posBase : velBase, total * sizeof(float4),
                                   cudaMemcpyDeviceToHost);
        e != cudaSuccess)
      return format("cudaMemcpy of the guard elements: %s", cudaGetErrorString(e));
    for (size_t k = 0; k < total; ++k) {
      // Jumps over the n case elements. With n = 0, k stays at kGuard and nothing is skipped.
      if (k == kGuard) k = kGuard + static_cast<size_t>(n);
      if (k >= total) break;
      if (!sameBits(all[k], g)) {
        // The index is relative to the first case element: -1 is the guard just before it, n the
        // one just after.
        const long index = static_cast<long>(k) - kGuard;
        damage =
            format("%s element %ld (n = %d) overwritten", array == 0 ? "position" : "velocity", index, n);
        return damage;
      }
    }
  }
  return damage;
}

namespace {

// Units in the last place of a float of magnitude x, as a double.
double ulpOf(double x) {
  // frexp writes x = m * 2^e with m in [0.5, 1), so a float in [2^(e-1), 2^e) has spacing
  // 2^(e-24); for 1.0, e = 1 and the ulp is 2^-23. e is held at -125 or above, so values below the
  // smallest normal float get the fixed subnormal spacing 2^-149.
  int e;
  std::frexp(x, &e);
  return std::ldexp(1.0, std::max(e, -125) - 24);
}

// Accumulates the differences between a candidate run and a reference run of one case.
class Comparison {
 public:
  // The allowed outlier count truncates share * n: a share of 0.001 allows 4 outliers on 4096
  // elements and none on 500. A missing bound function leaves that bound at 0.
  Comparison(const Tolerance& t, const Case& c)
      : tol_(t),
        allowedOutliers_(static_cast<long>(t.outlierShare * c.n())),
        outlierVel_(t.outlierVel ? t.outlierVel(c) : 0),
        outlierPos_(t.outlierPos ? t.outlierPos(c) : 0) {}

  // Only the first failure is kept, so summary() reports the earliest problem.
  void fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
  }

  void step(int s, const std::vector<float4>& pos, const std::vector<float4>& vel,
            const std::vector<float4>& refPos, const std::vector<float4>& refVel) {
    // Once a comparison has failed, later steps are not compared.
    if (!failure_.empty()) return;
    long outliers = 0;
    for (size_t i = 0; i < pos.size(); ++i) {
      const float a[4] = {pos[i].x, pos[i].y, vel[i].x, vel[i].y};
      const float b[4] = {refPos[i].x, refPos[i].y, refVel[i].x, refVel[i].y};
      // The kernels must carry z and w through unchanged. Any bit difference there, NaN payloads
      // included, fails at once, before x and y are judged.
      if (!sameBits(pos[i].z, refPos[i].z) || !sameBits(pos[i].w, refPos[i].w) ||
          !sameBits(vel[i].z, refVel[i].z) || !sameBits(vel[i].w, refVel[i].w))
        return fail(format("step %d element %zu: z or w differ", s + 1, i));
      double worst = 0;
      for (int k = 0; k < 4; ++k) {
        const bool fa = std::isfinite(a[k]), fb = std::isfinite(b[k]);
        if (!fa || !fb) {
          // Both non-finite alike is agreement; anything else is a failure.
          const bool alike =
              (std::isnan(a[k]) && std::isnan(b[k])) || (std::isinf(a[k]) && sameBits(a[k], b[k]));
          if (!alike)
            return fail(format("step %d element %zu: %s %s is %g here, %g in the reference", s + 1, i,
                               k < 2 ? "position" : "velocity", k % 2 ? "y" : "x", a[k], b[k]));
          continue;
        }
        // Worked example with a posFloor of 1e-3: a = 1e-6 and b = 2e-6 give a scale of 1e-3,
        // whose ulp is 2^-33 (about 1.16e-10). The error is then about 8600 ulp, instead of about
        // 4.4 million measured against 2e-6 alone.
        const double floor = k < 2 ? tol_.posFloor : tol_.velFloor;
        const double scale = std::max({std::fabs(double(a[k])), std::fabs(double(b[k])), floor});
        const double err = std::fabs(double(a[k]) - double(b[k])) / ulpOf(scale);
        worst = std::max(worst, err);
      }
      // Only elements within bulkUlp feed maxUlp_, so outliers never raise the reported maximum.
      if (worst <= tol_.bulkUlp) {
        maxUlp_ = std::max(maxUlp_, worst);
        continue;
      }
      // An element past bulkUlp can still pass as an outlier. The tolerance must allow outliers at
      // all, and the element's largest absolute x or y difference must lie within the case's
      // velocity and position bounds.
      const double dv =
          std::max(std::fabs(double(vel[i].x) - refVel[i].x), std::fabs(double(vel[i].y) - refVel[i].y));
      const double dp =
          std::max(std::fabs(double(pos[i].x) - refPos[i].x), std::fabs(double(pos[i].y) - refPos[i].y));
      if (allowedOutliers_ == 0 || dv > outlierVel_ || dp > outlierPos_)
        return fail(
            format("step %d element %zu: %.3g ulp (|dpos| %.3g, |dvel| %.3g) over the bound of %.3g ulp",
                   s + 1, i, worst, dp, dv, tol_.bulkUlp));
      ++outliers;
      maxOutlierVel_ = std::max(maxOutlierVel_, dv);
      maxOutlierPos_ = std::max(maxOutlierPos_, dp);
    }
    // The outlier count is checked after all elements of the step, so each step gets the full
    // allowance.
    if (outliers > allowedOutliers_)
      return fail(format("step %d: %ld elements past %.3g ulp, at most %ld allowed", s + 1, outliers,
                         tol_.bulkUlp, allowedOutliers_));
    maxOutliers_ = std::max(maxOutliers_, outliers);
  }

  bool passed() const { return failure_.empty(); }
  double maxUlp() const { return maxUlp_; }

  // A failure replaces the summary. Otherwise it gives the largest in-bound error and, when any
  // step had outliers, the most outliers in one step with their largest differences.
  std::string summary() const {
    if (!failure_.empty()) return failure_;
    std::string s = format("max %.3g ulp", maxUlp_);
    if (maxOutliers_ > 0)
      s += format("; %ld outliers (at most %ld allowed), |dvel| <= %.3g, |dpos| <= %.3g", maxOutliers_,
                  allowedOutliers_, maxOutlierVel_, maxOutlierPos_);
    return s;
  }

 private:
  Tolerance tol_;
  long allowedOutliers_;
  double outlierVel_, outlierPos_;
  double maxUlp_ = 0, maxOutlierVel_ = 0, maxOutlierPos_ = 0;
  long maxOutliers_ = 0;
  std::string failure_;
};

using StepSink =
    std::function<void(int step, const std::vector<float4>& pos, const std::vector<float4>& vel)>;

// Runs one kernel over one case on this build's runtime. Empty result: no launch error and
// the guards are untouched; else what went wrong.
std::string runCase(const Kernel& kernel, const Case& c, const StepSink& sink) {
  // Each call gets a fresh DeviceState, so every kernel and case starts from the case's own state
  // on the device.
  DeviceState state(c);
  std::vector<float4> pos, vel;
  for (int s = 0; s < c.steps(); ++s) {
    // The launch waits for the device, so the download right after it sees this step's results. A
    // failing step returns before the guards are checked.
    const cudaError_t error = kernel.launch(state.pos, state.vel, c.dt, c.accel, c.n(), c.attractors[s]);
    if (error != cudaSuccess) return format("step %d: %s", s + 1, cudaGetErrorString(error));
    state.download(pos, vel);
    sink(s, pos, vel);
  }
  // The guards are checked only once, after the last step.
  return state.guardDamage();
}

// The case's state stepped by a host function.
void runHost(HostStepFn step, const Case& c, const StepSink& sink) {
  // Steps copies, so the case keeps its start state.
  std::vector<float4> pos = c.pos, vel = c.vel;
  for (int s = 0; s < c.steps(); ++s) {
    step(pos, vel, c.dt, c.accel, c.attractors[s]);
    sink(s, pos, vel);
  }
}

// This is the record key in the archive. run and compare build it the same way, so records match
// by module, kernel and case name.
std::string resultName(const Module& m, const Kernel& k, const Case& c) {
  return std::string(m.name) + "." + k.name + "." + c.name;
}

struct Report {
  int failures = 0;
  // Flushes after each line so the report so far is out before a later die() or a crash.
  void line(bool pass, const std::string& what) {
    std::printf("%s  %s\n", pass ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!pass) ++failures;
  }
};

std::string label(const Module& m, const Kernel& k, const Case& c) {
  return format("%s/%s %s (n=%d, %d steps)", m.name, k.name, c.name.c_str(), c.n(), c.steps());
}

// The header is written in field()'s key-space-value form, and compare reads module, arithmetic
// and runtime back from it.
std::string archiveHeader(const Module& m) {
  return format("module %s\narithmetic %s\nruntime %s\n", m.name, arithmeticName(builtArithmetic()),
                runtimeDescription().c_str());
}

int runMode(const Module& m, const std::string& path, bool quick) {
  Report report;
  ArchiveWriter writer(path, archiveHeader(m));
  // Cases are the outer loop and kernels the inner one. Each record is begun before its run, and
  // writer.step appends each step's positions and velocities as the run downloads them.
  for (const Case& c : m.cases(quick)) {
    for (const Kernel& k : m.kernels) {
      writer.begin(resultName(m, k, c), c);
      const std::string problem = runCase(
          k, c, [&](int, const std::vector<float4>& p, const std::vector<float4>& v) { writer.step(p, v); });
      report.line(problem.empty(),
                  "run " + label(m, k, c) + ": " + (problem.empty() ? "guards untouched" : problem));
    }
  }
  return report.failures ? 1 : 0;
}

// The device arithmetic an archive's results were made with.
Arithmetic archiveArithmetic(const ArchiveReader& archive) {
  // Any other value, an absent one included, is read as kSeparate.
  return archive.field("arithmetic") == arithmeticName(kFused) ? kFused : kSeparate;
}

// Compares one kernel and case of the archive with this build's own run of it.
Comparison compareWithArchive(const Module& m, const Kernel& k, const Case& c, ArchiveReader& archive) {
  // The tolerance follows the arithmetic the archive was made with, not this build's.
  Comparison cmp(k.device[archiveArithmetic(archive)].vsHost, c);
  const std::string name = resultName(m, k, c);
  if (const std::string problem = archive.open(name, c); !problem.empty()) {
    cmp.fail(problem);
    return cmp;
  }
  std::vector<float4> refPos, refVel;
  // The archived step is passed as the compared state and this build's as the reference, so "here"
  // in failure messages names the archived value.
  const std::string problem =
      runCase(k, c, [&](int s, const std::vector<float4>& p, const std::vector<float4>& v) {
        // Once the archive runs out, every remaining step records a failure; only the first is
        // kept.
        if (!archive.step(refPos, refVel))
          cmp.fail(format("result archive ends before step %d", s + 1));
        else
          cmp.step(s, refPos, refVel, p, v);
      });
  if (!problem.empty()) cmp.fail("this build's run: " + problem);
  return cmp;
}

int compareMode(const Module& m, const std::string& path) {
  Report report;
  ArchiveReader archive(path);
  // A missing or malformed archive, or one from the other module, fails the whole mode at once
  // with a single FAIL line.
  if (!archive.problem().empty() || archive.field("module") != m.name) {
    report.line(false, archive.problem().empty() ? path + " holds the results of module '" +
                                                       archive.field("module") + "', not " + m.name
                                                 : archive.problem());
    return 1;
  }
  std::printf("reference: %s, device arithmetic %s\n", archive.field("runtime").c_str(),
              archive.field("arithmetic").c_str());
  // Always uses the full cases. An archive written with --quick holds other n and step counts,
  // which open() reports record by record.
  for (const Case& c : m.cases(false))
    for (const Kernel& k : m.kernels) {
      const Comparison cmp = compareWithArchive(m, k, c, archive);
      report.line(cmp.passed(), label(m, k, c) + " vs this runtime: " + cmp.summary());
    }
  return report.failures ? 1 : 0;
}

// A run compared with a host-side stepping of the same case.
Comparison compareWithHost(const Kernel& k, const Case& c, HostStepFn step, const Tolerance& tol) {
  // The host run goes first and keeps every step's state, because the device run's sink needs the
  // matching step.
  std::vector<std::vector<float4>> hostPos, hostVel;
  runHost(step, c, [&](int, const std::vector<float4>& p, const std::vector<float4>& v) {
    hostPos.push_back(p);
    hostVel.push_back(v);
  });
  Comparison cmp(tol, c);
  const std::string problem =
      runCase(k, c, [&](int s, const std::vector<float4>& p, const std::vector<float4>& v) {
        cmp.step(s, p, v, hostPos[s], hostVel[s]);
      });
  if (!problem.empty()) cmp.fail(problem);
  return cmp;
}

// An archive of one kernel over one case, as `run` writes it.
void writeArchive(const std::string& path, const Module& m, const Kernel& k, const Case& c) {
  ArchiveWriter writer(path, archiveHeader(m));
  writer.begin(resultName(m, k, c), c);
  runCase(k, c, [&](int, const std::vector<float4>& p, const std::vector<float4>& v) { writer.step(p, v); });
}

// Overwrites one float of an archive: element n/2 of the record's last step's positions,
// component x.
void corrupt(const std::string& path, const Case& c, long dataOffset, float value) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) die("cannot open " + path);
  // Each step stores n positions, then n velocities: 2n float4 of 16 bytes each. For n = 100 and 3
  // steps, element 50's x in the last step lies at dataOffset + 2 * 3200 + 50 * 16 = dataOffset +
  // 7200.
  const long stepBytes = 2L * c.n() * static_cast<long>(sizeof(float4));
  const long index = c.n() / 2;
  std::fseek(f, dataOffset + (c.steps() - 1) * stepBytes + index * static_cast<long>(sizeof(float4)),
             SEEK_SET);
  std::fwrite(&value, sizeof value, 1, f);
  std::fclose(f);
}

int selfcheckMode(const Module& m) {
  Report report;
  std::vector<Case> cases = m.cases(false);
  // Needs at least two cases. The kernels are checked against the reference on every case except
  // the first.
  std::vector<Case> small(cases.begin() + 1, cases.end());  // all but the program's seeded state

  for (const Kernel& k : m.kernels)
    for (const Case& c : small) {
      const Comparison cmp = compareWithHost(k, c, m.reference, m.vsReference);
      report.line(cmp.passed(), label(m, k, c) + " vs host reference: " + cmp.summary());
    }

  // The GPU's rounding in either arithmetic must stay inside the bound compare uses for
  // it, on every case.
  for (int a = 0; a < kArithmetics; ++a)
    for (const Kernel& k : m.kernels)
      for (const Case& c : cases) {
        // k.device[a].vsHost is the tolerance compare applies to archives of arithmetic a. Running
        // the rounding model through it on every case, the seeded one included, checks that this
        // bound holds for the model.
        const DeviceModel& model = k.device[a];
        const Comparison cmp = compareWithHost(k, c, model.gpuRounding, model.vsHost);
        report.line(cmp.passed(), label(m, k, c) + " with the GPU's rounding (" +
                                      arithmeticName(static_cast<Arithmetic>(a)) +
                                      "), within the compare bound: " + cmp.summary());
      }

  // The comparison itself, through an archive: a run against itself, then with one value
  // made NaN, then with one value moved far.
  char dirTemplate[] = "/tmp/velmora-selfcheck-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so dirTemplate then holds the new directory's name.
  if (!mkdtemp(dirTemplate)) die("cannot make a temporary directory");
  const std::string dir = dirTemplate;
  const Kernel& k = m.kernels.front();
  const Case& c = small.front();
  const std::string path = dir + "/results.bin";
  // Uses the first kernel and the first hand-made case.
  writeArchive(path, m, k, c);
  {
    ArchiveReader archive(path);
    Comparison same = compareWithArchive(m, k, c, archive);
    // Two runs of the same kernel on the same case must agree bit for bit, so this passes only
    // with a maximum error of exactly 0.
    report.line(same.passed() && same.maxUlp() == 0, "comparison of a run with itself: " + same.summary());
  }
  const struct {
    const char* what;
    float value;
  } faults[] = {{"one NaN", std::nanf("")}, {"one value moved by 0.5", 0.0f}};
  for (const auto& fault : faults) {
    long offset;
    float value = fault.value;
    {
      ArchiveReader archive(path);
      offset = archive.dataOffset(resultName(m, k, c));
      // For the moved-value fault, the written value is the stored last-step x of element n/2 plus
      // 0.5. It is read back through the archive, so it matches the float that corrupt()
      // overwrites.
      if (!std::isnan(value)) {
        // The stored value plus 0.5: far outside any bound, yet finite and in range.
        std::vector<float4> p, v;
        archive.open(resultName(m, k, c), c);
        for (int s = 0; s < c.steps(); ++s) archive.step(p, v);
        value = p[c.n() / 2].x + 0.5f;
      }
    }
    corrupt(path, c, offset, value);
    ArchiveReader archive(path);
    const Comparison cmp = compareWithArchive(m, k, c, archive);
    // A failing comparison is the expected outcome here, so the line passes when cmp fails.
    report.line(!cmp.passed(),
                format("comparison fails a result archive with %s: ", fault.what) + cmp.summary());
    writeArchive(path, m, k, c);  // restored for the next fault
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
  return report.failures ? 1 : 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: velmora-check-<module> run --out FILE [--quick]\n"
               "       velmora-check-<module> compare --reference FILE\n"
               "       velmora-check-<module> selfcheck | info | time | time-interop | gl-info\n"
               "       velmora-check-<module> press TITLE KEY\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  checkSettings();
  if (argc < 2) usage();
  const std::string mode = argv[1];
  // press takes two positional arguments, so it is handled before the option loop, which would
  // reject them.
  if (mode == "press") {
    if (argc != 4) usage();
    return pressKey(argv[2], argv[3]);
  }
  std::string path;
  bool quick = false;
  for (int a = 2; a < argc; ++a) {
    const std::string arg = argv[a];
    // --out and --reference set the same path, and the later one wins. A flag with no value after
    // it falls through to usage().
    if ((arg == "--out" || arg == "--reference") && a + 1 < argc)
      path = argv[++a];
    else if (arg == "--quick")
      quick = true;
    else
      usage();
  }
  const Module& m = checkedModule();
  // Modes other than run and compare accept no options. compare also rejects --quick, and run or
  // compare without a path ends in usage().
  const bool plain = path.empty() && !quick;
  if (mode == "run" && !path.empty()) return runMode(m, path, quick);
  if (mode == "compare" && !path.empty() && !quick) return compareMode(m, path);
  if (mode == "selfcheck" && plain) return selfcheckMode(m);
  if (mode == "info" && plain) return describeDevices();
  if (mode == "time" && plain) return timeKernels(m, m.cases(false));
  if (mode == "time-interop" && plain) return timeInterop(m, m.cases(false));
  if (mode == "gl-info" && plain) return describeGL();
  usage();
}

void markZW(Case& c) {
  for (int i = 0; i < c.n(); ++i) {
    // Putting i + 1 in the low bits gives every element a different, non-zero payload. A kernel
    // that swaps or rebuilds velocity w is then caught by the bitwise check.
    const uint32_t nanBits = 0x7FC00000u | static_cast<uint32_t>(i + 1);
    float nan;
    std::memcpy(&nan, &nanBits, sizeof nan);
    // Positions get distinct finite z and w: for i = 2, z = 1.25 and w = -3.
    c.pos[i].z = 0.5f * static_cast<float>(i) + 0.25f;
    c.pos[i].w = -1.0f - static_cast<float>(i);
    c.vel[i].z = 1e-3f * static_cast<float>(i + 1);
    c.vel[i].w = nan;
  }
}

float rsqrtLikeDevice(float x) {
  // Zero, infinities, NaN and negative inputs return the host's own result, unmoved.
  if (!(x > 0) || std::isinf(x)) return 1.0f / std::sqrt(x);  // 0, infinity, NaN, negative
  // Computed in double and rounded to float once.
  const float exact = static_cast<float>(1.0 / std::sqrt(static_cast<double>(x)));
  uint32_t bits;
  std::memcpy(&bits, &exact, sizeof bits);
  uint32_t key;
  std::memcpy(&key, &x, sizeof key);
  // The top three bits of x's bits times a fixed constant, 0 to 7, are taken mod 5 less 2, giving
  // an offset of -2 to 2. Adding that to a positive float's bit pattern moves it by that many
  // units in the last place. The same x always gets the same offset.
  bits += static_cast<uint32_t>(static_cast<int>((key * 2654435761u) >> 29) % 5 - 2);
  float moved;
  std::memcpy(&moved, &bits, sizeof moved);
  return moved;
}

float rcpLikeDevice(float x) {
  const float exact = 1.0f / x;
  // Only finite, normal results of finite, non-zero x are moved; the rest come back as the plain
  // 1.0f / x.
  if (!std::isfinite(x) || x == 0 || !std::isnormal(exact)) return exact;
  uint32_t bits;
  std::memcpy(&bits, &exact, sizeof bits);
  uint32_t key;
  std::memcpy(&key, &x, sizeof key);
  // Three top bits, taken mod 3 less 1, give -1, 0 or 1. On the sign-magnitude bit pattern this
  // moves the magnitude by one unit either way, for negative results too.
  bits += static_cast<uint32_t>(static_cast<int>((key * 2246822519u) >> 29) % 3 - 1);
  float moved;
  std::memcpy(&moved, &bits, sizeof moved);
  return moved;
}

// Every value except kFused, kArithmetics included, is named separate.
const char* arithmeticName(Arithmetic a) { return a == kFused ? "fused" : "separate"; }

// VELMORA_DEVICE_ARITHMETIC comes from the build and must name an Arithmetic value.
Arithmetic builtArithmetic() { return VELMORA_DEVICE_ARITHMETIC; }
