// The n-body kernels' floors: plain loops over all pairs doing each kernel's own
// arithmetic in its own order, vectorised across bodies and spread over all cores. They
// give the kernels' results bit for bit, so the time a kernel takes beyond its floor is
// what running it through the GPU runtime costs.
#pragma once

#include <cuda_runtime.h>

// One step of n bodies from pos/vel into outPos/outVel; pair terms read `start`.
void stepBodiesFloorDirect(const float4* pos, const float4* vel, const float4* start, float4* outPos,
                           float4* outVel, int n, float dt, float3 accel, float3 attractor);
void stepBodiesFloorTiled(const float4* pos, const float4* vel, const float4* start, float4* outPos,
                          float4* outVel, int n, float dt, float3 accel, float3 attractor);
