// The n-body program's three-disk seeding scaled to any number of bodies, for the cost
// curve: the grid spacing shrinks until the three disks hold n bodies, the bodies are taken
// disk by disk and row by row as the program takes them, and the draws come from a fresh
// copy of the program's generator. At kBodies this is the program's own start bit for bit.
#pragma once

#include <cuda_runtime.h>

#include <vector>

struct SeededBodies {
  std::vector<float4> pos, vel;
};

SeededBodies seedScaledDisks(int n);

// How many grid points the three disks hold at grid spacing `spacing`.
int diskPoints(double spacing);
