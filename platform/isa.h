// The one decision about which instruction set the host's wide code may use, shared by the
// host swarm step and the host GPU runtime's kernel runners. VELMORA_ISA chooses it: unset
// (or empty) for the widest this CPU runs, `portable` for the target's baseline, `avx2` for
// AVX2 where the CPU has it. The choice is made once per process.
#pragma once

enum class Isa { portable, avx2 };

// The level this process runs: VELMORA_ISA read once, held to what the CPU supports.
Isa hostIsa();

// The rule behind hostIsa(): `setting` is the variable's value (null when unset), `widest`
// the best level the CPU runs. A level the CPU lacks, or a value not listed above, gives
// `widest` held to what was asked.
Isa chooseIsa(const char* setting, Isa widest);

// The widest level this CPU runs.
Isa cpuIsa();
