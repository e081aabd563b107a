// The swarm's device module: kernel moveparticlesOnDevice and its checked launch.
#pragma once

#include <cuda_runtime.h>

constexpr int kSwarmBlock = 128;  // threads per block

// One device step of n particles in place, on blocks of kSwarmBlock threads; waits for the
// device. Returns the launch's status, or the wait's when the launch was accepted; n <= 0
// launches nothing and succeeds.
[[nodiscard]] cudaError_t launchMoveParticlesWith(float4* positions, float4* velocities, float dt,
                                                  float3 accel, int n, float3 attractor);
// The same on blocks of `block` threads.
[[nodiscard]] cudaError_t launchMoveParticlesOn(int block, float4* positions, float4* velocities, float dt,
                                                float3 accel, int n, float3 attractor);
// The step of launchMoveParticlesWith without the wait: the launch's own status. For
// timing steps back to back.
[[nodiscard]] cudaError_t startMoveParticles(float4* positions, float4* velocities, float dt, float3 accel,
                                             int n, float3 attractor);
