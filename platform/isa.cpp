#include "platform/isa.h"

#include <cstdlib>
#include <cstring>

Isa cpuIsa() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return Isa::avx2;
#endif
  return Isa::portable;
}

Isa chooseIsa(const char* setting, Isa widest) {
  if (setting == nullptr || *setting == '\0') return widest;
  if (std::strcmp(setting, "portable") == 0) return Isa::portable;
  if (std::strcmp(setting, "avx2") == 0) return widest >= Isa::avx2 ? Isa::avx2 : widest;
  return widest;
}

Isa hostIsa() {
  static const Isa isa = chooseIsa(std::getenv("VELMORA_ISA"), cpuIsa());
  return isa;
}
