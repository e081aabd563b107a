// Lost output: the line that reports it, and the exit-time check in a child process whose
// standard output or module log goes to a full device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/output.h"

namespace {

TEST(LostOutputLine, SaysWhatWasLostAndWhy) {
  struct Case {
    bool stdoutFailed;
    int stdoutError;
    LostOutput other;
    const char* line;
  } cases[] = {
      {false, 0, {}, ""},
      {true, 0, {}, "ERROR: could not write standard output; output was lost."},
      {true,
       ENOSPC,
       {},
       "ERROR: could not write standard output (No space left on device); output was lost."},
      {false,
       0,
       {"the module log /x", EIO},
       "ERROR: could not write the module log /x (Input/output error); output was lost."},
      {true,
       EPIPE,
       {"the module log /x", ENOSPC},
       "ERROR: could not write standard output (Broken pipe) and the module log /x (No space left on "
       "device); "
       "output was lost."},
  };
  for (const Case& c : cases) EXPECT_EQ(lostOutputLine(c.stdoutFailed, c.stdoutError, c.other), c.line);
}

TEST(LostOutput, TheFirstLossIsKept) {
  // In a child: the note is process-wide, and the exit-check children below must start clean.
  EXPECT_EXIT(
      {
        // A copy: the caller's text may be gone by the time the exit check reads it.
        std::string what = "the first";
        noteLostOutput(what.c_str(), ENOSPC);
        what = "changed";
        noteLostOutput("the second", EIO);
        const LostOutput kept = lostOutput();
        std::fprintf(stderr, "[%s] %d\n", kept.what, kept.error == ENOSPC);
        std::fflush(stderr);
        _exit(0);
      },
      testing::ExitedWithCode(0), "^\\[the first\\] 1\n$");
}

TEST(WriteAll, ReportsARefusedWrite) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_FALSE(writeAll(full, "abc", 3));
  EXPECT_EQ(errno, ENOSPC);
  close(full);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(writeAll(fds[1], "abc", 3));
  char got[4] = {};
  EXPECT_EQ(read(fds[0], got, 3), 3);
  EXPECT_STREQ(got, "abc");
  close(fds[0]);
  close(fds[1]);
}

struct Outcome {
  int status;
  std::string stderrText;
};

// A child that registers the exit check, prints to standard output (sent to `stdoutPath`),
// optionally notes a lost log and exits with `status`.
Outcome runChild(const char* stdoutPath, bool logLost, int status) {
  int err[2];
  if (pipe(err) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(stdoutPath, O_WRONLY);
    dup2(out, 1);
    dup2(err[1], 2);
    close(err[0]);
    checkOutputAtExit();
    std::printf("dealokacja... \n");
    if (logLost) noteLostOutput("the module log /x", ENOSPC);
    std::exit(status);
  }
  close(err[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(err[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

TEST(OutputCheckAtExit, TurnsASuccessWithLostOutputIntoStatus74) {
  struct Case {
    const char* stdoutPath;
    bool logLost;
    int status, expected;
    const char* line;
  } cases[] = {
      {"/dev/null", false, 0, 0, ""},
      {"/dev/full", false, 0, kLostOutputStatus,
       "ERROR: could not write standard output (No space left on device); output was lost.\n"},
      {"/dev/null", true, 0, kLostOutputStatus,
       "ERROR: could not write the module log /x (No space left on device); output was lost.\n"},
      // Another failure's status stands; the loss is still told.
      {"/dev/full", false, 255, 255,
       "ERROR: could not write standard output (No space left on device); output was lost.\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = runChild(c.stdoutPath, c.logLost, c.status);
    EXPECT_EQ(o.status, c.expected) << c.stdoutPath << " " << c.logLost << " " << c.status;
    EXPECT_EQ(o.stderrText, c.line) << c.stdoutPath << " " << c.logLost << " " << c.status;
  }
}

}  // namespace
