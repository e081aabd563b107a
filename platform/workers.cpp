#include "platform/workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/settings.h"

namespace {

struct Job {
  WorkFn fn = nullptr;
  void* context = nullptr;
  size_t count = 0;
  size_t chunk = 1;
  std::atomic<size_t> next{0};
};

// Never destroyed: detached workers may still be waiting on it while the process exits.
struct Pool {
  std::mutex mutex;                  // guards everything below but the job's counter
  std::condition_variable wake;      // workers wait here for a new generation
  std::condition_variable finished;  // the caller waits here for the workers
  Job* job = nullptr;
  unsigned long generation = 0;  // bumped for every job
  unsigned busy = 0;             // workers still inside the current job
};
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}
thread_local bool insideWorker = false;

void drain(Job& j) {
  for (;;) {
    size_t begin = j.next.fetch_add(j.chunk, std::memory_order_relaxed);
    if (begin >= j.count) return;
    j.fn(j.context, begin, std::min(begin + j.chunk, j.count));
  }
}

void workerMain() {
  insideWorker = true;
  Pool& p = pool();
  unsigned long seen = 0;
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    p.wake.wait(lock, [&] { return p.generation != seen; });
    seen = p.generation;
    Job* j = p.job;
    lock.unlock();
    drain(*j);
    lock.lock();
    if (--p.busy == 0) p.finished.notify_one();
  }
}

unsigned decideCount() {
  if (const unsigned n = threadCountSetting()) return n;
  return defaultWorkerCount();
}

unsigned affinityCpus() {
  // Large enough for any machine the kernel supports (CPU_SETSIZE is only 1024).
  const int kMaxCpus = 1 << 16;
  cpu_set_t* set = CPU_ALLOC(kMaxCpus);
  const size_t bytes = CPU_ALLOC_SIZE(kMaxCpus);
  unsigned n = 0;
  if (set && sched_getaffinity(0, bytes, set) == 0) n = static_cast<unsigned>(CPU_COUNT_S(bytes, set));
  CPU_FREE(set);
  return n ? n : std::max(1u, std::thread::hardware_concurrency());
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// ceil(quota / period) CPUs; 0 for no limit or a value that cannot be read.
unsigned quotaToCpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::min<long long>((quota + period - 1) / period, 1 << 30));
}

// v2: "max 100000" (no limit) or "150000 100000".
unsigned cpuMaxCpus(const std::string& dir) {
  std::istringstream in(firstLine(dir + "/cpu.max"));
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  return quotaToCpus(std::atoll(quota.c_str()), period);
}

// v1: -1 for no limit.
unsigned cfsCpus(const std::string& dir) {
  const std::string quota = firstLine(dir + "/cpu.cfs_quota_us"),
                    period = firstLine(dir + "/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) return 0;
  return quotaToCpus(std::atoll(quota.c_str()), std::atoll(period.c_str()));
}

// The tightest limit from `path` up to the root of one hierarchy.
unsigned tightestOnPath(const std::string& mount, std::string path, unsigned (*limitIn)(const std::string&)) {
  unsigned tightest = 0;
  for (;;) {
    const unsigned n = limitIn(mount + path);
    if (n && (tightest == 0 || n < tightest)) tightest = n;
    if (path.empty() || path == "/") return tightest;
    path.erase(path.rfind('/'));
  }
}

void startThreads() {
  // Workers live for the whole process; they block on `wake` when idle and are never
  // joined, so exit() from any thread does not wait for them.
  static std::once_flag once;
  std::call_once(once, [] {
    for (unsigned i = 1; i < workerCount(); ++i) std::thread(workerMain).detach();
  });
}

}  // namespace

unsigned defaultWorkerCount() {
  std::ifstream in("/proc/self/cgroup");
  std::stringstream self;
  self << in.rdbuf();
  const unsigned cpus = affinityCpus(), quota = cgroupQuotaCpus("/sys/fs/cgroup", self.str());
  return std::max(1u, quota ? std::min(cpus, quota) : cpus);
}

unsigned cgroupQuotaCpus(const std::string& cgroupRoot, const std::string& selfCgroup) {
  // Lines of /proc/self/cgroup: "ID:CONTROLLERS:PATH"; v2's is "0::PATH".
  std::istringstream lines(selfCgroup);
  unsigned tightest = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1),
                      path = line.substr(second + 1);
    unsigned n = 0;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      n = tightestOnPath(cgroupRoot, path, cpuMaxCpus);
    } else {
      std::istringstream names(controllers);
      for (std::string name; std::getline(names, name, ',');)
        if (name == "cpu") n = tightestOnPath(cgroupRoot + "/cpu", path, cfsCpus);
    }
    if (n && (tightest == 0 || n < tightest)) tightest = n;
  }
  return tightest;
}

unsigned workerCount() {
  static const unsigned count = decideCount();
  return count;
}

void parallelFor(size_t count, size_t chunk, WorkFn fn, void* context) {
  if (count == 0) return;
  chunk = std::max<size_t>(chunk, 1);
  if (insideWorker || workerCount() == 1 || count <= chunk) {
    fn(context, 0, count);
    return;
  }
  startThreads();
  static std::mutex callers;  // one job at a time
  std::lock_guard<std::mutex> one(callers);
  Job j;
  j.fn = fn;
  j.context = context;
  j.count = count;
  j.chunk = chunk;
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.job = &j;
    p.busy = workerCount() - 1;
    ++p.generation;
  }
  p.wake.notify_all();
  insideWorker = true;
  drain(j);
  insideWorker = false;
  std::unique_lock<std::mutex> lock(p.mutex);
  p.finished.wait(lock, [&] { return p.busy == 0; });
  p.job = nullptr;
}
