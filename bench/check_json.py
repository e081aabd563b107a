"""Reads velmora-bench --json output on stdin and fails unless it is one JSON object whose
rows are all there, timed, held to their floors and named by their binding limit; that no
step beats its floor (but in a sanitizer build); that every kernel on the host runtime gives its floor's bits; and
that the OpenCL peer either ran, agreeing with our kernels within its ulp bound, or says in
one line why not. Without a usable device (a cuda build on a machine without a GPU) the
device rows may carry an error text instead."""
import json
import math
import sys

PEER_ULPS = 0  # the peer builds with correctly rounded division and square root, no contraction

runtime = sys.argv[1]
text = sys.stdin.read()
try:
    report = json.loads(text)
except ValueError as error:
    sys.exit(f"not one JSON object: {error}\n{text[:500]}")


def positive(row, key):
    value = row.get(key)
    if not isinstance(value, (int, float)) or not math.isfinite(value) or value <= 0:
        sys.exit(f"{row['kind']} [{row.get('path', '')}]: {key} is {value!r}")
    return value


def check_timed(row):
    positive(row, "median_ms")
    positive(row, "pairs_per_s" if "bodies" in row else "bytes_per_s")
    floor = positive(row, "floor_ms")
    if row.get("bound") not in ("arithmetic", "traffic"):
        sys.exit(f"{row['kind']}: bound is {row.get('bound')!r}")
    binding = row["arithmetic_floor_ms" if row["bound"] == "arithmetic" else "traffic_floor_ms"]
    if binding != floor:
        sys.exit(f"{row['kind']}: the floor {floor} ms is not the binding {row['bound']} floor {binding} ms")
    if not positive(row, "floor_ratio") >= 1 and report.get("floors_checked") is not False:
        sys.exit(f"{row['kind']} [{row.get('path', '')}] at {row.get('bodies', row.get('particles'))} "
                 f"beats its floor: {row['floor_ratio']}x")


if report.get("runtime") != runtime:
    sys.exit(f"runtime {report.get('runtime')!r}, built for {runtime!r}")
if report.get("failures"):
    sys.exit(f"the bench's own checks failed: {report['failures']}")

device_kinds = {"swarm-kernel", "nbody-tiled", "nbody-direct"}
kernel_paths = {"host": {"lanes", "loop", "fibers"}, "cuda": {"gpu"}}[runtime]
seen = set()
for row in report["rows"]:
    seen.add((row["kind"], row["threads"]))
    if "error" in row:
        if runtime == "cuda" and row["kind"] in device_kinds:
            continue
        sys.exit(f"{row['kind']} did not run: {row['error']}")
    check_timed(row)
    if row["kind"] in device_kinds and row.get("path") not in kernel_paths:
        sys.exit(f"{row['kind']}: path {row.get('path')!r}, expected one of {sorted(kernel_paths)}")
    if runtime == "host" and row["kind"] in device_kinds | {"host-step"} and row.get("bits_equal_floor") is not True:
        sys.exit(f"{row['kind']} [{row['path']}]: bits_equal_floor is {row.get('bits_equal_floor')!r}")

threads = report["threads"]
expected = {"host-step", "host-step-portable", "host-step-1thread-reference", "swarm-kernel", "nbody-tiled",
            "nbody-direct"}
for kind in expected:
    for count in {threads, 1}:
        if (kind, count) not in seen:
            sys.exit(f"no {kind} row on {count} threads")
if runtime == "host":
    # A build without the lanes pass (GCC, the sanitizer trees) runs it on the fibers twice.
    paths = {row.get("path") for row in report["rows"] if row["kind"] == "nbody-tiled"}
    if "fibers" not in paths:
        sys.exit(f"the tiled kernel ran on {sorted(paths)}, never on the fibers")

peer = report["peer"]
if {row["kind"] for row in peer} != {"nbody-tiled", "swarm-kernel"}:
    sys.exit(f"peer rows {[row['kind'] for row in peer]}, expected nbody-tiled and swarm-kernel")
ours_ran = {row["kind"] for row in report["rows"] if "error" not in row}
for row in peer:
    if "error" in row:
        if "\n" in row["error"] or not row["error"]:
            sys.exit(f"peer {row['kind']}: the error is not one line: {row['error']!r}")
        continue
    if runtime == "cuda" and row["kind"] not in ours_ran:
        # No GPU here: nothing of ours to take floors from or to compare with.
        positive(row, "median_ms")
        continue
    check_timed(row)
    if not row["max_ulps"] <= PEER_ULPS:
        sys.exit(f"peer {row['kind']}: {row['max_ulps']} ulp from our kernel, bound {PEER_ULPS}")
    positive(row, "lanes_speedup")
