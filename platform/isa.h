// The one decision about which instruction set the host's wide code may use, shared by the
// host swarm step and the host GPU runtime's kernel runners. VELMORA_ISA chooses it: unset
// (or empty) for the widest this CPU runs, `portable` for the target's baseline, `avx2` for
// AVX2 where the CPU has it, `avx512` for AVX-512 (F, VL, BW and DQ) where it has that. The
// choice is made once per process.
#pragma once

#include "platform/settings.h"

enum class Isa { portable, avx2, avx512 };  // each level includes the ones before

// The level this process runs: VELMORA_ISA read once, held to what the CPU supports.
Isa hostIsa();

// The rule behind hostIsa(): `choice` is the variable's parsed value (platform/settings.h,
// which stops the process on any other), `widest` the best level the CPU runs. A level the
// CPU lacks gives `widest`.
Isa chooseIsa(IsaChoice choice, Isa widest);

// The widest level this CPU runs.
Isa cpuIsa();
