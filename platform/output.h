// Output the process could not deliver. Whatever writes a file of its own (the host runtime's
// module log) notes a failed write here instead of dropping the line silently; the programs
// report it once at exit (common/output.h), together with standard output.
#pragma once

struct LostOutput {
  const char* what = nullptr;  // null while nothing was lost
  int error = 0;               // errno of the first failed write
};

// Keeps the first loss, with a copy of `what` (cut at 255 bytes) that outlives every exit
// handler.
void noteLostOutput(const char* what, int error);
LostOutput lostOutput();

// Writes all of [data, data + size) to fd, retrying after signals and short writes; false
// with errno set when the descriptor refuses the rest.
bool writeAll(int fd, const char* data, unsigned long size);
