// The n-body cluster as plain physics: its constants, the colour fill and the three-disk
// seeding, writing into arrays the caller owns. No window, no process-wide state, no
// output.
#pragma once

#include <cuda_runtime.h>

constexpr int kBodies = 5835;         // 1,945 per disk
constexpr float kBodyPull = 0.405f;   // KDAT: strength of the pull toward the attractor
constexpr float kGravity = 0.001f;    // BIGG
constexpr float kSoftening = 0.004f;  // EPS2, added to every squared pair distance
constexpr float kBodyDt = 0.004f;     // the program's time step
constexpr float3 kBodyAccel = {0, 0, 0};

// The colour fill: one draw per vertex, discarded; each of the n RGBA vertices gets the
// bodies' one colour (0.25, 0.25, 0.35, alpha 0.25).
void fillBodyColours(float* rgba, int n);

// x and y of the positions and velocities of the bodies of the three disks, at most
// `capacity` of them, three draws per body (the first discarded); z and w are not written.
// Returns the number of bodies seeded.
int seedBodyDisks(float4* pos, float4* vel, int capacity);

// The bodies the program starts from, for callers without a colour buffer: the colour
// fill's draws are skipped, then kBodies are seeded. It matches the program only as the
// process's first use of the generator.
int seedStartingBodies(float4* pos, float4* vel);
