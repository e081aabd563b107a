// The settings parsers: what each variable accepts, and everything near it that it must not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/settings.h"

namespace {

// Each case gives the text, the inclusive bounds and, when accepted, the value. Only plain decimal
// digits pass, so a sign, space, hex prefix, exponent or fraction fails even when its value would
// be in range. The two 19-digit cases put the edge exactly at LONG_MAX.
TEST(WholeNumber, AcceptsDigitsWithinTheRangeOnly) {
  struct Case {
    const char* text;
    long low, high;
    bool ok;
    long value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"0010", 0, 10, true, 10},  // leading zeros are still decimal, not octal
      {"11", 0, 10, false, 0},
      {"0", 1, 10, false, 0},
      {"9", 0, 5, false, 0},  // one digit past a one-digit bound
      {"9223372036854775807", 0, LONG_MAX, true, LONG_MAX},
      {"9223372036854775808", 0, LONG_MAX, false, 0},
      {"99999999999999999999999", 0, LONG_MAX, false, 0},
      {"", 0, 10, false, 0},
      {nullptr, 0, 10, false, 0},
      {"-1", -5, 10, false, 0},  // no sign, even where negatives are in range
      {"+1", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},
      {"1x", 0, 10, false, 0},
      {"0x1", 0, 10, false, 0},
      {"1e1", 0, 100, false, 0},
      {"1.0", 0, 10, false, 0},
  };
  for (const Case& c : cases) {
    // The sentinel -42 is no accepted value in the table, so the next check shows that a rejected
    // text leaves the output untouched instead of writing zero.
    long value = -42;
    EXPECT_EQ(parseWholeNumber(c.text, c.low, c.high, &value), c.ok) << (c.text ? c.text : "(null)");
    EXPECT_EQ(value, c.ok ? c.value : -42) << "value written for " << (c.text ? c.text : "(null)");
  }
}

// An accepted text is an exact lower-case call name, optionally followed by a colon and a count
// from 1 to 2147483647. Null and empty both mean Off with nth 1, and a second call, sign, space,
// empty count or extra colon is rejected.
TEST(FailPlan, OneCallAndAnOptionalPositiveCount) {
  struct Case {
    const char* text;
    bool ok;
    FailCall call;
    long nth;
  } cases[] = {
      {nullptr, true, FailCall::Off, 1},
      {"", true, FailCall::Off, 1},
      {"register", true, FailCall::Register, 1},
      {"unregister", true, FailCall::Unregister, 1},
      {"map", true, FailCall::Map, 1},
      {"unmap:20", true, FailCall::Unmap, 20},
      {"malloc:2147483647", true, FailCall::Malloc, 2147483647},
      {"map:007", true, FailCall::Map, 7},
      {"MAP", false, {}, 0},
      {"Map:3", false, {}, 0},
      {"bogus", false, {}, 0},
      {"ma", false, {}, 0},
      {"mapx", false, {}, 0},
      {"un", false, {}, 0},
      {" map", false, {}, 0},
      {"map ", false, {}, 0},
      {"map: 3", false, {}, 0},
      {"map:", false, {}, 0},
      {":3", false, {}, 0},
      {"map:0", false, {}, 0},
      {"map:-5", false, {}, 0},
      {"map:+5", false, {}, 0},
      {"map:abc", false, {}, 0},
      {"map:3abc", false, {}, 0},
      {"map:2147483648", false, {}, 0},
      {"map:99999999999999999999", false, {}, 0},
      {"map,unmap", false, {}, 0},
      {"map:1,unmap:2", false, {}, 0},
      {"map:1:2", false, {}, 0},
  };
  for (const Case& c : cases) {
    // Malloc with nth 99 is a pair no case expects, so a rejected text that wrote either field
    // fails one of the two checks below.
    FailPlan plan{FailCall::Malloc, 99};
    const char* shown = c.text ? c.text : "(null)";
    ASSERT_EQ(parseFailPlan(c.text, &plan), c.ok) << shown;
    // A rejected text leaves the plan as it was.
    EXPECT_EQ(plan.call, c.ok ? c.call : FailCall::Malloc) << shown;
    EXPECT_EQ(plan.nth, c.ok ? c.nth : 99) << shown;
  }
}

// Null and empty text succeed with count 0, which stands for the default. Leading zeros are
// decimal: "04" gives 4. Rejecting "4294967297" shows the range check happens before any
// narrowing.
TEST(ThreadCount, OneTo256OrTheDefault) {
  struct Case {
    const char* text;
    bool ok;
    unsigned count;  // 0: the default
  } cases[] = {
      {nullptr, true, 0},       {"", true, 0},      {"1", true, 1},    {"256", true, 256}, {"04", true, 4},
      {"0", false, 0},          {"257", false, 0},  {"-1", false, 0},  {"+2", false, 0},   {" 2", false, 0},
      {"2 ", false, 0},         {"3abc", false, 0}, {"abc", false, 0}, {"2,4", false, 0},  {"1e2", false, 0},
      {"4294967297", false, 0},  // 2^32 + 1: wraps to 1 if read into 32 bits
  };
  for (const Case& c : cases) {
    // 12345 lies outside 0 to 256, so any count written by a rejected text is caught.
    unsigned count = 12345;
    const char* shown = c.text ? c.text : "(null)";
    ASSERT_EQ(parseThreadCount(c.text, &count), c.ok) << shown;
    EXPECT_EQ(count, c.ok ? c.count : 12345u) << shown;
  }
}

