// The swarm programs' state: the arrays and values velmora-cpu and velmora-gpu run on,
// and the calls that build, step and release them over the model in swarm/model.h.
// z and w of every position and velocity are zero from allocation on and no step changes
// them.
#pragma once

#include <cuda_runtime.h>

#include "swarm/model.h"

extern float4* hostPos;  // host positions, view units
extern float4* hostVel;  // host velocities, view units per time unit
extern float* tint;      // colour weight per particle, 0 .. 0.3 (velmora-cpu draws with it)
extern float4* devVel;   // device velocities, the device step's own
extern float3 accel;     // uniform acceleration, kSwarmAccel after initialisation

// Prints "alokacja... \n", then allocates the host arrays (zero-filled) and devVel.
void allocateParticles(int n);
// Fills hostPos, hostVel and tint from the generator, five draws per particle.
void seedParticles();
void uploadVelocities(int n);
// Prints "dealokacja... \n" and releases all four arrays.
void freeParticles();
// Buffers, colours, arrays, seeding, upload, positions, accel: the tail of initGL.
void initSwarm();

// The host step of velmora-cpu: hostPos and hostVel, all cores.
void moveparticlesOnHost(float dt, float3 accel, float3 attractor);
// The device step of velmora-gpu: n particles in place, velocities from devVel; waits for
// the device. A launch the runtime refuses leaves the particles as they were.
void launchMoveParticles(float4* positions, float dt, float3 accel, int n, float3 attractor);
