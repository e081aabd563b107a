// The swarm steps' arithmetic floors: plain loops doing one step's arithmetic per particle
// in its own order and its own precision, vectorised across particles, spread over the
// workers. Timed on a window of particles that stays in the first-level cache, so what
// they measure is the arithmetic and nothing of the memory; run over whole arrays they
// give the steps' results bit for bit, which is how the bench checks them.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

#include "bench/measure.h"

struct SwarmSeed {
  std::vector<float4> pos, vel;
};

// The programs' seeding carried on to `count` particles (at least kParticles): the colour
// fill's draws skipped, then the seeded swarm, so the first kParticles are the programs' own
// start and a smaller size is a prefix. The process's first use of the generator.
SwarmSeed seedSwarmFor(size_t count);

enum class SwarmArithmetic {
  host,    // the host step: double precision, one division per axis and a square root
  kernel,  // the swarm kernel: single precision, 1 / rsqrtf, a reciprocal and two products
};

// Every loop this process may run (one per instruction-set level up to VELMORA_ISA), each
// over all n particles from pos/vel into outPos/outVel: true when all of them give
// stepPos/stepVel bit for bit.
bool swarmFloorMatches(SwarmArithmetic what, const float4* pos, const float4* vel, const float4* stepPos,
                       const float4* stepVel, size_t n, float dt, float3 accel, float3 attractor);

// The calls that time the arithmetic of n particles on data in cache, one per loop this
// process may run; the floor is the fastest. They keep what they need.
std::vector<Call> swarmArithmeticFloor(SwarmArithmetic what, const float4* pos, const float4* vel, size_t n,
                                       float dt, float3 accel, float3 attractor);

// One step of n particles from pos/vel into outPos/outVel with the loop of VELMORA_ISA.
void swarmFloorStep(SwarmArithmetic what, const float4* pos, const float4* vel, float4* outPos,
                    float4* outVel, size_t n, float dt, float3 accel, float3 attractor);
