// Whether kernels the lanes pass accepts run as lanes in this test process: in a build with
// the pass (VELMORA_LANES_BUILD) unless HOSTGPU_BARRIERS=fibers holds them to the old path.
#pragma once

#include <gpu_launch.h>

#include <cstdlib>
#include <cstring>

inline bool lanesExpected() {
#if defined(VELMORA_LANES_BUILD)
  const char* setting = std::getenv("HOSTGPU_BARRIERS");
  return setting == nullptr || std::strcmp(setting, "fibers") != 0;
#else
  return false;
#endif
}

inline const char* lastPath() { return hostgpu::pathName(hostgpu::lastLaunchPath()); }
