// velmora-bench-swarm: the swarm's steps at the sizes velmora-bench asks for, each against
// its floors measured in the same process, one row per step and size on stdout.
#include <cuda_runtime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/swarm_floor.h"
#include "platform/workers.h"
#include "swarm/hoststep.h"
#include "swarm/model.h"
#include "swarm/velmoracuda.h"

namespace {

constexpr double kBytesPerParticle = 64;  // position and velocity read, and written back
constexpr float kDt = kSwarmDt;
constexpr float3 kAccel = kSwarmAccel;
constexpr float3 kAttractor = {0, 0, 0};

using Swarm = SwarmSeed;

struct PortableJob {
  float4* pos;
  float4* vel;
};

void portableChunk(void* context, size_t begin, size_t end) {
  auto* job = static_cast<PortableJob*>(context);
  stepParticlesPortable(job->pos, job->vel, begin, end, kDt, kAccel, kAttractor);
}

Row rowFor(const char* kind, size_t n) {
  Row row;
  row.kind = kind;
  row.n = static_cast<long long>(n);
  row.threads = workerCount();
  row.work = kBytesPerParticle * double(n);
  row.unit = "bytes";
  return row;
}

void emit(const Row& row) {
  std::printf("%s\n", rowLine(row).c_str());
  std::fflush(stdout);
}

void measureSize(const Swarm& seed, size_t n, const ChildOptions& options) {
  const Repetitions reps = repetitionsFor(options.quick, options.sweep, 2.0);
  // Each step is timed in turn with its floors (the working set's traffic, and the host
  // step's or the kernel's arithmetic), so the floors see the load the step sees.
  const std::vector<Call> traffic = trafficFloor(32 * n);
  const FloorCalls hostFloors{swarmArithmeticFloor(SwarmArithmetic::host, seed.pos.data(), seed.vel.data(), n,
                                                   kDt, kAccel, kAttractor),
                              traffic};
  const FloorCalls kernelFloors{swarmArithmeticFloor(SwarmArithmetic::kernel, seed.pos.data(),
                                                     seed.vel.data(), n, kDt, kAccel, kAttractor),
                                traffic};
  auto measure = [&](Row& row, const FloorCalls& floors, const Call& step) {
    const Measured m = timeWithFloors(reps, floors, step);
    row.timing = m.step;
    row.arithmetic = m.arithmetic;
    row.traffic = m.traffic;
  };
  Swarm work;
  auto fresh = [&] {
    work.pos.assign(seed.pos.begin(), seed.pos.begin() + static_cast<ptrdiff_t>(n));
    work.vel.assign(seed.vel.begin(), seed.vel.begin() + static_cast<ptrdiff_t>(n));
  };

  // The host step, checked against its floor on one step from the seed first.
  fresh();
  stepParticles(work.pos.data(), work.vel.data(), n, kDt, kAccel, kAttractor);
  const bool hostExact = swarmFloorMatches(SwarmArithmetic::host, seed.pos.data(), seed.vel.data(),
                                           work.pos.data(), work.vel.data(), n, kDt, kAccel, kAttractor);
  Row host = rowFor("host-step", n);
  measure(host, hostFloors,
          [&] { stepParticles(work.pos.data(), work.vel.data(), n, kDt, kAccel, kAttractor); });
  host.exact = hostExact ? "yes" : "no";
  emit(host);

  fresh();
  PortableJob job{work.pos.data(), work.vel.data()};
  Row portable = rowFor("host-step-portable", n);
  measure(portable, hostFloors, [&] { parallelFor(n, 16384, portableChunk, &job); });
  emit(portable);

  if (!options.sweep || n <= 1000000) {  // one thread, one particle at a time: slow at the top sizes
    fresh();
    Row reference = rowFor("host-step-1thread-reference", n);
    measure(reference, hostFloors, [&] {
      for (size_t i = 0; i < n; ++i) stepParticleReference(work.pos[i], work.vel[i], kDt, kAccel, kAttractor);
    });
    emit(reference);
  }

  Row kernel = rowFor("swarm-kernel", n);
  const size_t bytes = sizeof(float4) * n;
  float4 *pos = nullptr, *vel = nullptr;
  cudaError_t error = cudaMalloc(&pos, bytes);
  if (error == cudaSuccess) error = cudaMalloc(&vel, bytes);
  if (error == cudaSuccess) error = cudaMemcpy(pos, seed.pos.data(), bytes, cudaMemcpyHostToDevice);
  if (error == cudaSuccess) error = cudaMemcpy(vel, seed.vel.data(), bytes, cudaMemcpyHostToDevice);
  if (error == cudaSuccess)
    error = launchMoveParticlesWith(pos, vel, kDt, kAccel, static_cast<int>(n), kAttractor);
  if (error != cudaSuccess) {
    kernel.error = cudaGetErrorString(error);
  } else {
    fresh();
    cudaMemcpy(work.pos.data(), pos, bytes, cudaMemcpyDeviceToHost);
    cudaMemcpy(work.vel.data(), vel, bytes, cudaMemcpyDeviceToHost);
    // On a GPU the kernel's arithmetic is the device's own; the host runtime's must be ours.
    if (std::strcmp(runtimeName(), "host") == 0)
      kernel.exact = swarmFloorMatches(SwarmArithmetic::kernel, seed.pos.data(), seed.vel.data(),
                                       work.pos.data(), work.vel.data(), n, kDt, kAccel, kAttractor)
                         ? "yes"
                         : "no";
    cudaError_t status = cudaSuccess;
    measure(kernel, kernelFloors, [&] {
      const cudaError_t launched =
          launchMoveParticlesWith(pos, vel, kDt, kAccel, static_cast<int>(n), kAttractor);
      if (status == cudaSuccess) status = launched;
    });
    if (status != cudaSuccess) kernel.error = std::string("the launch failed: ") + cudaGetErrorString(status);
    kernel.path = lastKernelPath();
  }
  cudaFree(pos);
  cudaFree(vel);
  emit(kernel);
}

}  // namespace

int main(int argc, char** argv) {
  const ChildOptions options = parseChildOptions(argc, argv);
  const std::vector<long long> sizes =
      options.sizes.empty() ? std::vector<long long>{kParticles} : options.sizes;
  const Swarm seed = seedSwarmFor(static_cast<size_t>(*std::max_element(sizes.begin(), sizes.end())));
  for (const long long n : sizes) measureSize(seed, static_cast<size_t>(n), options);
  return 0;
}
