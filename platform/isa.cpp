/*
 * Picks the instruction-set level once per process: the widest level this CPU runs, limited by the
 * VELMORA_ISA choice.
 */
#include "platform/isa.h"

Isa cpuIsa() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return Isa::avx2;
#endif
  return Isa::portable;
}

Isa chooseIsa(IsaChoice choice, Isa widest) {
  switch (choice) {
    case IsaChoice::Portable:
      return Isa::portable;
    case IsaChoice::Avx2:
      // Asking for avx2 on a CPU below it gives the widest level it has.
      return widest >= Isa::avx2 ? Isa::avx2 : widest;
    case IsaChoice::Widest:
      break;
  }
  return widest;
}

Isa hostIsa() {
  static const Isa isa = chooseIsa(isaSetting(), cpuIsa());
  return isa;
}
