/*
 * Builds the swarm step's arithmetic floors and checks them against the real steps. Each public
 * call picks one of two per-particle loops, host precision or kernel precision, and wraps it in
 * Range. isaCopies turns that into one WorkFn per instruction-set copy, and parallelFor spreads it
 * over workers in shares sized by shareOf. For checking, stepWith splits float4 arrays into
 * per-axis Lanes, runs a full Job and joins the results back. For timing, a windowed Job rereads a
 * cache-sized prefix and writes thread-local buffers.
 */
#include "bench/swarm_floor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/isa_copies.h"
#include "common/random.h"
#include "swarm/model.h"

namespace {

// Particles per pass of a timed floor: 256 positions and velocities read and 256 written,
// 8 KiB, inside any first-level data cache this code meets.
constexpr size_t kWindow = 256;

// x and y of positions and velocities, one array each: the arithmetic vectorises without
// the shuffles an array of float4 costs, which are the layout's cost, not the step's.
struct Lanes {
  float *px, *py, *vx, *vy;
};

struct Job {
  Lanes in, out;
  size_t n;
  float dt;
  float3 accel, attractor;
  bool windowed;  // timed: every pass reads the first particles and writes a per-thread window
};

// Each worker thread has its own output lanes (x, y, vx, vy), so windowed passes never write the
// same lines as another thread.
thread_local float windowOut[4][kWindow];

// The walls at +-1, both outcomes formed and one selected, in the steps' order.
inline void walls(float& px, float& py, float& vx, float& vy) {
  const bool right = px > 1.0f;
  px = right ? 1.0f : px;
  vx = right ? -vx : vx;
  const bool top = py > 1.0f;
  py = top ? 1.0f : py;
  vy = top ? -vy : vy;
  // The left test sees px after the right clamp, and a clamped 1.0 fails it, so at most one x wall
  // and one y wall fire per call. Example: px = 1.5, vx = 0.2 ends with px = 1, vx = -0.2.
  const bool left = px < -1.0f;
  px = left ? -1.0f : px;
  vx = left ? -vx : vx;
  const bool bottom = py < -1.0f;
  py = bottom ? -1.0f : py;
  vy = bottom ? -vy : vy;
}

struct HostArithmetic {
  [[gnu::always_inline]] static inline void run(const Job& job, const Lanes& in, const Lanes& out,
                                                size_t begin, size_t count) {
    const float* __restrict ipx = in.px + begin;
    const float* __restrict ipy = in.py + begin;
    const float* __restrict ivx = in.vx + begin;
    const float* __restrict ivy = in.vy + begin;
    float* __restrict opx = out.px + begin;
    float* __restrict opy = out.py + begin;
    float* __restrict ovx = out.vx + begin;
    float* __restrict ovy = out.vy + begin;
    // The constants are widened to double, so each product and sum is formed in double and rounded
    // to float only at an assignment or cast; these rounding points are what must match bit for
    // bit.
    const double pull = kSwarmPull, dt = job.dt, ax = job.accel.x, ay = job.accel.y;
    const double cx = job.attractor.x, cy = job.attractor.y;
    for (size_t i = 0; i < count; ++i) {
      float px = ipx[i], py = ipy[i], vx = ivx[i], vy = ivy[i];
      const double dy = cy - py, dx = cx - px;
      // The squared distance is summed in double and rounded to float, then square-rooted in
      // double and rounded again; changing either rounding changes the bits.
      const float d =
          static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(dx * dx + dy * dy))));
      // A particle exactly on the attractor has d == 0 and gets no pull, instead of the NaN from
      // 0/0.
      const float fx = d != 0 ? static_cast<float>((dx * pull) / d) : 0.0f;
      const float fy = d != 0 ? static_cast<float>((pull * dy) / d) : 0.0f;
      vx = static_cast<float>(vx + (ax + fx) * dt);
      vy = static_cast<float>(vy + (ay + fy) * dt);
      px = static_cast<float>(px + vx * dt);
      py = static_cast<float>(py + vy * dt);
      walls(px, py, vx, vy);
      opx[i] = px;
      opy[i] = py;
      ovx[i] = vx;
      ovy[i] = vy;
    }
  }
};

