#include "bench/nbody_floor.h"

#include <cmath>

#include "bench/isa_copies.h"
#include "nbody/model.h"

namespace {

constexpr int kLanes = 16;  // bodies per group: whole vectors at every width

struct Job {
  const float4 *pos, *vel, *start;
  float4 *outPos, *outVel;
  int n;
  float dt;
  float3 accel, attractor;
};

// The kernels' tail, per body: the pull toward the attractor, then the move.
inline void integrate(const Job& job, int i, float ax, float ay) {
  float4 p = job.pos[i];
  const float tx = job.attractor.x - p.x;
  const float ty = job.attractor.y - p.y;
  const float dist = 1.0f / (1.0f / std::sqrt(ty * ty + tx * tx));
  float fx = 0, fy = 0;
  if (dist != 0.0f) {
    const float u = 1.0f / dist;
    fx = (tx * kBodyPull) * u;
    fy = (ty * kBodyPull) * u;
  }
  float4 v = job.vel[i];
  v.x = v.x + job.dt * (ax + (job.accel.x + fx));
  v.y = v.y + job.dt * (ay + (job.accel.y + fy));
  p.x = p.x + job.dt * v.x;
  p.y = p.y + job.dt * v.y;
  job.outPos[i] = p;
  job.outVel[i] = v;
}

// Groups [first, end) of kLanes bodies: every pair term of the group's bodies, body by
// body in increasing j, the lanes side by side. `term` is the kernel's own pair term.
template <class Term>
[[gnu::always_inline]] inline void groups(const Job& job, size_t first, size_t end, Term term) {
  for (size_t g = first; g < end; ++g) {
    const int base = static_cast<int>(g) * kLanes;
    float px[kLanes], py[kLanes], ax[kLanes] = {}, ay[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
      const int i = base + l < job.n ? base + l : job.n - 1;  // a short last group repeats a body
      px[l] = job.pos[i].x;
      py[l] = job.pos[i].y;
    }
    for (int j = 0; j < job.n; ++j) {
      const float qx = job.start[j].x, qy = job.start[j].y;
      for (int l = 0; l < kLanes; ++l) term(qx, qy, px[l], py[l], ax[l], ay[l]);
    }
    for (int l = 0; l < kLanes && base + l < job.n; ++l) integrate(job, base + l, ax[l], ay[l]);
  }
}

// The kernels' own pair terms.
struct DirectTerm {
  void operator()(float qx, float qy, float px, float py, float& ax, float& ay) const {
    const float dx = px - qx;
    const float dy = py - qy;
    const float s = (dy * dy + dx * dx) + kSoftening;
    const float r = 1.0f / (1.0f / std::sqrt(s));
    const float inv = 1.0f / r;
    const float inv2 = 1.0f / (r * r);
    // r is never 0 for finite inputs, but the kernel tests it: so do we, as a select.
    ax = r != 0.0f ? ax - ((dx * inv) * kGravity) * inv2 : ax;
    ay = r != 0.0f ? ay - inv2 * ((inv * dy) * kGravity) : ay;
  }
};

struct TiledTerm {
  void operator()(float qx, float qy, float px, float py, float& ax, float& ay) const {
    const float dx = qx - px;
    const float dy = qy - py;
    const float s = (dy * dy + dx * dx) + kSoftening;
    const float r = 1.0f / (1.0f / std::sqrt(s));
    const float c = 1.0f / (r * (r * r));
    ax = ax + (dx * kGravity) * c;
    ay = ay + (dy * kGravity) * c;
  }
};

using GroupsFn = void (*)(void* context, size_t first, size_t end);

template <class Term>
struct Groups {
  [[gnu::always_inline]] static inline void run(void* context, size_t first, size_t end) {
    groups(*static_cast<const Job*>(context), first, end, Term{});
  }
};

// The copy of the level the process runs, chosen as the kernels' is (VELMORA_ISA), so that a
// kernel and its floor are compared at the same width.
template <class Term>
GroupsFn groupsFor() {
  static const GroupsFn copy = isaCopies<Groups<Term>>().back();
  return copy;
}

void run(GroupsFn groupsFn, const float4* pos, const float4* vel, const float4* start, float4* outPos,
         float4* outVel, int n, float dt, float3 accel, float3 attractor) {
  Job job{pos, vel, start, outPos, outVel, n, dt, accel, attractor};
  const size_t count = static_cast<size_t>((n + kLanes - 1) / kLanes);
  parallelFor(count, 1, groupsFn, &job);
}

}  // namespace

void stepBodiesFloorDirect(const float4* pos, const float4* vel, const float4* start, float4* outPos,
                           float4* outVel, int n, float dt, float3 accel, float3 attractor) {
  run(groupsFor<DirectTerm>(), pos, vel, start, outPos, outVel, n, dt, accel, attractor);
}

void stepBodiesFloorTiled(const float4* pos, const float4* vel, const float4* start, float4* outPos,
                          float4* outVel, int n, float dt, float3 accel, float3 attractor) {
  run(groupsFor<TiledTerm>(), pos, vel, start, outPos, outVel, n, dt, accel, attractor);
}
