"""Random valid CUDA kernels for the lanes-against-fibers comparison.

kernel(seed) returns the source of one kernel, k<seed>, and everything it needs (helpers
kept out of line, __constant__ tables, per-block device variables): the same seed always
gives the same text. Every kernel has the signature

    __global__ void k<seed>(const float* in, float* out, int n, int p)

where in holds n floats, out holds four floats per thread of the grid, and p is a small
positive number the same for every thread of the launch.

The kernels are valid CUDA whose results do not depend on the order threads run in:
- each thread writes only its own four outputs and its own slot of a shared array;
- a shared array is either written (each thread its own slot) or read (any slot) between
  two barriers, never both, and read only once every thread has filled it;
- barriers stand only where every thread that has not returned reaches them the same
  number of times: at the top level, in loops and branches whose conditions depend only on
  the launch, the block and such loops' counters;
- every index is in bounds, every loop ends, no signed integer overflows, no float is
  converted to an integer.
"""

import random

FLOAT_LITERALS = ["0.5f", "-1.25f", "3.0f", "1e-3f", "0.0f", "-0.0f", "7.5f", "1e30f", "0.1f", "-2.0f"]
SHARED_SIZE = 1024  # the widest block


class Phase:
    """What has happened to one shared array since the last barrier every thread met."""

    def __init__(self):
        self.wrote = False  # some thread wrote its own slot
        self.read_other = False  # some thread read a slot not its own

    def copy(self):
        p = Phase()
        p.wrote, p.read_other = self.wrote, self.read_other
        return p

    def join(self, other):
        self.wrote |= other.wrote
        self.read_other |= other.read_other


class Context:
    def __init__(self, uniform, barriers, top, loop_depth):
        self.uniform = uniform  # every thread still running is here together
        self.barriers = barriers  # a barrier may stand here
        self.top = top  # the kernel body itself: every thread passes exactly once
        self.loop_depth = loop_depth

    def inner(self, uniform=None, barriers=None, loop=False):
        return Context(
            self.uniform if uniform is None else (self.uniform and uniform),
            self.barriers if barriers is None else (self.barriers and barriers),
            False,
            self.loop_depth + (1 if loop else 0),
        )