// Only exact lower-case names pass, and null or empty mean Widest. A text that only starts or ends
// like a valid name, such as "avx2x" or "avx512f", is rejected.
TEST(IsaChoice, ExactLowerCaseNames) {
  struct Case {
    const char* text;
    bool ok;
    IsaChoice choice;
  } cases[] = {
      {nullptr, true, IsaChoice::Widest},
      {"", true, IsaChoice::Widest},
      {"portable", true, IsaChoice::Portable},
      {"avx2", true, IsaChoice::Avx2},
      {"avx512", true, IsaChoice::Avx512},
      {"avx512f", false, {}},
      {"PORTABLE", false, {}},
      {"Portable", false, {}},
      {" portable", false, {}},
      {"portable ", false, {}},
      {"port", false, {}},
      {"avx", false, {}},
      {"avx2x", false, {}},
      {"native", false, {}},
      {"portable,avx2", false, {}},
  };
  for (const Case& c : cases) {
    IsaChoice choice = IsaChoice::Avx2;
    const char* shown = c.text ? c.text : "(null)";
    ASSERT_EQ(parseIsaChoice(c.text, &choice), c.ok) << shown;
    EXPECT_EQ(choice, c.ok ? c.choice : IsaChoice::Avx2) << shown;
  }
}

// This follows the same rules as the instruction-set names, with "auto" and "fibers" only.
// Starting from Fibers shows that each rejected text leaves the choice unchanged.
TEST(BarrierChoice, ExactLowerCaseNames) {
  struct Case {
    const char* text;
    bool ok;
    BarrierChoice choice;
  } cases[] = {
      {nullptr, true, BarrierChoice::Auto},
      {"", true, BarrierChoice::Auto},
      {"auto", true, BarrierChoice::Auto},
      {"fibers", true, BarrierChoice::Fibers},
      {"Fibers", false, {}},
      {"fibers ", false, {}},
      {"fiber", false, {}},
      {"lanes", false, {}},
      {"auto,fibers", false, {}},
  };
  for (const Case& c : cases) {
    BarrierChoice choice = BarrierChoice::Fibers;
    const char* shown = c.text ? c.text : "(null)";
    ASSERT_EQ(parseBarrierChoice(c.text, &choice), c.ok) << shown;
    EXPECT_EQ(choice, c.ok ? c.choice : BarrierChoice::Fibers) << shown;
  }
}

// The line quotes the value and then states what is accepted. Escapes are a backslash, x and two
// lower-case hex digits, with each non-ASCII byte escaped on its own. A value of exactly 64 bytes
// is shown whole, while 100 bytes is cut to its first 64 followed by "...".
TEST(BadSettingLine, NamesTheVariableTheValueAndWhatIsAccepted) {
  EXPECT_EQ(badSettingLine("VELMORA_THREADS", "3abc", "a whole number from 1 to 256"),
            "ERROR: VELMORA_THREADS=\"3abc\" is not accepted; expected a whole number from 1 to 256.");
  // One line whatever the value holds: control bytes, quotes and non-ASCII bytes are escaped.
  EXPECT_EQ(badSettingLine("V", "a\nb\t\"c\\\xc3\xa9", "x"),
            "ERROR: V=\"a\\x0ab\\x09\\x22c\\x5c\\xc3\\xa9\" is not accepted; expected x.");
  const std::string longValue(100, '7');
  EXPECT_EQ(badSettingLine("V", longValue.c_str(), "x"),
            "ERROR: V=\"" + std::string(64, '7') + "...\" is not accepted; expected x.");
  EXPECT_EQ(badSettingLine("V", std::string(64, '7').c_str(), "x"),
            "ERROR: V=\"" + std::string(64, '7') + "\" is not accepted; expected x.");
}

// Every kind of path the module log may be given. Each open must return at once: a FIFO
// without a reader used to block the process before main.
TEST(ModuleLog, OpensFilesDevicesAndReadFifosWithoutWaiting) {
  // mkdtemp fills in the XXXXXX and creates the directory, so parallel test processes get separate
  // FIFO, socket and log paths.
  char dirTemplate[] = "/tmp/velmora-log-XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  const std::string fifo = dir + "/fifo", sock = dir + "/socket", file = dir + "/new.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Binding creates a socket file at the path, and a plain open of such a file fails, which the
  // socket case expects.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // The same new file is listed twice so that the second open must append. The FIFO has no reader
  // yet, and the directory, the path under a missing directory and the empty path must all fail.
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {file, true},                        // created
      {file, true},                        // appended to
      {"/dev/null", true}, {fifo, false},  // no reader
      {sock, false},       {dir, false},  {dir + "/missing/x.log", false}, {"", false},
  };
  for (const Case& c : cases) {
    const int fd = openModuleLog(c.path.c_str());
    EXPECT_EQ(fd >= 0, c.ok) << c.path;
    if (fd >= 0) {
      // Every accepted descriptor must carry close-on-exec, so the log is closed across exec.
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.path;
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;  // files and devices block as usual
      EXPECT_EQ(write(fd, "x\n", 2), 2) << c.path;
      close(fd);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Each of the two successful opens wrote "x\n", so a size of 4 means the second open appended
  // rather than truncated.
  EXPECT_EQ(st.st_size, 4);  // two opens, each appending

  // With a reader the FIFO is taken, and stays non-blocking: a reader that stops reading
  // costs lines, not a hang.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int fd = openModuleLog(fifo.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_EQ(write(fd, "x\n", 2), 2);
  char got[2];
  // The two bytes come straight back through the reader, so the descriptor reaches this FIFO.
  EXPECT_EQ(read(reader, got, 2), 2);
  close(fd);
  close(reader);
  close(listener);
  // The three created paths are removed before the directory, since rmdir fails on a directory
  // that is not empty.
  for (const std::string& p : {fifo, sock, file}) unlink(p.c_str());
  rmdir(dir.c_str());
}

}  // namespace
