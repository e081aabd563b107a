/*
 * Fills colours and seeds particles from crt::rand, so every result depends on the generator's
 * position. fillSwarmColours takes one draw per particle and seedSwarm takes five.
 * seedStartingSwarm discards kParticles draws first, so its seeding lands where seeding follows
 * the colour fill.
 */
#include "swarm/model.h"

#include "common/random.h"

namespace {
constexpr double kTintScale = 0.3f;  // the single-precision 0.3, widened

double unit(int draw) { return draw / double(crt::kRandMax); }
}  // namespace

float colourFillWeight(int draw) { return static_cast<float>(draw * kTintScale / crt::kRandMax); }

void fillSwarmColours(float* rgba, int n) {
  for (int i = 0; i < n; ++i) {
    const double t = colourFillWeight(crt::rand());
    rgba[4 * i + 0] = static_cast<float>(4 * t);
    rgba[4 * i + 1] = static_cast<float>(3 * t);
    rgba[4 * i + 2] = 0;
  }
}

void seedSwarm(float4* pos, float4* vel, float* tint, int n) {
  for (int i = 0; i < n; ++i) {
    // Separate declarators are evaluated in order, so a to e are the first to fifth draws; as
    // arguments of one call, their order would be unspecified.
    const int a = crt::rand(), b = crt::rand(), c = crt::rand(), d = crt::rand(), e = crt::rand();
    pos[i].x = static_cast<float>((unit(a) - 0.5) * 2);
    pos[i].y = static_cast<float>((unit(b) - 0.5) * 2);
    tint[i] = static_cast<float>(unit(c) * kTintScale);
    vel[i].x = static_cast<float>((unit(d) - 0.5) * 0.5);
    vel[i].y = static_cast<float>((unit(e) - 0.5) * 0.5);
  }
}

void seedStartingSwarm(float4* pos, float4* vel, float* tint) {
  for (int i = 0; i < kParticles; ++i) crt::rand();
  seedSwarm(pos, vel, tint, kParticles);
}
