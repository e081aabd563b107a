"""How each program meets the process around it: standard descriptors closed at start,
malformed settings, no X display or one that goes away, SIGINT and SIGTERM, and a reader
of its output that goes away. Every exit status here is one the README lists."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import time

import harness
from harness import check

# Malformed values of every setting; each must stop the program before its window opens.
BAD_SETTINGS = [
    ("HOSTGPU_FAIL", "MAP"),
    ("HOSTGPU_FAIL", "bogus"),
    ("HOSTGPU_FAIL", "map,unmap"),
    ("HOSTGPU_FAIL", "map:abc"),
    ("HOSTGPU_FAIL", "map:-5"),
    ("HOSTGPU_FAIL", "map:99999999999999999999"),
    ("VELMORA_THREADS", "4294967297"),
    ("VELMORA_THREADS", "3abc"),
    ("VELMORA_THREADS", " 2"),
    ("VELMORA_ISA", "PORTABLE"),
    ("HOSTGPU_BARRIERS", "Fibers"),
    ("HOSTGPU_MODULE_LOG", "/nonexistent/registrations.log"),
]
BAD_SETTING_STATUS = 2


def case_closed_stdout(ctx):
    # Started with `>&-`: the X connection must not become descriptor 1 and receive the
    # console output, which would leave the program waiting for a reply for good.
    program = ctx.start(closed=(1,))
    window = program.window(ctx.profile["title"])
    window.next_frames(2)
    window.key("q")
    status = program.wait_exit()
    check(status == 0, "status %d after q" % status)
    check(program.stderr() == "", "stderr %r" % program.stderr())


def case_closed_stderr(ctx):
    # Started with `2>&-`: the checked-call report must not go into the X connection.
    program = ctx.start(env={"HOSTGPU_FAIL": "map:3"}, closed=(2,))
    status = program.wait_exit(60)
    check(status == 255, "status %d after a failed map" % status)
    check(program.stdout().startswith("alokacja... \n"), "stdout %r" % program.stdout()[:100])


def module_logs_refused(directory):
    """Paths the module log must refuse at once: opening them for appending would block (a
    FIFO nobody reads) or cannot work (a socket, a directory)."""
    fifo = os.path.join(directory, "fifo")
    os.mkfifo(fifo)
    sock = os.path.join(directory, "socket")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(sock)
    return listener, [("HOSTGPU_MODULE_LOG", p) for p in (fifo, sock, directory)]


def case_bad_setting(ctx):
    directory = tempfile.mkdtemp(prefix="velmora-e2e-")
    listener, refused = module_logs_refused(directory)
    for name, value in BAD_SETTINGS + refused:
        # Without a display: a check made after the window opened would end in freeglut's
        # error instead of ours.
        env = ctx.display.env({name: value})
        del env["DISPLAY"]
        result = subprocess.run([ctx.program], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        err = result.stderr.decode(errors="replace")
        what = "%s=%r" % (name, value)
        check(result.returncode == BAD_SETTING_STATUS, "%s: status %d, stderr %r"
              % (what, result.returncode, err))
        check(result.stdout == b"", "%s: stdout %r" % (what, result.stdout))
        check(re.fullmatch(r'ERROR: %s="%s" is not accepted; expected [^\n]+\.\n'
                           % (name, re.escape(value)), err), "%s: stderr %r" % (what, err))
    listener.close()


LOST_OUTPUT = re.compile(r"ERROR: could not write (.+); output was lost\.\n")
LOST_OUTPUT_STATUS = 74


def case_lost_output(ctx):
    # Standard output on a full disk, then the module log: the quit key must not end with 0.
    for what, kw, lost in (
            ("stdout on /dev/full", {"stdout": "/dev/full"}, r"standard output( \(.+\))?"),
            ("HOSTGPU_MODULE_LOG=/dev/full", {"env": {"HOSTGPU_MODULE_LOG": "/dev/full"}},
             r"the module log /dev/full \(No space left on device\)")):
        program = ctx.start(**kw)
        program.window(ctx.profile["title"]).next_frames(2)
        program.window(ctx.profile["title"]).key("q")
        status = program.wait_exit()
        err = program.stderr()
        check(status == LOST_OUTPUT_STATUS, "%s: status %d after q, stderr %r" % (what, status, err))
        match = LOST_OUTPUT.fullmatch(err)
        check(match and re.fullmatch(lost, match.group(1)), "%s: stderr %r" % (what, err))
        if "stdout" not in kw:
            harness.check_console(program.stdout(), ctx.name, min_timings=0)


def unused_display():
    """A display number no X server answers on, by its socket path or abstract name."""
    for n in range(300, 400):
        path = "/tmp/.X11-unix/X%d" % n
        answered = False
        for address in (path, "\0" + path):
            with socket.socket(socket.AF_UNIX) as s:
                try:
                    s.connect(address)
                    answered = True
                except OSError:
                    pass
        if not answered:
            return ":%d" % n
    raise harness.TestFailure("no unused display number between :300 and :399")


def case_no_display(ctx):
    for display in (None, unused_display()):
        env = ctx.display.env({"DISPLAY": display})
        if display is None:
            del env["DISPLAY"]
        result = subprocess.run([ctx.program], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        expected = "freeglut (%s): failed to open display '%s'\n" % (ctx.program, display or "")
        check(result.returncode == 1, "DISPLAY=%s: status %d" % (display, result.returncode))
        check(result.stderr.decode() == expected, "DISPLAY=%s: stderr %r, not %r"
              % (display, result.stderr.decode(), expected))
        check(result.stdout == b"", "DISPLAY=%s: stdout %r" % (display, result.stdout))


def case_lost_display(ctx):
    program = ctx.start()
    program.window(ctx.profile["title"]).next_frames(2)
    server = ctx.display
    server.kill()
    status = program.wait_exit(30)
    check(status == 1, "status %d after the X server went away" % status)
    first = program.stderr().split("\n")[0]
    expected = "X connection to %s broken (explicit kill or server shutdown).\r" % server.display
    check(first == expected, "first stderr line %r, not %r" % (first, expected))


def case_signals(ctx):
    for sig in (signal.SIGINT, signal.SIGTERM):
        program = ctx.start()
        program.window(ctx.profile["title"]).next_frames(2)
        program.proc.send_signal(sig)
        status = program.wait_exit(10)
        check(status == -sig, "%s: status %d, not death by the signal" % (sig.name, status))
        check(program.stderr() == "", "%s: stderr %r" % (sig.name, program.stderr()))
        check("dealokacja" not in program.stdout(), "%s: the quit path ran" % sig.name)


def case_closed_pipe(ctx):
    # Output to a pipe is block-buffered, and flushed by each timing line: once the reader
    # has gone, the next flush ends the program with SIGPIPE.
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([ctx.program], stdout=subprocess.PIPE, stderr=err,
                                env=ctx.display.env(), preexec_fn=harness._die_with_parent)
        try:
            started = time.monotonic()
            first = proc.stdout.read(len("alokacja... \n"))
            arrived = time.monotonic()
            check(first == b"alokacja... \n", "first output %r" % first)
            proc.stdout.close()
            status = proc.wait(180)
            print("first output after %.1f s, SIGPIPE %.1f s later"
                  % (arrived - started, time.monotonic() - arrived))
            check(status == -signal.SIGPIPE, "status %d, not death by SIGPIPE" % status)
            err.seek(0)
            check(err.read() == b"", "stderr is not empty")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    harness.main({"closed-stdout": case_closed_stdout, "closed-stderr": case_closed_stderr,
                  "bad-setting": case_bad_setting, "no-display": case_no_display,
                  "lost-display": case_lost_display, "signals": case_signals,
                  "closed-pipe": case_closed_pipe, "lost-output": case_lost_output})
