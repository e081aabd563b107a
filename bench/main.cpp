// velmora-bench: every step the programs run, at their own sizes or over the cost curve
// (--sweep), each against its floors measured in the same run, and the kernels once more on
// an OpenCL peer. The measuring is done by child programs, one per process setting
// (threads, lanes or fibers) and because the two device modules cannot share a process
// (both define moveparticlesOnDevice and KDAT); this program collects their rows, works out
// the ratios and checks, and prints a table or one JSON object.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "nbody/model.h"
#include "platform/isa.h"
#include "platform/workers.h"
#include "swarm/model.h"

namespace {

constexpr double kKernelGoal = 1.3;    // n-body kernels: largest time over their floors
constexpr double kHostStepGoal = 1.3;  // host step: largest time over its arithmetic floor
constexpr double kPeerGoal = 3.0;      // tiled n-body: least speed of the lanes over the peer
// The loop and fibers, and one thread, take seconds a step beyond this: the sweep stops there.
constexpr int kSlowLargest = 16384;
// The peer's results against ours: each operation is rounded once (correctly rounded
// division and square root, no contraction) in the same order, so they must be equal.
constexpr double kPeerUlps = 0;

struct Sizes {
  std::vector<long long> bodies, particles;
};

Sizes sizesFor(const Options& options) {
  Sizes sizes;
  if (options.sweep) {
    for (long long n = 1024; n <= 65536; n *= 2) sizes.bodies.push_back(n);
    sizes.particles = {10000, 30000, 100000, 300000, 1000000, 3000000, 10000000};
    if (options.from != 0) {
      auto outside = [&](long long n) { return n < options.from || n > options.to; };
      sizes.bodies.erase(std::remove_if(sizes.bodies.begin(), sizes.bodies.end(), outside),
                         sizes.bodies.end());
      sizes.particles.erase(std::remove_if(sizes.particles.begin(), sizes.particles.end(), outside),
                            sizes.particles.end());
    }
  } else if (options.quick) {
    sizes = {{1024}, {10000}};
  } else {
    sizes = {{kBodies}, {kParticles}};
  }
  return sizes;
}

std::string siblingProgram(const char* name) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + name;
}

std::string sizeList(const std::vector<long long>& sizes) {
  std::string list;
  for (const long long n : sizes) list += (list.empty() ? "" : ",") + std::to_string(n);
  return list;
}

// One run of a measuring program; its rows, or why there are none.
struct Child {
  std::string label;  // what the run stands for in messages
  std::string error;
  std::vector<Row> rows;
};

Child runChild(const std::string& label, const std::string& environment, const char* program,
               const std::string& arguments, const Options& options, const std::vector<long long>& sizes) {
  Child child{label, "", {}};
  if (sizes.empty()) return child;
  std::string command =
      environment + " '" + siblingProgram(program) + "' " + arguments + " --sizes=" + sizeList(sizes);
  if (options.quick) command += " --quick";
  if (options.sweep) command += " --sweep";
  if (!options.json) {
    std::fprintf(stderr, "velmora-bench: measuring %s ...\n", label.c_str());
  }
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    child.error = std::string("cannot start ") + program + ": " + std::strerror(errno);
    return child;
  }
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    Row row;
    if (parseRowLine(output.substr(at, end - at), &row)) child.rows.push_back(row);
    at = end + 1;
  }
  if (status != 0) {
    const std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                            : WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "failed (wait status " + std::to_string(status) + ")";
    child.error = std::string(program) + " " + how;
  }
  return child;
}

double floorOf(const Row& r) { return std::fmax(r.arithmetic, r.traffic); }
bool timed(const Row& r) { return r.error.empty() && r.timing.median > 0; }
double floorRatio(const Row& r) { return timed(r) ? r.timing.median / floorOf(r) : NAN; }
const char* boundOf(const Row& r) {
  if (std::isnan(r.arithmetic)) return "traffic";
  if (std::isnan(r.traffic)) return "arithmetic";
  return r.arithmetic >= r.traffic ? "arithmetic" : "traffic";
}

const Row* find(const std::vector<Row>& rows, const std::string& kind, long long n, unsigned threads,
                const std::string& path) {
  for (const Row& r : rows)
    if (r.kind == kind && r.n == n && r.threads == threads && r.path == path) return &r;
  return nullptr;
}