struct KernelArithmetic {
  [[gnu::always_inline]] static inline void run(const Job& job, const Lanes& in, const Lanes& out,
                                                size_t begin, size_t count) {
    const float* __restrict ipx = in.px + begin;
    const float* __restrict ipy = in.py + begin;
    const float* __restrict ivx = in.vx + begin;
    const float* __restrict ivy = in.vy + begin;
    float* __restrict opx = out.px + begin;
    float* __restrict opy = out.py + begin;
    float* __restrict ovx = out.vx + begin;
    float* __restrict ovy = out.vy + begin;
    const float pull = kSwarmPull, dt = job.dt, ax = job.accel.x, ay = job.accel.y;
    const float cx = job.attractor.x, cy = job.attractor.y;
    for (size_t i = 0; i < count; ++i) {
      float px = ipx[i], py = ipy[i], vx = ivx[i], vy = ivy[i];
      const float dx = cx - px, dy = cy - py;
      // On the attractor the sum is 0 and sqrt gives 0. Then 1/0 is infinity and 1/infinity is 0,
      // so dist is 0 and the guards below pick 0.
      const float dist = 1.0f / (1.0f / std::sqrt(dy * dy + dx * dx));
      const float inv = 1.0f / dist;
      const float fx = dist != 0.0f ? (dx * pull) * inv : 0.0f;
      const float fy = dist != 0.0f ? (dy * pull) * inv : 0.0f;
      // Everything here is in float, and the operand order is part of what is matched; reordering
      // can change the rounding.
      vx = vx + dt * (ax + fx);
      vy = vy + dt * (ay + fy);
      px = px + dt * vx;
      py = py + dt * vy;
      walls(px, py, vx, vy);
      opx[i] = px;
      opy[i] = py;
      ovx[i] = vx;
      ovy[i] = vy;
    }
  }
};

template <class Arithmetic>
struct Range {
  [[gnu::always_inline]] static inline void run(void* context, size_t begin, size_t end) {
    const Job& job = *static_cast<const Job*>(context);
    if (!job.windowed) {
      Arithmetic::run(job, job.in, job.out, begin, end - begin);
      return;
    }
    // In windowed mode each pass restarts at index 0 of job.in, which holds only min(kWindow, n)
    // particles, and writes this thread's windowOut. Example: a share of 1000 with a window of 256
    // runs passes of 256, 256, 256 and 232.
    const Lanes out{windowOut[0], windowOut[1], windowOut[2], windowOut[3]};
    const size_t window = std::min(kWindow, job.n);
    for (size_t at = begin; at < end; at += window)
      Arithmetic::run(job, job.in, out, 0, std::min(window, end - at));
  }
};

// A floor is the fastest of the copies this process may run: the step may use a narrower
// level than VELMORA_ISA allows (the host step runs its AVX2 loop on AVX-512 CPUs).
std::vector<WorkFn> loopsFor(SwarmArithmetic what) {
  // Returns one WorkFn per copy that isaCopies gives for the chosen arithmetic.
  return what == SwarmArithmetic::host ? isaCopies<Range<HostArithmetic>>()
                                       : isaCopies<Range<KernelArithmetic>>();
}

// A few shares per worker, none shorter than a window.
size_t shareOf(size_t n) {
  // Example with 8 workers: there are 32 shares. n = 1,000,000 gives shares of 31,250; n = 1,000
  // gives 32, which is raised to 256.
  const size_t shares = 4 * size_t(workerCount());
  return std::max(kWindow, (n + shares - 1) / shares);
}

