// The attractor swarm as plain physics: its constants, the colour fill and the seeding,
// all writing into arrays the caller owns. No window, no process-wide state, no output.
// Element i of every array is particle i; positions and velocities use x and y only.
#pragma once

#include <cuda_runtime.h>

constexpr int kParticles = 500000;
constexpr float kSwarmPull = 0.8f;  // KDAT: strength of the pull toward the attractor
constexpr float kSwarmDt = 0.01f;   // the programs' time step
constexpr float3 kSwarmAccel = {0, -0.5f, 0};

// Weight t of the colour fill for one generator draw: (draw * 0.3f) / 32767, rounded to
// float once. Not the seeded `tint`, which divides first and rounds differently.
float colourFillWeight(int draw);

// The colour fill: one draw per vertex; red 4t, green 3t and blue 0 into the first three
// floats of each of the n RGBA vertices (alpha is not written).
void fillSwarmColours(float* rgba, int n);

// x and y of n positions and velocities and n tints from the generator, five draws per
// particle; z and w are not written.
void seedSwarm(float4* pos, float4* vel, float* tint, int n);

// The swarm the programs start from, for callers without a colour buffer: the colour
// fill's draws are skipped, then all kParticles are seeded. It matches the programs only
// as the process's first use of the generator.
void seedStartingSwarm(float4* pos, float4* vel, float* tint);
