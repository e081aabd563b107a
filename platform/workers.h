// A fixed pool of worker threads, one per core this process may use, shared by everything in the process that
// splits work across cores (the host swarm step, the host GPU runtime's blocks).
//
// parallelFor hands out [0, count) in chunks of `chunk` items; the calling thread works
// too and the call returns when every chunk is done. A parallelFor issued from inside a
// worker runs inline on that worker. Work items must not depend on which thread runs them.
#pragma once

#include <cstddef>
#include <string>

using WorkFn = void (*)(void* context, size_t begin, size_t end);

void parallelFor(size_t count, size_t chunk, WorkFn fn, void* context);

// Number of threads parallelFor uses, the caller included: VELMORA_THREADS, or else
// defaultWorkerCount() as it was at the first call.
unsigned workerCount();

// The CPUs this process may run on (its affinity mask), held to its cgroup's CPU quota where
// one is set; at least 1.
unsigned defaultWorkerCount();

// The quota's CPUs, rounded up (1.5 CPUs' worth of time runs two threads), 0 when no quota
// is set anywhere on the way to the root: `cgroupRoot` is where the hierarchy is mounted
// (/sys/fs/cgroup) and `selfCgroup` the text of /proc/self/cgroup. Reads cgroup v2's cpu.max
// and v1's cpu.cfs_quota_us/cpu.cfs_period_us; the tightest limit on the path counts.
unsigned cgroupQuotaCpus(const std::string& cgroupRoot, const std::string& selfCgroup);
