#include "platform/output.h"

#include <unistd.h>

#include <cerrno>

namespace {
// Written from static initialisation and exit handlers only, on the one main thread.
LostOutput first;
}  // namespace

void noteLostOutput(const char* what, int error) {
  if (first.what == nullptr) first = LostOutput{what, error};
}

LostOutput lostOutput() { return first; }

bool writeAll(int fd, const char* data, unsigned long size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<unsigned long>(n);
  }
  return true;
}
