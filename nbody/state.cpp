/*
 * Holds the body arrays and sets the program up. initBodies creates both vertex buffers, fills the
 * colours, allocates and seeds the host arrays, uploads velocities to devVel and copies the
 * positions into the position buffer. After that, each step reads velocities from devVel and
 * positions from the mapped buffer, so the host copies keep their seeded values.
 */
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/fatal.h"
#include "common/vbo.h"
#include "nbody/nbody.h"
#include "nbody/velmoracuda.h"

float4* hostPos = nullptr;
float4* hostVel = nullptr;
float4* devVel = nullptr;
float3 accel = {0, 0, 0};

void allocateParticles(int n) {
  std::printf("alokacja... \n");
  // Each float4 body takes 16 bytes; for kBodies = 5,835 that is 93,360 bytes per array.
  const unsigned long bytes = 16ul * static_cast<unsigned long>(n);
  hostPos = static_cast<float4*>(allocateZeroed(bytes, "body positions"));
  hostVel = static_cast<float4*>(allocateZeroed(bytes, "body velocities"));
  devVel = static_cast<float4*>(allocateDevice(bytes, "body velocities"));
}

int seedDisks() {
  const int count = seedBodyDisks(hostPos, hostVel, kBodies);
  std::cout << "particles: " << count << std::endl;
  return count;
}

void uploadVelocities(int n) {
  cudaMemcpy(devVel, hostVel, 16ul * static_cast<unsigned long>(n), cudaMemcpyHostToDevice);
}

void freeParticles() {
  std::printf("dealokacja... \n");
  std::free(hostPos);
  std::free(hostVel);
  cudaFree(devVel);
  hostPos = hostVel = devVel = nullptr;
}

void initBodies() {
  createVBO(&posVbo, GL_DYNAMIC_DRAW);
  createVBO(&colorVbo, GL_STATIC_DRAW);

  glBindBufferARB(GL_ARRAY_BUFFER, colorVbo);
  // If the buffer cannot be mapped, the colour fill and its discarded draws are skipped, but the
  // unmap still runs.
  if (auto* colour = static_cast<float*>(glMapBufferARB(GL_ARRAY_BUFFER, GL_WRITE_ONLY)))
    fillBodyColours(colour, kBodies);
  glUnmapBufferARB(GL_ARRAY_BUFFER);

  allocateParticles(kBodies);
  seedDisks();
  uploadVelocities(kBodies);

  copyPositionsToBuffer(hostPos, kBodies);

  accel = kBodyAccel;
}

void launchMoveParticlesShared(float4* positions, float dt, float3 accel, int n, float3 attractor) {
  // A refused launch goes unreported here, as in the CUDA program this mirrors: the step
  // is simply not taken. Tests and the benchmark use the checked forms.
  static_cast<void>(launchMoveParticlesSharedOn(kNBodyGrid, positions, devVel, dt, accel, n, attractor));
}