const Row* find(const std::vector<Row>& rows, const std::string& kind, long long n) {
  for (const Row& r : rows)
    if (r.kind == kind && r.n == n) return &r;
  return nullptr;
}

// The peer's row takes the floors of our kernel at the same size (`ours`, as it runs when
// nothing is forced): the same arithmetic, so the same limits.
void giveFloors(std::vector<Row>& peer, const std::vector<Row>& ours) {
  for (Row& p : peer) {
    if (const Row* o = find(ours, p.kind, p.n)) {
      p.arithmetic = o->arithmetic;
      p.traffic = o->traffic;
    }
  }
}

std::string cpuName() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0 || line.rfind("Model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return "unknown";
}

const char* isaName() {
  switch (hostIsa()) {
    case Isa::avx512:
      return "avx512";
    case Isa::avx2:
      return "avx2";
    case Isa::portable:
      break;
  }
  return "portable";
}

double perSecond(const Row& r) { return timed(r) ? r.work / r.timing.median : NAN; }

JsonObject rowJson(const Row& r, const Row* ours) {
  JsonObject o;
  o.text("kind", r.kind);
  if (!r.path.empty()) o.text("path", r.path);
  o.integer(r.unit == "pairs" ? "bodies" : "particles", r.n).integer("threads", r.threads);
  if (!r.error.empty()) return o.text("error", r.error);
  o.number("median_ms", r.timing.median * 1e3)
      .number("best_ms", r.timing.best * 1e3)
      .integer("reps", r.timing.reps);
  o.number(r.unit == "pairs" ? "pairs_per_s" : "bytes_per_s", perSecond(r));
  o.number("arithmetic_floor_ms", r.arithmetic * 1e3).number("traffic_floor_ms", r.traffic * 1e3);
  o.number("floor_ms", floorOf(r) * 1e3).number("floor_ratio", floorRatio(r)).text("bound", boundOf(r));
  if (!r.exact.empty()) o.boolean("bits_equal_floor", r.exact == "yes");
  if (r.path == "pocl") {
    o.number("max_ulps", r.ulps).text("peer", r.note);
    if (ours != nullptr && timed(*ours)) o.number("lanes_speedup", r.timing.median / ours->timing.median);
  }
  return o;
}

void printRow(const Row& r, const Row* ours) {
  const std::string label = r.kind + (r.path.empty() ? "" : " [" + r.path + "]");
  if (!r.error.empty()) {
    std::printf("  %-34s %9lld %3u  unavailable: %s\n", label.c_str(), r.n, r.threads, r.error.c_str());
    return;
  }
  const double rate = perSecond(r) / 1e9;  // GB/s or Gpair/s
  std::printf("  %-34s %9lld %3u %10.3f %5d %8.2f %9.3f %9.3f %6.2fx %-10s %s", label.c_str(), r.n, r.threads,
              r.timing.median * 1e3, r.timing.reps, rate, r.arithmetic * 1e3, r.traffic * 1e3, floorRatio(r),
              boundOf(r), r.exact.empty() ? "-" : r.exact.c_str());
  if (r.path == "pocl") {
    std::printf("  max %g ulp (bound %g)", r.ulps, kPeerUlps);
    if (ours != nullptr && timed(*ours))
      std::printf("; lanes speed over it %.2fx", r.timing.median / ours->timing.median);
  }
  std::printf("\n");
}

