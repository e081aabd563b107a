/*
 * Reads the process's environment settings through two layers: pure parsers that turn text into a
 * value or refuse it, and readers that parse one variable once into a function-local static. A
 * value no parser accepts goes to reject, which prints the line badSettingLine builds and exits
 * with kBadSettingStatus. Unset and empty text take each setting parser's default, so a reader
 * never rejects an absent variable and reject always receives a non-null value.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Null and empty are one case everywhere: the setting parsers take their default on it, while
// parseWholeNumber refuses it.
bool unset(const char* text) { return text == nullptr || *text == '\0'; }

// The word of `words` that spans text[0, length) exactly; -1 if none.
int wordIndex(const char* text, size_t length, const char* const* words, int count) {
  // Comparing lengths first makes a match exact: text "unmap" (length 5) skips "map" (length 3),
  // and "ma" matches no word at all.
  for (int i = 0; i < count; ++i)
    if (std::strlen(words[i]) == length && std::strncmp(text, words[i], length) == 0) return i;
  return -1;
}

[[noreturn]] void reject(const char* name, const char* value, const char* accepted) {
  // Flushing standard output first puts anything already printed ahead of the error line when both
  // streams share a destination.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", badSettingLine(name, value, accepted).c_str());
  std::exit(kBadSettingStatus);
}

const char* const kFailAccepted =
    "register, unregister, map, unmap or malloc, optionally followed by :N with N from 1 to "
    "2147483647";
const char* const kThreadsAccepted = "a whole number from 1 to 256";
const char* const kIsaAccepted = "portable, avx2 or avx512";
const char* const kBarriersAccepted = "auto or fibers";
const char* const kModuleLogAccepted =
    "the path of a file that can be opened for appending (a regular file, a device, or a FIFO with a reader)";

}  // namespace

// Builds the value digit by digit and refuses at the first non-digit, so signs and spaces fail;
// value is written only on success.
bool parseWholeNumber(const char* text, long low, long high, long* value) {
  if (unset(text)) return false;
  long n = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const int digit = *c - '0';
    // Testing n against high / 10 first keeps n * 10 from overflowing. With high 256, n 25 and
    // digit 7 give 250 > 249, which is refused; digit 6 gives 250 > 250, which is false, so 256 is
    // accepted.
    if (n > high / 10 || n * 10 > high - digit) return false;  // past high: no overflow either
    n = n * 10 + digit;
  }
  if (n < low) return false;
  *value = n;
  return true;
}

bool parseFailPlan(const char* text, FailPlan* plan) {
  if (unset(text)) {
    *plan = FailPlan{};
    return true;
  }
  static const char* const names[] = {"register", "unregister", "map", "unmap", "malloc"};
  static const FailCall calls[] = {FailCall::Register, FailCall::Unregister, FailCall::Map, FailCall::Unmap,
                                   FailCall::Malloc};
  const char* colon = std::strchr(text, ':');
  const size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  const int which = wordIndex(text, length, names, 5);
  if (which < 0) return false;
  long nth = 1;
  // The text after the colon must be a count on its own: "map:" (empty) and "map:2:3" (a second
  // colon) both fail. plan is written only after both checks, so refused text leaves it unchanged.
  if (colon && !parseWholeNumber(colon + 1, 1, kMaxFailCount, &nth)) return false;
  plan->call = calls[which];
  plan->nth = nth;
  return true;
}

bool parseThreadCount(const char* text, unsigned* count) {
  if (unset(text)) {
    *count = 0;
    return true;
  }
  long n = 0;
  if (!parseWholeNumber(text, 1, kMaxThreads, &n)) return false;
  *count = static_cast<unsigned>(n);
  return true;
}

bool parseIsaChoice(const char* text, IsaChoice* choice) {
  if (unset(text)) {
    *choice = IsaChoice::Widest;
    return true;
  }
  static const char* const names[] = {"portable", "avx2", "avx512"};
  static const IsaChoice choices[] = {IsaChoice::Portable, IsaChoice::Avx2, IsaChoice::Avx512};
  const int which = wordIndex(text, std::strlen(text), names, 3);
  if (which < 0) return false;
  *choice = choices[which];
  return true;
}

bool parseBarrierChoice(const char* text, BarrierChoice* choice) {
  if (unset(text)) {
    *choice = BarrierChoice::Auto;
    return true;
  }
  static const char* const names[] = {"auto", "fibers"};
  static const BarrierChoice choices[] = {BarrierChoice::Auto, BarrierChoice::Fibers};
  const int which = wordIndex(text, std::strlen(text), names, 2);
  if (which < 0) return false;
  *choice = choices[which];
  return true;
}

std::string badSettingLine(const char* name, const char* value, const char* accepted) {
  const size_t kShown = 64;
  std::string shown;
  size_t i = 0;
  // Stops at the terminator or after kShown bytes, whichever comes first. value is read directly
  // and must not be null, which holds for every caller here.
  for (; value[i] != '\0' && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      char escaped[5];
      // Four characters plus the terminator fill escaped exactly: a tab (0x09) is shown as \x09
      // and a quote as \x22.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  // i stops at 64 with bytes left only for a longer value. A value of exactly 64 bytes ends at its
  // terminator and gets no ellipsis; one of 65 bytes gets it.
  if (value[i] != '\0') shown += "...";
  return std::string("ERROR: ") + name + "=\"" + shown + "\" is not accepted; expected " + accepted + ".";
}

FailPlan failPlanSetting() {
  // The lambda runs only on the first call. From then on its result, or the process exit on a bad
  // value, stands for every later call.
  static const FailPlan plan = [] {
    FailPlan p;
    const char* text = std::getenv("HOSTGPU_FAIL");
    if (!parseFailPlan(text, &p)) reject("HOSTGPU_FAIL", text, kFailAccepted);
    return p;
  }();
  return plan;
}

unsigned threadCountSetting() {
  static const unsigned count = [] {
    unsigned n = 0;
    const char* text = std::getenv("VELMORA_THREADS");
    if (!parseThreadCount(text, &n)) reject("VELMORA_THREADS", text, kThreadsAccepted);
    return n;
  }();
  return count;
}

IsaChoice isaSetting() {
  static const IsaChoice choice = [] {
    IsaChoice c = IsaChoice::Widest;
    const char* text = std::getenv("VELMORA_ISA");
    if (!parseIsaChoice(text, &c)) reject("VELMORA_ISA", text, kIsaAccepted);
    return c;
  }();
  return choice;
}

BarrierChoice barrierSetting() {
  static const BarrierChoice choice = [] {
    BarrierChoice c = BarrierChoice::Auto;
    const char* text = std::getenv("HOSTGPU_BARRIERS");
    if (!parseBarrierChoice(text, &c)) reject("HOSTGPU_BARRIERS", text, kBarriersAccepted);
    return c;
  }();
  return choice;
}

int openModuleLog(const char* path) {
  // Non-blocking, so a FIFO without a reader fails at once (ENXIO) instead of holding the
  // process before main; sockets and directories cannot be opened for writing at all.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  // Anything else that opened for writing, such as a block device, is closed here and refused.
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    return -1;
  }
  // A FIFO stays non-blocking: a reader that stops reading costs lines (reported at exit), not
  // a hang. Files and devices block as usual.
  if (!S_ISFIFO(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

const char* moduleLogSetting() {
  const char* text = std::getenv("HOSTGPU_MODULE_LOG");
  return unset(text) ? nullptr : text;
}

int moduleLogDescriptor() {
  static const int fd = [] {
    const char* path = moduleLogSetting();
    if (path == nullptr) return -1;
    const int opened = openModuleLog(path);
    if (opened < 0) reject("HOSTGPU_MODULE_LOG", path, kModuleLogAccepted);
    return opened;
  }();
  return fd;
}

// Each reader exits on a bad value, so only the first bad setting in this order is reported. The
// module log comes last, and reading it opens, and may create, the file.
void checkSettings() {
  threadCountSetting();
  isaSetting();
  barrierSetting();
  failPlanSetting();
  moduleLogDescriptor();
}
