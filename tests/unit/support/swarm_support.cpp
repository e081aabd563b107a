#include "support/swarm_support.h"

#include "common/frame.h"
#include "swarm/model.h"

// The swarm programs' buffer size, which createVBO reads.
const size_t vboBytes = 16 * size_t{kParticles};

const SwarmState& seededSwarm() {
  static const SwarmState swarm = [] {
    SwarmState s;
    s.pos.resize(kParticles);  // zero-filled, as allocateParticles leaves them
    s.vel.resize(kParticles);
    s.tint.resize(kParticles);
    seedStartingSwarm(s.pos.data(), s.vel.data(), s.tint.data());
    return s;
  }();
  return swarm;
}