void printHeader(const char* title, const char* rate) {
  std::printf("\n%s\n  %-34s %9s %3s %10s %5s %8s %9s %9s %7s %-10s %s\n", title, "kind [path]", "n", "thr",
              "median ms", "reps", rate, "arith ms", "traffic ms", "/floor", "bound", "bits = floor");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const Sizes sizes = sizesFor(options);
  if (sizes.bodies.empty() && sizes.particles.empty()) {
    std::fprintf(
        stderr,
        "%s: --sweep range %lld:%lld holds none of the sizes (bodies 1024-65536, particles 10000-10000000)\n",
        argv[0], options.from, options.to);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const bool cuda = std::strcmp(runtimeName(), "cuda") == 0;
  // Other processes on the machine skew the threaded figures; the load says how much.
  double load = NAN;
  getloadavg(&load, 1);
  if (!options.json)
    std::printf("velmora-bench: runtime %s, %u threads, ISA %s, %s, load average %.2f at start%s\n",
                runtimeName(), workerCount(), isaName(), cpuName().c_str(), load,
                options.quick ? "; quick run (few repetitions: figures are not measurements)" : "");

  std::vector<long long> slowBodies;
  for (const long long n : sizes.bodies)
    if (n <= kSlowLargest) slowBodies.push_back(n);
  std::vector<Child> children;
  children.push_back(runChild("the swarm steps", "", "velmora-bench-swarm", "", options, sizes.particles));
  children.push_back(runChild("the swarm steps on one thread", "VELMORA_THREADS=1", "velmora-bench-swarm", "",
                              options, sizes.particles));
  children.push_back(runChild("the n-body kernels", "", "velmora-bench-nbody", "", options, sizes.bodies));
  children.push_back(runChild("the n-body kernels on one thread", "VELMORA_THREADS=1", "velmora-bench-nbody",
                              "", options, slowBodies));
  if (!cuda)
    children.push_back(runChild("the n-body kernels on the loop and fibers", "HOSTGPU_BARRIERS=fibers",
                                "velmora-bench-nbody", "", options, slowBodies));
  Child peerBodies = runChild("the n-body kernel on the OpenCL peer", "", "velmora-bench-peer",
                              "--model=nbody", options, sizes.bodies);
  Child peerSwarm = runChild("the swarm kernel on the OpenCL peer", "", "velmora-bench-peer", "--model=swarm",
                             options, sizes.particles);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Our kernels as they run when nothing forces a path or a thread count.
  std::vector<Row> own = children[0].rows;
  own.insert(own.end(), children[2].rows.begin(), children[2].rows.end());
  std::vector<Row> rows;
  std::vector<std::string> failures;
  for (const Child& c : children) {
    rows.insert(rows.end(), c.rows.begin(), c.rows.end());
    if (!c.error.empty()) failures.push_back("measuring " + c.label + ": " + c.error);
  }
  std::vector<Row> peer;
  std::string peerError;
  // The peer may fail in any way (no device, a crash inside the OpenCL stack): a size it
  // gave no row for gets one carrying the failure, so every peer row is there, timed or not.
  for (const Child* c : {&peerBodies, &peerSwarm}) {
    const bool bodies = c == &peerBodies;
    for (const long long n : bodies ? sizes.bodies : sizes.particles) {
      const std::string kind = bodies ? "nbody-tiled" : "swarm-kernel";
      const Row* got = find(c->rows, kind, n, workerCount(), "pocl");
      if (got != nullptr) {
        peer.push_back(*got);
        continue;
      }
      Row missing;
      missing.kind = kind;
      missing.path = "pocl";
      missing.n = n;
      missing.threads = workerCount();
      missing.unit = bodies ? "pairs" : "bytes";
      missing.error = c->error.empty() ? "velmora-bench-peer gave no row for this size" : c->error;
      peer.push_back(missing);
    }
    if (!c->error.empty()) peerError = c->error;
  }
  giveFloors(peer, own);

  // The bench's own checks: a step faster than its floor means the floor is wrong, and a
  // kernel that does not give its floor's bits is not doing the arithmetic the floor times.
  for (const std::vector<Row>* list : {&rows, &peer}) {
    for (const Row& r : *list) {
      const std::string where = r.kind + (r.path.empty() ? "" : " [" + r.path + "]") + " at " +
                                std::to_string(r.n) + " on " + std::to_string(r.threads) + " threads";
      if (floorsAreLimits() && timed(r) && floorRatio(r) < 1)
        failures.push_back(where + " beats its floor (" + std::to_string(floorRatio(r)) +
                           "x): the floor is wrong");
      if (r.exact == "no") failures.push_back(where + " does not give its floor's bits");
      // With the real CUDA runtime a machine without a usable GPU cannot run the kernels:
      // their rows say why, and only the host steps must run.
      const bool mayBeUnavailable =
          std::strcmp(runtimeName(), "cuda") == 0 && r.kind.rfind("host-step", 0) != 0;
      if (list == &rows && !r.error.empty() && !mayBeUnavailable)
        failures.push_back(where + " did not run: " + r.error);
      if (r.path == "pocl" && r.ulps > kPeerUlps)
        failures.push_back(where + " differs from our kernel by " + std::to_string(r.ulps) + " ulp");
    }
  }

  auto ours = [&](const Row& p) { return find(own, p.kind, p.n); };

  if (options.json) {
    std::vector<JsonObject> rowObjects, peerObjects;
    for (const Row& r : rows) rowObjects.push_back(rowJson(r, nullptr));
    for (const Row& p : peer) peerObjects.push_back(rowJson(p, ours(p)));
    std::vector<JsonObject> failureObjects;
    JsonObject out;
    out.text("runtime", runtimeName()).text("cpu", cpuName()).text("isa", isaName());
    out.integer("threads", workerCount()).boolean("quick", options.quick).boolean("sweep", options.sweep);
    out.boolean("floors_checked", floorsAreLimits());
    out.number("load_average_at_start", load);
    out.number("goal_kernel_floor_ratio", kKernelGoal)
        .number("goal_host_step_arithmetic_ratio", kHostStepGoal);
    out.number("goal_lanes_speedup_over_peer", kPeerGoal).number("peer_ulp_bound", kPeerUlps);
    out.array("rows", rowObjects).array("peer", peerObjects);
    if (!peerError.empty()) out.text("peer_error", peerError);
    std::string failureList = "[";
    for (size_t i = 0; i < failures.size(); ++i) {
      JsonObject f;
      f.text("what", failures[i]);
      failureList += (i ? "," : "") + f.str();
    }
    out.raw("failures", failureList + "]");
    out.number("elapsed_s", elapsed);
    std::printf("%s\n", out.str().c_str());
    return failures.empty() ? 0 : 1;
  }

  std::printf(
      "\nFloors: arithmetic = the step's own arithmetic, vectorised, on all the threads, on data in cache;\n"
      "traffic = the step's bytes read and written once at the bandwidth measured for its working set.\n"
      "A floor is the larger of the two (its fastest repetition); a step is its median.\n");
  printHeader("swarm (64 bytes per particle per step)", "GB/s");
  for (const Row& r : rows)
    if (r.unit == "bytes") printRow(r, nullptr);
  printHeader("n-body (pair interactions per step: bodies squared)", "Gpair/s");
  for (const Row& r : rows)
    if (r.unit == "pairs") printRow(r, nullptr);
  printHeader("OpenCL peer: the same kernels in OpenCL C (its floors are our kernels')", "rate");
  if (peer.empty()) std::printf("  unavailable: %s\n", peerError.empty() ? "no rows" : peerError.c_str());
  for (const Row& p : peer) printRow(p, ours(p));
  for (const Row& p : peer)
    if (!p.note.empty() && p.error.empty()) {
      std::printf("  peer device: %s\n", p.note.c_str());
      break;
    }

  if (!options.sweep && !options.quick) {
    std::printf("\ngoals at the programs' sizes:\n");
    auto goal = [](const char* what, double value, bool met, const char* rule) {
      std::printf("  %-44s %6.2fx  %s: %s\n", what, value, rule,
                  std::isnan(value) ? "not measured"
                  : met             ? "met"
                                    : "MISSED");
    };
    for (const char* kind : {"nbody-tiled", "nbody-direct"}) {
      const Row* r = find(own, kind, kBodies);
      const double ratio = r ? floorRatio(*r) : NAN;
      goal((std::string(kind) + " / its floor").c_str(), ratio, ratio <= kKernelGoal, "goal <= 1.3x");
    }
    const Row* host = find(own, "host-step", kParticles);
    const double hostRatio = host && timed(*host) ? host->timing.median / host->arithmetic : NAN;
    goal("host-step / its arithmetic floor", hostRatio, hostRatio <= kHostStepGoal, "goal <= 1.3x");
    const Row* tiled = find(own, "nbody-tiled", kBodies);
    const Row* pocl = find(peer, "nbody-tiled", kBodies);
    const double speedup =
        tiled && pocl && timed(*tiled) && timed(*pocl) ? pocl->timing.median / tiled->timing.median : NAN;
    goal("nbody-tiled: lanes speed over the peer", speedup, speedup >= kPeerGoal, "goal >= 3x");
  }
  if (!floorsAreLimits())
    std::printf(
        "\nfloors not held to: in a sanitizer build the checks on loads and stores weigh on floors and "
        "steps unevenly\n");
  std::printf("\nchecks: %s\n",
              failures.empty() ? "no step beats its floor; every kernel gives its floor's bits" : "FAILED");
  for (const std::string& f : failures) std::printf("  FAILED: %s\n", f.c_str());
  std::printf("whole run: %.1f s\n", elapsed);
  return failures.empty() ? 0 : 1;
}
