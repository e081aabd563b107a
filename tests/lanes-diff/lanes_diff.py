#!/usr/bin/env python3
"""Random kernels on the lanes against the fibers, bit for bit.

    tests/lanes-diff/lanes_diff.py [--build build/host] [--seeds A..B] [--batch N] [--jobs N]
                                   [--isa portable,avx2,avx512] [--keep DIR] [--known-failing FILE]

For each seed kernelgen.py writes a kernel; kernels go into one file per batch, compiled as
the build compiles kernel files (clang-16 with the lanes pass, the three instruction sets),
and linked with the driver. Each batch runs once held to the fibers (HOSTGPU_BARRIERS=fibers)
and once per instruction set on the lanes; every float every launch wrote must be the same,
except that where both are NaN their payloads may differ (--strict-nan counts those too):
LLVM gives no NaN's payload, and an addition of two NaNs keeps the first operand's on x86,
whichever the optimiser put first.
A batch that does not compile is split until the kernels that fail are found; a crash or a
hang (--timeout) is pinned on the kernel that was running. Every seed that differs is listed
with what differed, and its kernel alone is kept in --keep as a file the build compiles.

Seeds listed in --known-failing (one per line, "# ..." comments) are not run (with
--run-known they are, may fail without failing the run, and one that passes is reported so
it can come off the list). Exit status 0 when no other seed failed, 1 otherwise, 2 for a
usage error.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kernelgen  # noqa: E402

SHAPES = 8  # launch shapes per kernel, as in driver.cpp
RECORD = struct.Struct("<5I")
PATHS = {0: "none", 1: "lanes", 2: "loop", 3: "fibers"}


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        if ".." in part:
            a, b = part.split("..")
            seeds.extend(range(int(a), int(b) + 1))
        else:
            seeds.append(int(part))
    return seeds


def read_known(path):
    known = {}
    if not path:
        return known
    with open(path) as f:
        for line in f:
            text = line.split("#", 1)
            if text[0].strip():
                known[int(text[0])] = text[1].strip() if len(text) > 1 else ""
    return known


def read_records(path):
    """seed -> [(path, status, bytes)] for the kernels whose every launch was written."""
    results = {}
    try:
        data = open(path, "rb").read()
    except FileNotFoundError:
        return results
    at = 0
    while at + RECORD.size <= len(data):
        seed, shape, lpath, status, count = RECORD.unpack_from(data, at)
        end = at + RECORD.size + 4 * count
        if end > len(data):
            break
        results.setdefault(seed, []).append((lpath, status, data[at + RECORD.size : end]))
        at = end
    return {s: r for s, r in results.items() if len(r) == SHAPES}


class Runner:
    def __init__(self, config, args):
        self.config = config
        self.args = args

    def compile(self, seeds, work):
        source = os.path.join(work, "batch.cu")
        with open(source, "w") as f:
            f.write(kernelgen.batch(seeds))
        obj = os.path.join(work, "batch.o")
        cmd = [self.config["clang"], *self.config["flags"], "-fpass-plugin=" + self.config["plugin"]]
        cmd += ["-I" + d for d in self.config["includes"]] + ["-c", source, "-o", obj]
        try:
            done = subprocess.run(cmd, capture_output=True, text=True, timeout=self.args.compile_timeout)
        except subprocess.TimeoutExpired:
            return None, "compile: no result after %d s" % self.args.compile_timeout
        if done.returncode != 0:
            lines = done.stderr.strip().splitlines()
            errors = [line for line in lines if "error" in line] or lines or ["status %d" % done.returncode]
            return None, "compile: " + errors[0]
        exe = os.path.join(work, "batch")
        link = [self.config["cxx"], obj, *self.config["link"], "-o", exe]
        done = subprocess.run(link, capture_output=True, text=True)
        if done.returncode != 0:
            return None, "link: " + done.stderr.strip()
        return exe, None

    def run(self, exe, seeds, env, work, label):
        """seed -> records, and seed -> why it has none (crash, hang)."""
        results, broken = {}, {}
        first = 0
        attempt = 0
        while first < len(seeds):
            attempt += 1
            out = os.path.join(work, f"{label}.{attempt}.bin")
            try:
                done = subprocess.run(
                    [exe, out, str(first)],
                    env={**os.environ, **env},
                    capture_output=True,
                    text=True,
                    timeout=self.args.timeout,
                )
                status = done.returncode
                why = None if status == 0 else describe_status(status, done.stderr)
            except subprocess.TimeoutExpired:
                why = f"no result after {self.args.timeout} s"
            got = read_records(out)
            results.update(got)
            if why is None:
                break
            # The first kernel without all its records is the one that was running.
            stuck = next((i for i in range(first, len(seeds)) if seeds[i] not in got), None)
            if stuck is None:
                broken.setdefault(None, why)
                break
            broken[seeds[stuck]] = why
            first = stuck + 1
        return results, broken

    def batch(self, seeds):
        """seed -> list of what differed (empty: same bits everywhere); seed -> ran on lanes."""
        work = tempfile.mkdtemp(prefix="lanes-diff.")
        try:
            exe, error = self.compile(seeds, work)
            if exe is None:
                if len(seeds) == 1:
                    return {seeds[0]: [error]}, {}
                half = len(seeds) // 2
                a, la = self.batch(seeds[:half])
                b, lb = self.batch(seeds[half:])
                return {**a, **b}, {**la, **lb}
            problems = {s: [] for s in seeds}
            lanes = {s: False for s in seeds}
            want, broken = self.run(exe, seeds, {"HOSTGPU_BARRIERS": "fibers"}, work, "fibers")
            for s, why in broken.items():
                problems.setdefault(s, []).append(f"fibers: {why}")
            for isa in self.args.isa:
                got, broken = self.run(exe, seeds, {"HOSTGPU_BARRIERS": "auto", "VELMORA_ISA": isa}, work, isa)
                for s, why in broken.items():
                    problems.setdefault(s, []).append(f"lanes {isa}: {why}")
                for s in seeds:
                    if s in want and s in got:
                        lanes[s] |= any(r[0] == 1 for r in got[s])
                        problems[s] += compare(want[s], got[s], isa, self.args.strict_nan)
            return problems, lanes
        finally:
            shutil.rmtree(work, ignore_errors=True)


def describe_status(status, stderr):
    lines = stderr.strip().splitlines()
    tail = f": {lines[-1]}" if lines else ""
    if status < 0:
        return f"killed by signal {-status}{tail}"
    return f"exit status {status}{tail}"


def is_nan(bits):
    return (bits & 0x7F800000) == 0x7F800000 and (bits & 0x007FFFFF) != 0


def compare(want, got, isa, strict_nan):
    shapes = [(1, 3), (7, 3), (16, 1), (17, 37), (64, 3), (100, 3), (256, 1), (1024, 3)]
    found = []
    for s, ((_, wstatus, wbytes), (gpath, gstatus, gbytes)) in enumerate(zip(want, got)):
        block, grid = shapes[s]
        where = f"lanes {isa} ({PATHS.get(gpath, gpath)}), block {block}, grid {grid}"
        if wstatus != gstatus:
            found.append(f"{where}: launch status {gstatus}, fibers {wstatus}")
            continue
        if wbytes == gbytes:
            continue
        w = struct.unpack(f"<{len(wbytes) // 4}I", wbytes)
        g = struct.unpack(f"<{len(gbytes) // 4}I", gbytes)
        wrong = [i for i in range(len(w)) if w[i] != g[i] and not (not strict_nan and is_nan(w[i]) and is_nan(g[i]))]
        if not wrong:
            continue
        i = wrong[0]
        found.append(
            f"{where}: {len(wrong)} of {len(w)} floats differ; first: thread {i // 4} output {i % 4}, "
            f"0x{g[i]:08x} where the fibers give 0x{w[i]:08x}"
        )
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/host", help="the host build tree (default build/host)")
    parser.add_argument("--config", help="the tree's lanes-diff.json (default: found in --build)")
    parser.add_argument("--seeds", default="1..24", help="A..B, or a comma-separated list of seeds and ranges")
    parser.add_argument("--batch", type=int, default=12, help="kernels per compiled file (default 12)")
    parser.add_argument("--jobs", type=int, default=1, help="batches at once (default 1)")
    parser.add_argument("--isa", default="portable,avx2,avx512", help="VELMORA_ISA values the lanes run at")
    parser.add_argument("--timeout", type=int, default=120, help="seconds a batch may run (default 120)")
    parser.add_argument("--compile-timeout", type=int, default=600)
    parser.add_argument("--keep", help="where the kernels of failing seeds are kept (default: in the tree)")
    parser.add_argument("--known-failing", help="seeds known to differ, one a line: not run")
    parser.add_argument("--run-known", action="store_true", help="run the known-failing seeds too")
    parser.add_argument(
        "--strict-nan",
        action="store_true",
        help="count a NaN with other payload bits as a difference (LLVM may swap the operands of an "
        "addition of two NaNs, and x86 keeps the first one's payload)",
    )
    parser.add_argument("--print", type=int, metavar="SEED", help="print the kernel of SEED and stop")
    args = parser.parse_args()
    if args.print is not None:
        print(kernelgen.kernel(args.print), end="")
        return 0
    try:
        seeds = parse_seeds(args.seeds)
    except ValueError:
        parser.error(f"--seeds {args.seeds!r}: expected A..B or a list of them")
    args.isa = [i for i in args.isa.split(",") if i]
    config_path = args.config or os.path.join(args.build, "tests", "lanes-diff", "lanes-diff.json")
    if not os.path.exists(config_path):
        print(f"lanes-diff: {config_path} not found: build the host tree with the lanes pass first", file=sys.stderr)
        return 2
    with open(config_path) as f:
        config = json.load(f)
    keep = args.keep or os.path.join(os.path.dirname(config_path), "failures")
    known = read_known(args.known_failing)
    skipped = [] if args.run_known else [s for s in seeds if s in known]
    seeds = [s for s in seeds if s not in skipped]
    runner = Runner(config, args)
    batches = [seeds[i : i + args.batch] for i in range(0, len(seeds), args.batch)]
    problems, lanes = {}, {}
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for p, l in pool.map(runner.batch, batches):
            problems.update(p)
            lanes.update(l)
    failing = sorted(s for s, found in problems.items() if s is not None and found)
    if None in problems and problems[None]:
        print("lanes-diff: a run failed outside any kernel: " + "; ".join(problems[None]))
    unexpected = []
    for s in failing:
        os.makedirs(keep, exist_ok=True)
        path = os.path.join(keep, f"seed-{s}.cu")
        with open(path, "w") as f:
            f.write(kernelgen.batch([s]))
        tag = "known" if s in known else "FAILS"
        print(f"seed {s}: {tag}, kernel in {path}")
        for line in problems[s][:6]:
            print(f"  {line}")
        if len(problems[s]) > 6:
            print(f"  ... and {len(problems[s]) - 6} more")
        if s not in known:
            unexpected.append(s)
    for s in sorted(set(known) & set(seeds)):
        if s not in failing:
            print(f"seed {s}: passes now; take it off {args.known_failing}")
    on_lanes = sum(1 for s in seeds if lanes.get(s))
    print(
        f"lanes-diff: {len(seeds)} kernels, {on_lanes} ran on the lanes, {len(failing)} differ "
        f"({len(unexpected)} not known to)" + (f"; {len(skipped)} known to differ not run" if skipped else "")
    )
    if unexpected:
        print("rerun one: " + " ".join([sys.argv[0], "--build", args.build, "--seeds", str(unexpected[0])]))
        return 1
    if problems.get(None):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
