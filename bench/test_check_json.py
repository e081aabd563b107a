"""check_json.py against small made-up reports: it passes a sound one and stops on each
fault it is there to catch, with the fault named in its message."""
import copy
import json
import pathlib
import subprocess
import sys

CHECK = pathlib.Path(__file__).with_name("check_json.py")


def row(kind, threads, path=None, ratio=1.2, bound="arithmetic", **extra):
    size = {"bodies": 1024} if kind.startswith("nbody") else {"particles": 10000}
    r = {"kind": kind, **({"path": path} if path else {}), **size, "threads": threads, "median_ms": 1.2 * ratio,
         "best_ms": 1.1, "reps": 2, ("pairs_per_s" if "bodies" in size else "bytes_per_s"): 1e9,
         "arithmetic_floor_ms": 1.2, "traffic_floor_ms": 0.5, "floor_ms": 1.2, "floor_ratio": ratio,
         "bound": bound}
    if kind in ("host-step", "swarm-kernel", "nbody-tiled", "nbody-direct"):
        r["bits_equal_floor"] = True
    r.update(extra)
    return r


def sound():
    rows = []
    for threads in (2, 1):
        rows += [row("host-step", threads), row("host-step-portable", threads),
                 row("host-step-1thread-reference", threads), row("swarm-kernel", threads, "lanes"),
                 row("nbody-tiled", threads, "lanes"), row("nbody-direct", threads, "lanes")]
    rows += [row("nbody-tiled", 2, "fibers", ratio=4), row("nbody-direct", 2, "loop", ratio=9)]
    peer = [row("nbody-tiled", 2, "pocl", ratio=8, max_ulps=0, lanes_speedup=3.5, peer="PoCL"),
            row("swarm-kernel", 2, "pocl", ratio=2, max_ulps=0, lanes_speedup=3, peer="PoCL")]
    for p in peer:
        del p["bits_equal_floor"]
    return {"runtime": "host", "threads": 2, "rows": rows, "peer": peer, "failures": []}


def breaks(report, where):
    """The report with one fault put in by `where`."""
    broken = copy.deepcopy(report)
    where(broken)
    return broken


def run(report):
    result = subprocess.run([sys.executable, str(CHECK), "host"], input=json.dumps(report), text=True,
                            capture_output=True)
    return result.returncode, result.stderr.strip()


def main():
    status, message = run(sound())
    assert status == 0, f"a sound report was rejected: {message}"

    def set_row(i, **fields):
        return lambda r: r["rows"][i].update(fields)

    faults = [
        ("beats its floor", set_row(0, floor_ratio=0.9, median_ms=1.08)),
        ("bound is", set_row(3, bound="memory")),
        ("is not the binding", set_row(4, bound="traffic")),
        ("bits_equal_floor", set_row(4, bits_equal_floor=False)),
        ("median_ms is", set_row(1, median_ms=float("nan"))),
        ("did not run", set_row(2, error="out of memory")),
        ("no nbody-direct row on 1 threads",
         lambda r: r.update(rows=[x for x in r["rows"] if not (x["kind"] == "nbody-direct" and x["threads"] == 1)])),
        ("never on the fibers",
         lambda r: r.update(rows=[x for x in r["rows"] if x.get("path") != "fibers"])),
        ("ulp from our kernel", lambda r: r["peer"][0].update(max_ulps=3)),
        ("peer rows", lambda r: r.update(peer=r["peer"][:1])),
        ("not one line", lambda r: r["peer"][1].update(error="no platform\nsecond line")),
        ("the bench's own checks failed", lambda r: r.update(failures=[{"what": "x"}])),
    ]
    for expected, fault in faults:
        status, message = run(breaks(sound(), fault))
        assert status != 0 and expected in message, f"{expected!r}: status {status}, message {message!r}"

    # A sanitizer build times instrumented floors, which are no limits: they are not held to.
    sanitized = breaks(sound(), lambda r: r.update(floors_checked=False) or r["rows"][0].update(floor_ratio=0.9))
    status, message = run(sanitized)
    assert status == 0, f"a sanitizer build's report was held to its floors: {message}"

    # A peer that could not run says so in one line, and that alone is no failure.
    without_peer = breaks(sound(), lambda r: [p.clear() or p.update(kind=k, error="no OpenCL platform is installed")
                                              for p, k in zip(r["peer"], ("nbody-tiled", "swarm-kernel"))])
    status, message = run(without_peer)
    assert status == 0, f"a report without the peer was rejected: {message}"
    print(f"check_json: the sound report passes, {len(faults)} faulty ones are stopped")


main()
