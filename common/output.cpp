#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string described(const char* what, int error) {
  std::string text = what;
  if (error != 0) text += std::string(" (") + std::strerror(error) + ")";
  return text;
}

void checkAtExit(int status, void*) {
  errno = 0;
  const bool flushFailed = std::fflush(stdout) != 0;
  const int flushError = flushFailed ? errno : 0;
  const std::string line = lostOutputLine(flushFailed || std::ferror(stdout), flushError, lostOutput());
  if (line.empty()) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // exit() may not be called again from an exit handler; the remaining ones are the shared
  // libraries' destructors, which have nothing of ours left to write.
  if (status == 0) _exit(kLostOutputStatus);
}

}  // namespace

std::string lostOutputLine(bool stdoutFailed, int stdoutError, LostOutput other) {
  std::string lost;
  if (stdoutFailed) lost = described("standard output", stdoutError);
  if (other.what != nullptr) lost += (lost.empty() ? "" : " and ") + described(other.what, other.error);
  if (lost.empty()) return lost;
  return "ERROR: could not write " + lost + "; output was lost.";
}

void checkOutputAtExit() {
  static bool registered = false;
  if (!registered) registered = on_exit(checkAtExit, nullptr) == 0;
}
