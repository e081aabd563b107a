// velmora-bench-peer: the swarm kernel or the tiled n-body kernel on the OpenCL peer at the
// sizes velmora-bench asks for, from the same seeds as our kernels, each step's result held
// to ours (our kernels' floors, which give their bits) in units in the last place.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bench/nbody_floor.h"
#include "bench/nbody_seed.h"
#include "bench/peer.h"
#include "bench/swarm_floor.h"
#include "nbody/model.h"
#include "platform/workers.h"
#include "swarm/model.h"

namespace {

// Distance between two floats in representable steps; both are finite.
double ulpsBetween(float a, float b) {
  // Maps a float's bits onto an integer line whose order matches the floats' order. A negative
  // float has its sign bit set, so its bits are below zero, and it becomes INT32_MIN - bits. For
  // -0.0f the bits are INT32_MIN, which maps to 0, the same as +0.0f. The smallest negative
  // denormal, INT32_MIN + 1, maps to -1, so each adjacent float lies one step away.
  auto ordered = [](float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits < 0 ? int64_t(INT32_MIN) - bits : int64_t(bits);
  };
  // Taken in 64 bits because two mapped values of opposite sign can lie nearly 2^32 apart, which
  // would overflow a 32-bit difference.
  const int64_t d = ordered(a) - ordered(b);
  return double(d < 0 ? -d : d);
}

// Only x and y of each float4 are compared. b is indexed by a's size, so both vectors must hold
// the same number of elements.
double largestUlps(const std::vector<float4>& a, const std::vector<float4>& b) {
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max({worst, ulpsBetween(a[i].x, b[i].x), ulpsBetween(a[i].y, b[i].y)});
  return worst;
}

// Prepares the peer from the seed and runs one step. It holds that step's positions and velocities
// to ours, then times further steps. Swarm work is 64 bytes a particle: pos and vel, 16 bytes
// each, read and written once.
Row peerRow(PeerModel model, const std::vector<float4>& pos, const std::vector<float4>& vel,
            const std::vector<float4>& ourPos, const std::vector<float4>& ourVel, const std::string& device,
            const ChildOptions& options) {
  const size_t n = pos.size();
  Row row;
  row.kind = model == PeerModel::swarm ? "swarm-kernel" : "nbody-tiled";
  row.path = "pocl";
  row.n = static_cast<long long>(n);
  row.threads = workerCount();
  row.work = model == PeerModel::swarm ? 64.0 * double(n) : double(n) * double(n);
  row.unit = model == PeerModel::swarm ? "bytes" : "pairs";
  row.note = device;
  std::string error;
  // On failure this returns null with the reason in error. Everything below is then skipped, and
  // the row reports that reason.
  PeerStep* step = peerPrepare(model, pos.data(), vel.data(), n, &error);
  if (step != nullptr) {
    // This first step must come before the timing, because every timed call advances the device's
    // state further from the seed that ours was stepped from.
    error = peerRun(step);
    std::vector<float4> gotPos(n), gotVel(n);
    if (error.empty()) error = peerRead(step, gotPos.data(), gotVel.data());
    // ulps stays NAN unless both the step and the read succeeded.
    if (error.empty()) row.ulps = std::max(largestUlps(gotPos, ourPos), largestUlps(gotVel, ourVel));
    // Only the first failing timed call's message is kept. The timing is still recorded when a
    // later call fails.
    if (error.empty())
      row.timing = timeRepeated(repetitionsFor(options.quick, options.sweep, 2.0), [&] {
        const std::string failed = peerRun(step);
        if (error.empty()) error = failed;
      });
  }
  // Called on every path: peerRelease returns at once on null.
  peerRelease(step);
  row.error = error;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const ChildOptions options = parseChildOptions(argc, argv);
  // Without a known model the program prints one line to stderr and exits with 2, before any
  // device is opened.
  if (options.model != "nbody" && options.model != "swarm") {
    std::fprintf(stderr, "%s: --model=nbody or --model=swarm, not '%s'\n", argv[0], options.model.c_str());
    return 2;
  }
  const bool swarm = options.model == "swarm";
  std::vector<long long> sizes = options.sizes;
  // With no --sizes, the program's own size for the chosen model is used.
  if (sizes.empty()) sizes.push_back(swarm ? kParticles : kBodies);
  std::string error;
  // Opened once for the whole process. An empty result means no usable device, and error then
  // holds the reason given on every row.
  const std::string device = peerOpen(&error);
  SwarmSeed swarmSeed;
  // Seeded once at the largest size. Each size takes the first n particles, so smaller sizes start
  // from a prefix of the same swarm.
  if (swarm && device.size())
    swarmSeed = seedSwarmFor(static_cast<size_t>(*std::max_element(sizes.begin(), sizes.end())));
  for (const long long size : sizes) {
    const size_t n = static_cast<size_t>(size);
    Row row;
    // No device: each size still gets a row naming its kind, size and unit, carrying only the
    // error and no timing.
    if (device.empty()) {
      row.kind = swarm ? "swarm-kernel" : "nbody-tiled";
      row.path = "pocl";
      row.n = size;
      row.threads = workerCount();
      row.unit = swarm ? "bytes" : "pairs";
      row.error = error;
    } else if (swarm) {
      const std::vector<float4> pos(swarmSeed.pos.begin(), swarmSeed.pos.begin() + static_cast<ptrdiff_t>(n));
      const std::vector<float4> vel(swarmSeed.vel.begin(), swarmSeed.vel.begin() + static_cast<ptrdiff_t>(n));
      std::vector<float4> ourPos(pos), ourVel(vel);
      // Our result: one floor step with the kernel's own arithmetic, which gives our kernel's
      // bits, written into copies of the seed.
      swarmFloorStep(SwarmArithmetic::kernel, pos.data(), vel.data(), ourPos.data(), ourVel.data(), n,
                     kSwarmDt, kSwarmAccel, float3{0, 0, 0});
      row = peerRow(PeerModel::swarm, pos, vel, ourPos, ourVel, device, options);
    } else {
      const SeededBodies seed = seedScaledDisks(static_cast<int>(n));
      SeededBodies ours = seed;
      // The seed positions are passed as start, matching the peer, which copies pos into start
      // before each step.
      stepBodiesFloorTiled(seed.pos.data(), seed.vel.data(), seed.pos.data(), ours.pos.data(),
                           ours.vel.data(), static_cast<int>(n), kBodyDt, kBodyAccel, float3{0, 0, 0});
      row = peerRow(PeerModel::nbodyTiled, seed.pos, seed.vel, ours.pos, ours.vel, device, options);
    }
    // One row per size, flushed at once so velmora-bench reads each row as soon as it is written.
    std::printf("%s\n", rowLine(row).c_str());
    std::fflush(stdout);
  }
  return 0;
}
