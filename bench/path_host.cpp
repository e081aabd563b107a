/*
 * A host build reports the host runtime's own record of its latest launch path.
 */
#include <gpu_launch.h>

#include "bench/measure.h"

const char* lastKernelPath() { return hostgpu::pathName(hostgpu::lastLaunchPath()); }
