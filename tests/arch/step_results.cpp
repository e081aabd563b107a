// velmora-step-results FILE: writes the raw bytes of host-step results to FILE, for
// comparing builds for different CPUs byte for byte. The seeded swarm as the programs
// start it (positions, velocities, tints), the same swarm after ten steps on all cores
// with a moving attractor, and a set of awkward particles (on the attractor, on and past
// the walls, tiny and huge distances, non-finite values) after each of ten steps of the
// threaded loop and of the one-particle reference.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "swarm/hoststep.h"
#include "swarm/model.h"

namespace {

FILE* out = nullptr;

template <class T>
void put(const std::vector<T>& v) {
  if (std::fwrite(v.data(), sizeof(T), v.size(), out) != v.size()) {
    std::perror("velmora-step-results: write");
    std::exit(1);
  }
}

float3 attractorAt(int step) { return float3{0.3f - 0.07f * step, -0.2f + 0.05f * step, 0}; }

// Particles whose steps take the branches and roundings a random swarm rarely reaches.
void awkwardParticles(std::vector<float4>& pos, std::vector<float4>& vel) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float xs[] = {0.3f,         -0.2f,        std::nextafter(0.3f, 1.0f),
                      0.3f + 1e-7f, 1.0f,         -1.0f,
                      0.99999994f,  -1.0000001f,  2.5f,
                      -1e30f,       FLT_TRUE_MIN, 0.0f,
                      -0.0f,        inf,          nan};
  const float vs[] = {0.0f, 1e-38f, -0.5f, 3.0f, -100.0f, 1e20f, nan};
  for (float x : xs)
    for (float y : xs)
      for (float v : vs) {
        pos.push_back(float4{x, y, 0.25f, -1.0f});
        vel.push_back(float4{v, -v * 0.5f, 1e-3f, 0.0f});
      }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: velmora-step-results FILE\n", stderr);
    return 2;
  }
  out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }

  std::vector<float4> pos(kParticles), vel(kParticles);
  std::vector<float> tint(kParticles);
  seedStartingSwarm(pos.data(), vel.data(), tint.data());
  put(pos), put(vel), put(tint);
  for (int s = 0; s < 10; ++s)
    stepParticles(pos.data(), vel.data(), pos.size(), kSwarmDt, kSwarmAccel, attractorAt(s));
  put(pos), put(vel);

  std::vector<float4> odd, oddVel;
  awkwardParticles(odd, oddVel);
  std::vector<float4> refPos = odd, refVel = oddVel;
  for (int s = 0; s < 10; ++s) {
    stepParticles(odd.data(), oddVel.data(), odd.size(), kSwarmDt, kSwarmAccel, attractorAt(s));
    for (size_t i = 0; i < refPos.size(); ++i)
      stepParticleReference(refPos[i], refVel[i], kSwarmDt, kSwarmAccel, attractorAt(s));
    put(odd), put(oddVel), put(refPos), put(refVel);
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
