#include "platform/isa.h"

#include <cstdlib>
#include <cstring>

Isa cpuIsa() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
    return Isa::avx512;
  if (__builtin_cpu_supports("avx2")) return Isa::avx2;
#endif
  return Isa::portable;
}

Isa chooseIsa(const char* setting, Isa widest) {
  if (setting == nullptr || *setting == '\0') return widest;
  if (std::strcmp(setting, "portable") == 0) return Isa::portable;
  if (std::strcmp(setting, "avx2") == 0) return widest >= Isa::avx2 ? Isa::avx2 : widest;
  if (std::strcmp(setting, "avx512") == 0) return widest;  // avx512 is the widest level
  return widest;
}

Isa hostIsa() {
  static const Isa isa = chooseIsa(std::getenv("VELMORA_ISA"), cpuIsa());
  return isa;
}
