#include "support/nbody_support.h"

#include "common/frame.h"
#include "nbody/model.h"

// velmora-nbody's buffer size, which createVBO reads.
const size_t vboBytes = 16 * size_t{kBodies};

const Bodies& seededBodies() {
  static const Bodies bodies = [] {
    Bodies b;
    b.pos.resize(kBodies);  // zero-filled, as allocateParticles leaves them
    b.vel.resize(kBodies);
    seedStartingBodies(b.pos.data(), b.vel.data());
    return b;
  }();
  return bodies;
}
