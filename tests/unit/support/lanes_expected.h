// Whether kernels the lanes pass accepts run as lanes in this test process: in a build with
// the pass (VELMORA_LANES_BUILD) unless HOSTGPU_BARRIERS=fibers holds them to the old path.
#pragma once

#include <gpu_launch.h>

#include "platform/settings.h"

inline bool lanesExpected() {
#if defined(VELMORA_LANES_BUILD)
  return barrierSetting() == BarrierChoice::Auto;
#else
  return false;
#endif
}

inline const char* lastPath() { return hostgpu::pathName(hostgpu::lastLaunchPath()); }
