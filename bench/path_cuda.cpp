/*
 * A CUDA build reports every kernel launch as run on the GPU.
 */
#include "bench/measure.h"

const char* lastKernelPath() { return "gpu"; }
