// The exit-time check that no console or log output was lost. A program whose standard output
// could not be written (a full disk, a reader that ignores SIGPIPE's EPIPE) or whose module
// log dropped lines says so in one line on standard error, and a status that would have been
// 0 becomes kLostOutputStatus. When every write succeeded it prints nothing and changes nothing.
#pragma once

#include <string>

#include "platform/output.h"

// EX_IOERR of sysexits.h: an input/output error.
constexpr int kLostOutputStatus = 74;

// The line for what was lost, without its line break; empty when nothing was.
// stdoutFailed: standard output could not be written, stdoutError its errno (0: unknown).
std::string lostOutputLine(bool stdoutFailed, int stdoutError, LostOutput other);

// Registers the check to run after every other exit handler that may still write (the host
// runtime's module release); call it before static initialisation (main.cpp does, from
// .preinit_array).
void checkOutputAtExit();
