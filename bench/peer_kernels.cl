// The swarm kernel and the tiled n-body kernel once more, in OpenCL C, for the peer row of
// velmora-bench. Each operation is the one our kernels do, in the same order; built with
// -cl-fp32-correctly-rounded-divide-sqrt and without contraction they round alike.
#pragma OPENCL FP_CONTRACT OFF

#define TILE 64

__kernel void swarmStep(__global float4* positions, __global float4* velocities, float dt, float2 accel,
                        float2 attractor, float pull, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  float4 p = positions[i];
  const float dx = attractor.x - p.x;
  const float dy = attractor.y - p.y;
  const float dist = 1.0f / (1.0f / sqrt(dy * dy + dx * dx));
  float fx = 0.0f, fy = 0.0f;
  if (dist != 0.0f) {
    const float inv = 1.0f / dist;
    fx = (dx * pull) * inv;
    fy = (dy * pull) * inv;
  }
  float4 v = velocities[i];
  v.x = v.x + dt * (accel.x + fx);
  v.y = v.y + dt * (accel.y + fy);
  p.x = p.x + dt * v.x;
  p.y = p.y + dt * v.y;
  if (p.x > 1.0f) {
    v.x = -v.x;
    p.x = 1.0f;
  }
  if (p.y > 1.0f) {
    v.y = -v.y;
    p.y = 1.0f;
  }
  if (p.x < -1.0f) {
    v.x = -v.x;
    p.x = -1.0f;
  }
  if (p.y < -1.0f) {
    v.y = -v.y;
    p.y = -1.0f;
  }
  positions[i] = p;
  velocities[i] = v;
}

// Every body sums the attraction of all bodies as they were when the step began (`start`),
// a tile of TILE bodies at a time through local memory, in increasing index order.
__kernel __attribute__((reqd_work_group_size(TILE, 1, 1))) void nbodyTiled(
    __global float4* positions, __global float4* velocities, __global const float4* start, float dt, float2 accel,
    float2 attractor, float pull, float gravity, float softening, int n) {
  __local float4 tile[TILE];
  const int k = get_local_id(0);
  const int i = get_global_id(0);
  const bool hasBody = i < n;
  float4 p = (float4)(0.0f, 0.0f, 0.0f, 0.0f);
  if (hasBody) p = positions[i];
  float ax = 0.0f, ay = 0.0f;
  for (int t = 0; t < n; t += TILE) {
    if (t + k < n) tile[k] = start[t + k];
    barrier(CLK_LOCAL_MEM_FENCE);
    if (hasBody) {
      const int m = min(TILE, n - t);
      for (int j = 0; j < m; ++j) {
        const float dx = tile[j].x - p.x;
        const float dy = tile[j].y - p.y;
        const float s = (dy * dy + dx * dx) + softening;
        const float r = 1.0f / (1.0f / sqrt(s));
        const float c = 1.0f / (r * (r * r));
        ax = ax + (dx * gravity) * c;
        ay = ay + (dy * gravity) * c;
      }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (!hasBody) return;
  const float tx = attractor.x - p.x;
  const float ty = attractor.y - p.y;
  const float dist = 1.0f / (1.0f / sqrt(ty * ty + tx * tx));
  float fx = 0.0f, fy = 0.0f;
  if (dist != 0.0f) {
    const float u = 1.0f / dist;
    fx = (tx * pull) * u;
    fy = (ty * pull) * u;
  }
  float4 v = velocities[i];
  v.x = v.x + dt * (ax + (accel.x + fx));
  v.y = v.y + dt * (ay + (accel.y + fy));
  p.x = p.x + dt * v.x;
  p.y = p.y + dt * v.y;
  positions[i] = p;
  velocities[i] = v;
}
