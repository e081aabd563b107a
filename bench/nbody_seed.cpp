#include "bench/nbody_seed.h"

#include <cmath>
#include <cstdint>

#include "nbody/model.h"

namespace {

constexpr float kRadius = 0.25f;
constexpr double kCentres[3][2] = {{0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}};
constexpr double kProgramSpacing = 0.01;  // the program's grid: kBodies in the three disks

// The classic C runtime generator, started afresh for each size.
struct Generator {
  uint32_t state = 1;
  int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

// Visits the grid points of the three disks in the program's order; `visit` returns false
// to stop.
template <class Visit>
void forDiskPoints(double spacing, Visit visit) {
  for (const auto& centre : kCentres) {
    // Offsets advance by repeated single-precision addition, as the program's do.
    for (float u = -kRadius; u < kRadius; u = static_cast<float>(u + spacing)) {
      for (float v = -kRadius; v < kRadius; v = static_cast<float>(v + spacing)) {
        const float r2 = static_cast<float>(static_cast<double>(u) * u + static_cast<double>(v) * v);
        if (!(static_cast<float>(std::sqrt(static_cast<double>(r2))) < kRadius)) continue;
        if (!visit(centre, u, v)) return;
      }
    }
  }
}

double velocityOf(int draw) { return (draw / 32767.0 - 0.5) * 0.5; }

}  // namespace

int diskPoints(double spacing) {
  int count = 0;
  forDiskPoints(spacing, [&](const double*, float, float) { return ++count, true; });
  return count;
}

SeededBodies seedScaledDisks(int n) {
  double spacing = kProgramSpacing * std::sqrt(double(kBodies) / n);
  while (diskPoints(spacing) < n) spacing *= 0.999;
  SeededBodies seed{std::vector<float4>(n, float4{0, 0, 0, 0}), std::vector<float4>(n, float4{0, 0, 0, 0})};
  Generator generator;
  for (int k = 0; k < n; ++k) generator.next();  // the colour fill's draws
  int i = 0;
  forDiskPoints(spacing, [&](const double* centre, float u, float v) {
    if (i >= n) return false;
    generator.next();  // drawn and discarded, as the program does
    const int vx = generator.next();
    const int vy = generator.next();
    seed.pos[i].x = static_cast<float>(centre[0] + u);
    seed.pos[i].y = static_cast<float>(centre[1] + v);
    seed.vel[i].x = static_cast<float>(velocityOf(vx));
    seed.vel[i].y = static_cast<float>(velocityOf(vy));
    ++i;
    return true;
  });
  return seed;
}
