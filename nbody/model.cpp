#include "nbody/model.h"

#include <cmath>

#include "common/random.h"

namespace {

constexpr float kRadius = 0.25f;
constexpr double kCentres[3][2] = {{0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}};

// Offsets advance by repeated single-precision addition of 0.01: the accumulated drift
// decides which grid points on the rim count as inside, so it must not be a product.
float advance(float offset) { return static_cast<float>(offset + 0.01); }

double velocityOf(int draw) { return (draw / double(crt::kRandMax) - 0.5) * 0.5; }

}  // namespace

void fillBodyColours(float* rgba, int n) {
  for (int k = 0; k < n; ++k) {
    crt::rand();  // drawn and discarded: the seeding starts after these draws
    rgba[4 * k + 0] = 0.25f;
    rgba[4 * k + 1] = 0.25f;
    rgba[4 * k + 2] = 0.35f;
    rgba[4 * k + 3] = 0.25f;
  }
}

int seedBodyDisks(float4* pos, float4* vel, int capacity) {
  int i = 0;
  for (const auto& centre : kCentres) {
    for (float u = -kRadius; u < kRadius; u = advance(u)) {
      for (float v = -kRadius; v < kRadius; v = advance(v)) {
        const float r2 = static_cast<float>(static_cast<double>(u) * u + static_cast<double>(v) * v);
        const float r = static_cast<float>(std::sqrt(static_cast<double>(r2)));
        if (!(r < kRadius)) continue;
        if (i >= capacity) break;  // full: the rest of this row adds nothing
        crt::rand();               // drawn and discarded
        const int vx = crt::rand();
        const int vy = crt::rand();
        pos[i].x = static_cast<float>(centre[0] + u);
        pos[i].y = static_cast<float>(centre[1] + v);
        vel[i].x = static_cast<float>(velocityOf(vx));
        vel[i].y = static_cast<float>(velocityOf(vy));
        ++i;
      }
    }
  }
  return i;
}

int seedStartingBodies(float4* pos, float4* vel) {
  for (int k = 0; k < kBodies; ++k) crt::rand();
  return seedBodyDisks(pos, vel, kBodies);
}
