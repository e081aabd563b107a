#include "measure.h"

const char* lastKernelPath() { return "gpu"; }
