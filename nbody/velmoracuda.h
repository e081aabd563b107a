// The n-body device module: the tiled all-pairs kernel moveparticlesSharedOnDevice, the
// direct kernel moveparticlesOnDevice and their checked launches.
//
// A step reads every other body's position as it was when the step began (a copy taken
// by the launch), so the result does not depend on the order in which blocks run; each
// thread then writes its own body's new position and velocity in place.
//
// Every launch waits for the device and returns the launch's status, or the wait's when
// the launch was accepted; n <= 0 launches nothing and succeeds.
#pragma once

#include <cuda_runtime.h>

constexpr int kTile = 64;          // threads per block of the tiled kernel = bodies per tile
constexpr int kNBodyGrid = 92;     // blocks of the program's launch: covers 5,835 bodies
constexpr int kDirectBlock = 128;  // threads per block of the direct kernel

// The tiled step on `blocks` blocks of kTile threads.
[[nodiscard]] cudaError_t launchMoveParticlesSharedOn(int blocks, float4* positions, float4* velocities,
                                                      float dt, float3 accel, int n, float3 attractor);
// The tiled step on as many blocks as n needs.
[[nodiscard]] cudaError_t launchMoveParticlesSharedWith(float4* positions, float4* velocities, float dt,
                                                        float3 accel, int n, float3 attractor);
// The direct step on blocks of `block` threads.
[[nodiscard]] cudaError_t launchMoveParticlesDirectOn(int block, float4* positions, float4* velocities,
                                                      float dt, float3 accel, int n, float3 attractor);
// The direct step on blocks of kDirectBlock threads.
[[nodiscard]] cudaError_t launchMoveParticlesDirectWith(float4* positions, float4* velocities, float dt,
                                                        float3 accel, int n, float3 attractor);
// The tiled and direct steps of the two ...With launches issued without waiting (snapshot
// copy and launch, in stream order); the launch's status. For timing steps back to back.
[[nodiscard]] cudaError_t startMoveParticlesShared(float4* positions, float4* velocities, float dt,
                                                   float3 accel, int n, float3 attractor);
[[nodiscard]] cudaError_t startMoveParticlesDirect(float4* positions, float4* velocities, float dt,
                                                   float3 accel, int n, float3 attractor);