class KernelWriter:
    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed * 7919 + 17)
        self.name = f"k{seed}"
        self.lines = []
        self.globals = []  # source before the kernel
        self.floats = ["f0", "f1", "f2", "f3"]
        self.uints = ["u0", "u1"]
        self.uniform_counters = []  # counters of loops every thread runs alike
        self.thread_counters = []  # counters of loops threads run differently
        self.shared = {}  # name -> Phase
        self.filled = set()  # shared arrays every thread has written
        self.may_have_returned = False
        self.private = None  # (name, size)
        self.helpers = []
        self.constant = None
        self.block_value = None  # per-block device variable, (name, Phase)
        self.next_id = 0
        self.statements = 0

    # ---- names and output ---------------------------------------------------------------
    def fresh(self, stem):
        self.next_id += 1
        return f"{stem}{self.next_id}"

    def emit(self, depth, text):
        self.lines.append("  " * (depth + 1) + text)

    def chance(self, p):
        return self.rng.random() < p

    # ---- expressions --------------------------------------------------------------------
    def uniform_uint(self, depth=0):
        r = self.rng
        atoms = ["static_cast<unsigned>(p)", "blockIdx.x", "blockDim.x", "gridDim.x"] + self.uniform_counters
        if depth > 1 or r.random() < 0.5:
            return r.choice(atoms + [str(r.randint(0, 9)) + "u"])
        op = r.choice(["+", "*", "^", "%", "&"])
        a, b = self.uniform_uint(depth + 1), self.uniform_uint(depth + 1)
        if op == "%":
            return f"({a} % ({b} | 1u))"
        return f"({a} {op} {b})"

    def uint_expr(self, ctx, depth=0):
        r = self.rng
        if depth > 2 or r.random() < 0.35:
            atoms = self.uints + ["tid", "gid", "blockDim.x", "blockIdx.x", "static_cast<unsigned>(p)"]
            atoms += self.uniform_counters + self.thread_counters
            if r.random() < 0.2:
                return str(r.choice([0, 1, 2, 3, 5, 7, 31, 255, 4096, 65535, 2654435761])) + "u"
            return r.choice(atoms)
        kind = r.randint(0, 9)
        a, b = self.uint_expr(ctx, depth + 1), self.uint_expr(ctx, depth + 1)
        if kind <= 4:
            return f"({a} {r.choice(['+', '-', '*', '^', '&', '|'])} {b})"
        if kind == 5:
            return f"({a} {r.choice(['>>', '<<'])} ({b} & 31u))"
        if kind == 6:
            return f"({a} {r.choice(['%', '/'])} ({b} | 1u))"
        if kind == 7:
            return f"{r.choice(['min', 'max'])}({a}, {b})"
        if kind == 8:
            return f"({self.cond(ctx, depth + 1)} ? {a} : {b})"
        return f"static_cast<unsigned>(__popc({a}) + __ffs(static_cast<int>({b})))"

    def shared_read(self, ctx):
        """A read of a filled shared array, or None where the phase forbids one."""
        names = [s for s in self.shared if s in self.filled]
        if not names:
            return None
        s = self.rng.choice(names)
        phase = self.shared[s]
        if self.rng.random() < 0.3:
            return f"{s}[tid]"  # its own slot: never raced, whatever the phase
        if phase.wrote:
            return None
        phase.read_other = True
        index = self.rng.choice(
            [
                "(tid + 1u) % blockDim.x",
                "blockDim.x - 1u - tid",
                f"(tid * 7u + {self.uint_expr(ctx, 2)}) % blockDim.x",
                f"{self.uniform_uint(1)} % blockDim.x",
                "tid ^ (tid + 1u < blockDim.x ? 1u : 0u)",
            ]
        )
        return f"{s}[{index}]"

    def float_expr(self, ctx, depth=0):
        r = self.rng
        if depth > 2 or r.random() < 0.3:
            kind = r.randint(0, 9)
            if kind <= 3:
                return r.choice(self.floats)
            if kind == 4:
                return r.choice(FLOAT_LITERALS)
            if kind == 5:
                return f"in[({self.uint_expr(ctx, 2)}) % static_cast<unsigned>(n)]"
            if kind == 6:
                return f"static_cast<float>({self.uint_expr(ctx, 2)} & 1023u)"
            if kind == 7:
                read = self.shared_read(ctx)
                if read:
                    return read
            if kind == 8 and self.private:
                name, size = self.private
                return f"{name}[({self.uint_expr(ctx, 2)}) % {size}u]"
            if kind == 9 and self.block_value and self.block_value[1] is not None:
                return self.read_block_value()
            return r.choice(self.floats)
        kind = r.randint(0, 11)
        a, b = self.float_expr(ctx, depth + 1), self.float_expr(ctx, depth + 1)
        if kind <= 5:
            return f"({a} {r.choice(['+', '-', '*', '/', '+', '*'])} {b})"
        if kind == 6:
            return f"{r.choice(['min', 'max', 'fminf', 'fmaxf'])}({a}, {b})"
        if kind == 7:
            return f"sqrtf(fabsf({a}))"
        if kind == 8:
            return f"({self.cond(ctx, depth + 1)} ? {a} : {b})"
        if kind == 9 and self.helpers:
            return f"{r.choice(self.helpers)}({a}, {self.uint_expr(ctx, depth + 1)})"
        if kind == 10:
            return f"__saturatef({a})"
        return f"(-({a}))"

    def cond(self, ctx, depth=0):
        r = self.rng
        kind = r.randint(0, 4)
        if kind == 0:
            return f"({self.float_expr(ctx, depth + 1)} {r.choice(['<', '>', '<=', '=='])} {self.float_expr(ctx, depth + 1)})"
        if kind == 1:
            return f"(({self.uint_expr(ctx, depth + 1)} & 1u) == 0u)"
        if kind == 2:
            return f"({self.uint_expr(ctx, depth + 1)} < {self.uint_expr(ctx, depth + 1)})"
        if kind == 3:
            return f"(tid % {r.randint(2, 5)}u == {r.randint(0, 1)}u)"
        return f"(({self.uint_expr(ctx, depth + 1)} % 3u) != 0u)"

    def uniform_cond(self):
        return f"(({self.uniform_uint()}) % {self.rng.randint(2, 4)}u {self.rng.choice(['==', '!='])} 0u)"

    # ---- state across branches ------------------------------------------------------------
    def snapshot(self):
        return {s: p.copy() for s, p in self.shared.items()}, (
            self.block_value[1].copy() if self.block_value and self.block_value[1] else None
        )

    def restore(self, snap):
        phases, block = snap
        for s, p in phases.items():
            self.shared[s] = p.copy()
        if block is not None:
            self.block_value = (self.block_value[0], block.copy())

    def join_into(self, snap):
        phases, block = snap
        for s, p in phases.items():
            self.shared[s].join(p)
        if block is not None and self.block_value[1] is not None:
            self.block_value[1].join(block)

    def barrier(self, depth):
        self.emit(depth, "__syncthreads();")
        for s in self.shared:
            self.shared[s] = Phase()
        if self.block_value and self.block_value[1] is not None:
            self.block_value = (self.block_value[0], Phase())

    # ---- statements -----------------------------------------------------------------------
    def block(self, ctx, depth, count):
        for _ in range(count):
            self.statement(ctx, depth)

    def statement(self, ctx, depth):
        r = self.rng
        self.statements += 1
        budget_left = self.statements < 60
        choices = [("assign_float", 6), ("assign_uint", 3), ("swap", 1.5), ("shared_write", 2)]
        if budget_left and depth < 4:
            choices += [("if_thread", 2), ("thread_loop", 1.5), ("uniform_loop", 1.5)]
            if ctx.uniform:
                choices += [("uniform_if", 1)]
        if ctx.barriers:
            choices += [("barrier", 1.5)]
        if ctx.top and not self.may_have_returned:
            choices += [("scan", 0.4), ("publish", 0.4)]
        choices += [("early_return", 0.5), ("private_write", 0.7 if self.private else 0)]
        choices += [("guarded_load", 0.6)]
        total = sum(w for _, w in choices)
        pick = r.uniform(0, total)
        for kind, weight in choices:
            pick -= weight
            if pick <= 0:
                break
        getattr(self, "s_" + kind)(ctx, depth)

    def s_assign_float(self, ctx, depth):
        self.emit(depth, f"{self.rng.choice(self.floats)} = {self.float_expr(ctx)};")

    def s_assign_uint(self, ctx, depth):
        self.emit(depth, f"{self.rng.choice(self.uints)} = {self.uint_expr(ctx)};")

    def s_swap(self, ctx, depth):
        a, b, c = self.rng.sample(self.floats, 3)
        t = self.fresh("t")
        if self.chance(0.5):
            self.emit(depth, f"{{ const float {t} = {a}; {a} = {b}; {b} = {t}; }}")
        else:
            self.emit(depth, f"{{ const float {t} = {a}; {a} = {b}; {b} = {c}; {c} = {t}; }}")

    def s_shared_write(self, ctx, depth):
        if not self.shared or self.chance(0.3):
            if len(self.shared) < 2:
                name = self.fresh(f"{self.name}_sh")
                self.globals.append(f"__shared__ float {name}[{SHARED_SIZE}];")
                self.shared[name] = Phase()
        name = self.rng.choice(list(self.shared))
        phase = self.shared[name]
        if phase.read_other:
            return self.s_assign_float(ctx, depth)
        value = self.float_expr(ctx)
        phase = self.shared[name]  # the value's reads may have changed it
        if phase.read_other:
            return self.s_assign_float(ctx, depth)
        phase.wrote = True
        self.emit(depth, f"{name}[tid] = {value};")
        if ctx.top and not self.may_have_returned:
            self.filled.add(name)

    def s_if_thread(self, ctx, depth):
        inner = ctx.inner(uniform=False, barriers=False)
        self.emit(depth, f"if {self.cond(ctx)} {{")
        self.block(inner, depth + 1, self.rng.randint(1, 3))
        if self.chance(0.5):
            self.emit(depth, "} else {")
            self.block(inner, depth + 1, self.rng.randint(1, 3))
        self.emit(depth, "}")

    def s_uniform_if(self, ctx, depth):
        # Every thread takes the same side, so each side starts from the state before; but
        # in a loop without barriers threads at different turns may take different sides
        # within one phase, and there both sides count together.
        if not ctx.barriers:
            return self.s_if_thread(ctx, depth)
        before = self.snapshot()
        inner = ctx.inner()
        self.emit(depth, f"if {self.uniform_cond()} {{")
        self.block(inner, depth + 1, self.rng.randint(1, 3))
        then = self.snapshot()
        self.restore(before)
        if self.chance(0.6):
            self.emit(depth, "} else {")
            self.block(inner, depth + 1, self.rng.randint(1, 3))
        self.emit(depth, "}")
        self.join_into(then)

    def s_thread_loop(self, ctx, depth):
        r = self.rng
        j = self.fresh("j")
        inner = ctx.inner(uniform=False, barriers=False, loop=True)
        form = r.randint(0, 3)
        if form == 0:
            self.emit(depth, f"for (unsigned {j} = 0; {j} < ({self.uint_expr(ctx, 1)}) % {r.randint(2, 5)}u; ++{j}) {{")
        elif form == 1:
            self.emit(depth, f"for (unsigned {j} = 0; {j} != ({self.uint_expr(ctx, 1)} & 3u); ++{j}) {{")
        elif form == 2:
            self.emit(depth, f"for (unsigned {j} = tid % 3u; {j} < 4u; ++{j}) {{")
        else:
            self.emit(depth, f"for (unsigned {j} = 0; {j} < {r.randint(1, 6)}u; ++{j}) {{")
        self.thread_counters.append(j)
        self.block(inner, depth + 1, r.randint(1, 3))
        if self.chance(0.3):
            self.emit(depth + 1, f"if {self.cond(inner)} {r.choice(['break', 'continue'])};")
            self.block(inner, depth + 1, 1)
        self.thread_counters.pop()
        self.emit(depth, "}")

    def s_uniform_loop(self, ctx, depth):
        r = self.rng
        rc = self.fresh("r")
        bound = r.choice([f"{r.randint(1, 4)}u", f"({self.uniform_uint()}) % {r.randint(2, 5)}u", "static_cast<unsigned>(p) % 4u"])
        with_barriers = ctx.barriers and self.chance(0.7)
        inner = ctx.inner(barriers=with_barriers, loop=True)
        self.emit(depth, f"for (unsigned {rc} = 0; {rc} < {bound}; ++{rc}) {{")
        self.uniform_counters.append(rc)
        if with_barriers and self.chance(0.5):
            # A barrier first: whatever the last turn left open is closed before anything
            # of the next turn runs; after the loop both that and the state before hold.
            before = self.snapshot()
            self.barrier(depth + 1)
            self.block(inner, depth + 1, r.randint(1, 4))
            self.join_into(before)
        elif with_barriers:
            # A barrier last: each turn starts from the state before the loop or a fresh
            # phase, and so does whatever follows the loop.
            before = self.snapshot()
            self.block(inner, depth + 1, r.randint(1, 4))
            self.barrier(depth + 1)
            self.restore(before)
        else:
            self.block(inner, depth + 1, r.randint(1, 3))
        self.uniform_counters.pop()
        self.emit(depth, "}")

    def s_barrier(self, ctx, depth):
        self.barrier(depth)

    def s_early_return(self, ctx, depth):
        q = self.rng.randint(0, 3)
        self.emit(depth, f"if {self.cond(ctx)} {{ out[gid * 4u + {q}u] = {self.rng.choice(self.floats)}; return; }}")
        self.may_have_returned = True

    def s_private_write(self, ctx, depth):
        name, size = self.private
        self.emit(depth, f"{name}[({self.uint_expr(ctx, 1)}) % {size}u] = {self.float_expr(ctx)};")

    def s_guarded_load(self, ctx, depth):
        f = self.rng.choice(self.floats)
        u = self.rng.choice(self.uints)
        if self.constant is None or self.chance(0.4):
            self.emit(depth, f"if ({u} < static_cast<unsigned>(n)) {f} = in[{u}];")
            return
        name, size = self.constant
        self.emit(depth, f"if ({u} < {size}u) {f} = {name}[{u}];")

    def s_scan(self, ctx, depth):
        """Hillis-Steele scan through two shared buffers swapped by pointer."""
        a, b = self.fresh(f"{self.name}_pa"), self.fresh(f"{self.name}_pb")
        self.globals.append(f"__shared__ float {a}[{SHARED_SIZE}];")
        self.globals.append(f"__shared__ float {b}[{SHARED_SIZE}];")
        src, dst, off, t = self.fresh("src"), self.fresh("dst"), self.fresh("off"), self.fresh("tp")
        f = self.rng.choice(self.floats)
        self.barrier(depth)  # closes whatever phase was open
        self.emit(depth, f"{a}[tid] = {f};")
        self.emit(depth, "__syncthreads();")
        self.emit(depth, f"float* {src} = {a};")
        self.emit(depth, f"float* {dst} = {b};")
        self.emit(depth, f"for (unsigned {off} = 1; {off} < blockDim.x; {off} *= 2u) {{")
        self.emit(depth + 1, f"{dst}[tid] = tid >= {off} ? {src}[tid] + {src}[tid - {off}] : {src}[tid];")
        self.emit(depth + 1, "__syncthreads();")
        self.emit(depth + 1, f"float* {t} = {src}; {src} = {dst}; {dst} = {t};")
        self.emit(depth, "}")
        g = self.rng.choice(self.floats)
        self.emit(depth, f"{g} = {g} + {src}[{self.rng.choice(['tid', 'blockDim.x - 1u - tid', '(tid + 1u) % blockDim.x'])}];")
        self.barrier(depth)

    def s_publish(self, ctx, depth):
        """Thread 0 writes its block's device variable through a call kept out of line."""
        if self.block_value is None:
            name = f"{self.name}_blockValue"
            self.globals.append(f"__device__ float {name}[64];")
            self.globals.append(
                f"__device__ __noinline__ void {self.name}_publish(float v) {{ {name}[blockIdx.x] = v; }}"
            )
            self.block_value = (name, None)
        self.barrier(depth)
        self.emit(depth, f"if (tid == 0u) {self.name}_publish({self.float_expr(ctx)});")
        self.emit(depth, "__syncthreads();")
        self.block_value = (self.block_value[0], Phase())

    def read_block_value(self):
        name, phase = self.block_value
        phase.read_other = True
        return f"{name}[blockIdx.x]"

    # ---- the kernel -----------------------------------------------------------------------
    def helper(self):
        h = self.fresh(f"{self.name}_h")
        body = []
        r = self.rng
        body.append(f"__device__ __noinline__ float {h}(float x, unsigned u) {{")
        body.append("  const unsigned tid = threadIdx.x;")
        body.append(f"  float acc = x * {r.choice(FLOAT_LITERALS)};")
        if self.chance(0.6):
            body.append(f"  for (unsigned i = 0; i < (u + tid) % {r.randint(2, 5)}u; ++i) acc = acc + static_cast<float>(i ^ tid);")
        body.append(f"  return acc {r.choice(['+', '-', '*'])} static_cast<float>((tid * {r.randint(1, 9)}u + blockDim.x) & 255u);")
        body.append("}")
        self.globals.append("\n".join(body))
        self.helpers.append(h)

    def write(self):
        r = self.rng
        for _ in range(r.choice([0, 0, 1, 1, 2])):
            self.helper()
        if self.chance(0.4):
            name = f"{self.name}_table"
            values = ", ".join(f"{r.uniform(-4, 4):.3f}f" for _ in range(16))
            self.globals.append(f"__constant__ float {name}[16] = {{{values}}};")
            self.constant = (name, 16)
        self.emit(0, "const unsigned tid = threadIdx.x;")
        self.emit(0, "const unsigned gid = blockIdx.x * blockDim.x + tid;")
        self.emit(0, "float f0 = in[gid % static_cast<unsigned>(n)];")
        self.emit(0, "float f1 = in[(gid * 3u + 1u) % static_cast<unsigned>(n)];")
        self.emit(0, "float f2 = static_cast<float>(tid) * 0.25f;")
        self.emit(0, "float f3 = static_cast<float>(p) - 1.5f;")
        self.emit(0, "unsigned u0 = gid * 2654435761u;")
        self.emit(0, "unsigned u1 = tid + static_cast<unsigned>(p);")
        if self.chance(0.35):
            size = r.choice([4, 16, 64, 64, 256, 2048])  # 2048: 8 KB per thread
            name = f"priv"
            self.private = (name, size)
            self.emit(0, f"float {name}[{size}];")
            self.emit(0, f"for (unsigned q = 0; q < {size}u; ++q) {name}[q] = f0 + static_cast<float>(q * (tid + 1u));")
        top = Context(uniform=True, barriers=True, top=True, loop_depth=0)
        self.block(top, 0, r.randint(4, 12))
        for q in range(4):
            self.emit(0, f"out[gid * 4u + {q}u] = {self.floats[q] if q < 3 else 'static_cast<float>(u0 & 65535u) + f3'};")
        head = "\n".join(self.globals)
        body = "\n".join(self.lines)
        return (
            f"// seed {self.seed}\n{head}\n"
            f"__global__ void {self.name}(const float* in, float* out, int n, int p) {{\n{body}\n}}\n"
        )


def kernel(seed):
    return KernelWriter(seed).write()


def batch(seeds):
    """One kernel file: the kernels of `seeds`, their launchers and the table the driver reads."""
    parts = ["#include <gpu_launch.h>", '#include "tests/lanes-diff/diff_kernels.h"', "", "namespace {", ""]
    for s in seeds:
        parts.append(kernel(s))
    parts.append("}  // namespace\n")
    parts.append("const DiffKernel kDiffKernels[] = {")
    for s in seeds:
        parts.append(
            f"    {{{s}u, [](dim3 g, dim3 b, const float* in, float* out, int n, int p) {{"
            f" return launchKernel<k{s}>(g, b, in, out, n, p); }}}},"
        )
    parts.append("};")
    parts.append(f"const int kDiffKernelCount = {len(seeds)};")
    return "\n".join(parts) + "\n"


if __name__ == "__main__":
    import sys

    print(kernel(int(sys.argv[1]) if len(sys.argv) > 1 else 1))
