// Minimal fibers on Boost.Context's fcontext: a fiber is a stack and a saved context.
// Switching is a direct jump from one fiber to another; the fiber switched away from is
// saved so it can be resumed later. Sanitizers are told about every stack switch, valgrind
// about every stack.
#pragma once

#include <cstddef>

namespace hostgpu {

struct Fiber {
  void* context = nullptr;  // where to resume; null while running or finished
  char* stack = nullptr;    // lowest address; null for a thread's own stack
  size_t stackSize = 0;
  const void* asanBottom = nullptr;  // a thread's own stack, as the address sanitizer reports it
  size_t asanSize = 0;
  void* tsan = nullptr;        // the thread sanitizer's handle for this fiber
  unsigned valgrindStack = 0;  // valgrind's id of the stack, 0 outside valgrind
  void (*body)(Fiber& self) = nullptr;
  Fiber* from = nullptr;  // set by the switch that lands here: the fiber it left, null if finished
};

// Adopts the calling thread's own stack as `self`, the fiber others switch back to.
void adoptThread(Fiber& self);

// Prepares f to run body(f) on its own stack (allocated on first use, then kept) when it
// is first switched to. body must never return: it ends by switching away with
// self == nullptr.
void startFiber(Fiber& f, void (*body)(Fiber&));

// Suspends the running fiber `self` and resumes `to`; returns when some fiber switches
// back to `self`. With self == nullptr the running fiber is finished and never resumes.
void switchFiber(Fiber* self, Fiber& to);

// Frees a fiber's stack; it must not be running or suspended.
void releaseFiber(Fiber& f);

// Whether address lies in the inaccessible space below f's stack, where a fiber that
// overflows its stack faults. Safe in a signal handler.
bool inStackGuard(const Fiber& f, const void* address);

// The size of every fiber's stack: the most a GPU thread on the fibers may use.
size_t fiberStackBytes();

}  // namespace hostgpu
