#include <gpu_launch.h>

#include "measure.h"

const char* lastKernelPath() { return hostgpu::pathName(hostgpu::lastLaunchPath()); }
