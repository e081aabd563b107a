/*
 * Records the first output loss and writes whole buffers. noteLostOutput ignores every loss after
 * the first, and writeAll keeps calling write until every byte is out or the descriptor fails.
 */
#include "platform/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
// Written from static initialisation and exit handlers only, on the one main thread.
LostOutput first;
char firstWhat[256];
}  // namespace

void noteLostOutput(const char* what, int error) {
  if (first.what != nullptr) return;
  std::snprintf(firstWhat, sizeof firstWhat, "%s", what);
  first = LostOutput{firstWhat, error};
}

LostOutput lostOutput() { return first; }

bool writeAll(int fd, const char* data, unsigned long size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that accepts zero of a nonzero size would otherwise loop forever, so it is
      // reported as EIO.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<unsigned long>(n);
  }
  return true;
}
