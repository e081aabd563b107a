// The environment settings the programs, the tests and the benchmarks honour, read strictly.
//
// Each setting has a pure parser (text in, value out; false when the text is none of the
// accepted forms) and a reader that takes the variable from the environment once and, on a
// value it cannot accept, ends the process with one line on standard error and status
// kBadSettingStatus. Unset and empty mean the same thing: the default. Accepted forms are
// exact: lower case, no spaces, no sign, decimal digits only, one value (no lists).
//
// VELMORA_THREADS=<n>            threads for parallel work, 1 to 256 (default one per core)
// VELMORA_ISA=portable|avx2|avx512  vector code of the host step and the host GPU runtime
//                                (default the widest this CPU runs)
// HOSTGPU_FAIL=<call>[:<n>]      the n-th call of that kind fails on purpose (host runtime)
// HOSTGPU_MODULE_LOG=<file>      device module registrations are appended to the file (or a
//                                device, or a FIFO with a reader)
// HOSTGPU_BARRIERS=auto|fibers   kernels the lanes pass accepted run as lanes, or every kernel
//                                on the plain loop and fibers (default auto)
#pragma once

#include <string>

// 2, as for other command-line tools' usage errors: distinct from 0 (a normal end), 1 (out
// of memory, or a fatal error inside Xlib or freeglut) and 255 (a failed checked call).
constexpr int kBadSettingStatus = 2;

enum class FailCall { Off, Register, Unregister, Map, Unmap, Malloc };
struct FailPlan {
  FailCall call = FailCall::Off;  // Off: nothing fails on purpose
  long nth = 1;                   // the call of that kind that fails, counted from 1
};

enum class IsaChoice { Widest, Portable, Avx2, Avx512 };
enum class BarrierChoice { Auto, Fibers };

constexpr long kMaxThreads = 256;
constexpr long kMaxFailCount = 2147483647;

// Decimal digits only, value within [low, high]; leading zeros are allowed.
bool parseWholeNumber(const char* text, long low, long high, long* value);
bool parseFailPlan(const char* text, FailPlan* plan);
// 0 for the default (unset or empty).
bool parseThreadCount(const char* text, unsigned* count);
bool parseIsaChoice(const char* text, IsaChoice* choice);
bool parseBarrierChoice(const char* text, BarrierChoice* choice);

// The line a rejected value earns, without its line break: the variable, the value (bytes
// outside printable ASCII, quotes and backslashes as \xNN, cut after 64 bytes) and what the
// variable accepts.
std::string badSettingLine(const char* name, const char* value, const char* accepted);

// The process's settings, each parsed on first use.
FailPlan failPlanSetting();
unsigned threadCountSetting();
IsaChoice isaSetting();
BarrierChoice barrierSetting();
// The log's path, null when unset.
const char* moduleLogSetting();
// The log, opened once for appending and kept open; -1 when unset. A path that cannot be
// opened without waiting, or names neither a regular file, a device nor a FIFO, is rejected.
int moduleLogDescriptor();
// Opens path as moduleLogDescriptor would; -1 where it would reject it.
int openModuleLog(const char* path);

// Reads every setting above, so that a bad value stops the process before it does anything.
void checkSettings();
