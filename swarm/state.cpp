/*
 * Holds the swarm's global arrays and builds them in a fixed order in initSwarm. The colour buffer
 * is filled first, taking one generator draw per particle. Then the host arrays are allocated and
 * seeded from the draws that follow, velocities are copied to devVel, and the seeded positions go
 * into posVbo. After that, the host step updates hostPos and hostVel in place, while the device
 * step updates a mapped buffer using devVel.
 */
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/vbo.h"
#include "swarm/hoststep.h"
#include "swarm/swarm.h"
#include "swarm/velmoracuda.h"

float4* hostPos = nullptr;
float4* hostVel = nullptr;
float* tint = nullptr;
float4* devVel = nullptr;
float3 accel = {0, 0, 0};

void allocateParticles(int n) {
  std::printf("alokacja... \n");
  const unsigned long bytes = 16ul * static_cast<unsigned long>(n);
  hostPos = static_cast<float4*>(allocateZeroed(bytes, "particle positions"));
  hostVel = static_cast<float4*>(allocateZeroed(bytes, "particle velocities"));
  tint = static_cast<float*>(allocateZeroed(4ul * static_cast<unsigned long>(n), "particle colours"));
  devVel = static_cast<float4*>(allocateDevice(bytes, "particle velocities"));
}

void seedParticles() { seedSwarm(hostPos, hostVel, tint, kParticles); }

void uploadVelocities(int n) {
  cudaMemcpy(devVel, hostVel, 16ul * static_cast<unsigned long>(n), cudaMemcpyHostToDevice);
}

void freeParticles() {
  std::printf("dealokacja... \n");
  std::free(hostPos);
  std::free(hostVel);
  std::free(tint);
  cudaFree(devVel);
  // tint is a float array, so it cannot join the chained float4 assignment.
  hostPos = hostVel = devVel = nullptr;
  tint = nullptr;
}

void initSwarm() {
  createVBO(&posVbo, GL_DYNAMIC_DRAW);
  createVBO(&colorVbo, GL_STATIC_DRAW);

  glBindBufferARB(GL_ARRAY_BUFFER, colorVbo);
  // If mapping returns null, the fill and its draws are skipped, so seeding starts from an earlier
  // point of the generator.
  if (auto* colour = static_cast<float*>(glMapBufferARB(GL_ARRAY_BUFFER, GL_WRITE_ONLY)))
    fillSwarmColours(colour, kParticles);
  glUnmapBufferARB(GL_ARRAY_BUFFER);

  allocateParticles(kParticles);
  seedParticles();
  uploadVelocities(kParticles);

  copyPositionsToBuffer(hostPos, kParticles);

  accel = kSwarmAccel;
}

// The accel parameter shadows the global of the same name; only the value passed in is used.
void moveparticlesOnHost(float dt, float3 accel, float3 attractor) {
  stepParticles(hostPos, hostVel, kParticles, dt, accel, attractor);
}

void launchMoveParticles(float4* positions, float dt, float3 accel, int n, float3 attractor) {
  // A refused launch goes unreported here, as in the CUDA programs this mirrors: the step
  // is simply not taken. Tests and the benchmark use the checked form.
  static_cast<void>(launchMoveParticlesWith(positions, devVel, dt, accel, n, attractor));
}
