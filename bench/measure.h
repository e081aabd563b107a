// What the bench programs share: options, repeated timing, the rows the measuring programs
// hand to velmora-bench, the memory-traffic floor and a small JSON object writer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

// velmora-bench's own options.
struct Options {
  bool json = false;           // one JSON object on stdout, nothing else there
  bool quick = false;          // few repetitions: a smoke run, not a measurement
  bool sweep = false;          // every size of the cost curve, not only the programs' own sizes
  long long from = 0, to = 0;  // --sweep=FROM:TO keeps the sizes in [from, to]; 0, 0 keeps all
};

// Accepts --json, --quick, --sweep and --sweep=FROM:TO; anything else prints one line to
// stderr and exits with 2.
Options parseOptions(int argc, char** argv);
// The rule behind --sweep=FROM:TO: two whole numbers, 1 <= FROM <= TO. False otherwise.
bool parseSweepRange(const char* text, long long* from, long long* to);

// The measuring programs' options: --quick, --sweep, --sizes=N[,N...] (whole numbers >= 1)
// and --model=NAME.
struct ChildOptions {
  bool quick = false;
  bool sweep = false;  // shorter timing budgets per size
  std::vector<long long> sizes;
  std::string model;  // the peer's --model=nbody|swarm
};
ChildOptions parseChildOptions(int argc, char** argv);

struct Repetitions {
  int warmup;     // untimed calls first: page faults, caches, lazy module loading
  int minimum;    // timed calls at least
  int maximum;    // and at most
  double budget;  // seconds of timed calls to aim for between the two
};
Repetitions repetitionsFor(bool quick, bool sweep, double fullBudgetSeconds);

struct Timing {
  double median = 0;  // seconds per call: what a step is said to take
  double best = 0;    // the fastest call: what a floor is said to take
  int reps = 0;
};

double medianOf(std::vector<double> samples);

// Calls `step` warmup times, then times each call on the monotonic clock until the
// repetition rule is met.
template <class Step>
Timing timeRepeated(const Repetitions& r, Step&& step) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < r.warmup; ++i) step();
  std::vector<double> samples;
  double total = 0, best = 0;
  while (static_cast<int>(samples.size()) < r.maximum &&
         (static_cast<int>(samples.size()) < r.minimum || total < r.budget)) {
    const auto start = Clock::now();
    step();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = samples.empty() ? seconds : std::min(best, seconds);
    samples.push_back(seconds);
    total += seconds;
  }
  return {medianOf(samples), best, static_cast<int>(samples.size())};
}

using Call = std::function<void()>;

// The calls that stand for a step's floors: each limit may have several (one per
// instruction-set level), and its floor is the fastest of them.
struct FloorCalls {
  std::vector<Call> arithmetic, traffic;
};

struct Measured {
  Timing step;
  double arithmetic = NAN, traffic = NAN;  // seconds: the best call of each limit
};

// Times the step and every floor call in turn, round after round, so that a change in the
// machine's load falls on both: the step's median, each limit's best call (three calls of
// each floor a round). The rounds follow the repetition rule for the step's calls.
Measured timeWithFloors(const Repetitions& r, const FloorCalls& floors, const Call& step);

// The traffic floor: in-place passes reading and writing every byte of a working set of
// `bytes` bytes, spread over the workers, one per instruction-set level. Repeated on the
// same buffer, so a working set that fits in a cache is timed there.
std::vector<Call> trafficFloor(size_t bytes);

// One timed step at one size, as a measuring program reports it. Floors are in seconds;
// NAN where there is none.
struct Row {
  std::string kind;  // nbody-tiled, nbody-direct, host-step, swarm-kernel, ...
  std::string path;  // lanes, loop, fibers, gpu, pocl; empty for plain host loops
  long long n = 0;   // bodies or particles
  unsigned threads = 0;
  Timing timing;
  double work = 0;   // pair interactions or bytes per step
  std::string unit;  // "pairs" or "bytes"
  double arithmetic = NAN, traffic = NAN;
  std::string exact;  // "yes" or "no" when the step was held to its floor bit for bit
  double ulps = NAN;  // a peer's largest difference from our step, in units in the last place
  std::string note;   // a peer's device, or what its comparison allowed
  std::string error;  // the step could not run here
};

// One line, "row" then tab-separated key=value fields; texts must not hold tabs or line
// breaks (they are replaced by spaces).
std::string rowLine(const Row& row);
// The reverse; false when the line is not a row.
bool parseRowLine(const std::string& line, Row* row);

// Fields in insertion order; numbers that are not finite are written as null.
class JsonObject {
 public:
  JsonObject& number(const std::string& key, double value);
  JsonObject& integer(const std::string& key, long long value);
  JsonObject& text(const std::string& key, const std::string& value);
  JsonObject& boolean(const std::string& key, bool value);
  JsonObject& raw(const std::string& key, const std::string& json);  // already JSON
  JsonObject& object(const std::string& key, const JsonObject& value);
  JsonObject& array(const std::string& key, const std::vector<JsonObject>& values);
  std::string str() const;

 private:
  std::vector<std::string> fields_;
};

// False in a sanitizer build: its checks on every load and store weigh on the floors' loops
// and the steps differently, so a floor there is no limit.
bool floorsAreLimits();

// The name of the GPU runtime this build runs kernels on: "host" or "cuda".
const char* runtimeName();

// How the most recent kernel launch ran: on the host runtime "lanes", "loop" or "fibers"
// (see gpu_launch.h), on a GPU "gpu".
const char* lastKernelPath();
