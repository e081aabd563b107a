/*
 * Advances n bodies one step in place: pair terms use the start-of-step positions, kBodyPull acts
 * along the unit direction toward the attractor, accel is added, and each position then moves by
 * its new velocity.
 */
#include "nbody/reference.h"

#include <cmath>

#include "nbody/model.h"

namespace {

float rsqrt(float x) { return 1.0f / std::sqrt(x); }

}  // namespace

void stepBodiesScalar(float4* pos, float4* vel, const float4* start, int n, float dt, float3 accel,
                      float3 attractor) {
  for (int i = 0; i < n; ++i) {
    float4 p = pos[i];
    float ax = 0, ay = 0;
    for (int j = 0; j < n; ++j) {
      const float dx = p.x - start[j].x;
      const float dy = p.y - start[j].y;
      const float s = (dy * dy + dx * dx) + kSoftening;
      // This is the square root of s, taken through its reciprocal; s is at least kSoftening, so r
      // is never zero, and a body's own term has dx = dy = 0 and adds nothing.
      const float r = 1.0f / rsqrt(s);
      if (r != 0.0f) {
        const float inv = 1.0f / r;
        const float inv2 = 1.0f / (r * r);
        ax = ax - ((dx * inv) * kGravity) * inv2;
        ay = ay - inv2 * ((inv * dy) * kGravity);
      }
    }
    const float tx = attractor.x - p.x;
    const float ty = attractor.y - p.y;
    const float dist = 1.0f / rsqrt(ty * ty + tx * tx);
    float fx = 0, fy = 0;
    // A body exactly on the attractor gets no pull instead of a division by zero.
    if (dist != 0.0f) {
      const float u = 1.0f / dist;
      fx = (tx * kBodyPull) * u;
      fy = (ty * kBodyPull) * u;
    }
    float4 v = vel[i];
    v.x = v.x + dt * (ax + (accel.x + fx));
    v.y = v.y + dt * (ay + (accel.y + fy));
    p.x = p.x + dt * v.x;
    p.y = p.y + dt * v.y;
    pos[i] = p;
    vel[i] = v;
  }
}