// x and y of n particles, split into one array each.
struct Split {
  std::vector<float> px, py, vx, vy;
  explicit Split(size_t n) : px(n), py(n), vx(n), vy(n) {}
  // Keeps only x and y; stepWith restores z and w from its inputs.
  Split(const float4* pos, const float4* vel, size_t n) : Split(n) {
    for (size_t i = 0; i < n; ++i) {
      px[i] = pos[i].x;
      py[i] = pos[i].y;
      vx[i] = vel[i].x;
      vy[i] = vel[i].y;
    }
  }
  Lanes lanes() { return {px.data(), py.data(), vx.data(), vy.data()}; }
};

void stepWith(WorkFn fn, const float4* pos, const float4* vel, float4* outPos, float4* outVel, size_t n,
              float dt, float3 accel, float3 attractor) {
  Split in(pos, vel, n), out(n);
  Job job{in.lanes(), out.lanes(), n, dt, accel, attractor, false};
  parallelFor(n, shareOf(n), fn, &job);
  for (size_t i = 0; i < n; ++i) {
    // x and y come from the step; z and w pass through unchanged from pos and vel.
    outPos[i] = float4{out.px[i], out.py[i], pos[i].z, pos[i].w};
    outVel[i] = float4{out.vx[i], out.vy[i], vel[i].z, vel[i].w};
  }
}

}  // namespace

bool swarmFloorMatches(SwarmArithmetic what, const float4* pos, const float4* vel, const float4* stepPos,
                       const float4* stepVel, size_t n, float dt, float3 accel, float3 attractor) {
  std::vector<float4> outPos(n), outVel(n);
  // Every copy runs on the same inputs and fully overwrites outPos and outVel; the first copy that
  // differs ends the check.
  for (WorkFn fn : loopsFor(what)) {
    stepWith(fn, pos, vel, outPos.data(), outVel.data(), n, dt, accel, attractor);
    // memcmp compares bits, so +0 against -0 counts as a mismatch.
    if (std::memcmp(outPos.data(), stepPos, sizeof(float4) * n) != 0 ||
        std::memcmp(outVel.data(), stepVel, sizeof(float4) * n) != 0)
      return false;
  }
  return true;
}

std::vector<Call> swarmArithmeticFloor(SwarmArithmetic what, const float4* pos, const float4* vel, size_t n,
                                       float dt, float3 accel, float3 attractor) {
  // Only the first min(kWindow, n) particles are kept, since windowed passes reread that prefix.
  auto window = std::make_shared<Split>(pos, vel, std::min(kWindow, n));
  // out is left empty because the windowed path writes to windowOut instead.
  auto job = std::make_shared<Job>(Job{window->lanes(), {}, n, dt, accel, attractor, true});
  std::vector<Call> calls;
  for (WorkFn fn : loopsFor(what))
    calls.emplace_back([window, job, n, fn] { parallelFor(n, shareOf(n), fn, job.get()); });
  return calls;
}

void swarmFloorStep(SwarmArithmetic what, const float4* pos, const float4* vel, float4* outPos,
                    float4* outVel, size_t n, float dt, float3 accel, float3 attractor) {
  // Runs only the last copy that loopsFor returns.
  stepWith(loopsFor(what).back(), pos, vel, outPos, outVel, n, dt, accel, attractor);
}

SwarmSeed seedSwarmFor(size_t count) {
  // Sizes below kParticles are raised to it, so a smaller request still seeds the same first
  // kParticles particles.
  count = std::max<size_t>(count, kParticles);
  SwarmSeed seed{std::vector<float4>(count, float4{0, 0, 0, 0}),
                 std::vector<float4>(count, float4{0, 0, 0, 0})};
  std::vector<float> tints(count);
  // Advances the generator by kParticles draws before seeding; removing this shifts every seeded
  // value.
  for (int i = 0; i < kParticles; ++i) crt::rand();
  seedSwarm(seed.pos.data(), seed.vel.data(), tints.data(), static_cast<int>(count));
  return seed;
}
