#include "fiber.h"

#include <boost/context/detail/fcontext.hpp>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

// GCC defines __SANITIZE_*__; clang answers __has_feature instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTGPU_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define HOSTGPU_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(HOSTGPU_FIBER_ASAN)
#define HOSTGPU_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(HOSTGPU_FIBER_TSAN)
#define HOSTGPU_FIBER_TSAN 1
#endif

#if defined(HOSTGPU_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(HOSTGPU_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif
// valgrind must know the fiber stacks: a switch onto an unknown one looks to memcheck like a
// frame megabytes deep. The requests are no-ops outside valgrind.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define VALGRIND_STACK_REGISTER(start, end) 0u
#define VALGRIND_STACK_DEREGISTER(id) ((void)(id))
#endif

namespace hostgpu {
namespace {

namespace bctx = boost::context::detail;

#if defined(HOSTGPU_FIBER_ASAN) || defined(HOSTGPU_FIBER_TSAN)
constexpr size_t kStackBytes = 1 << 20;  // instrumented frames are much larger
#else
constexpr size_t kStackBytes = 128 << 10;
#endif

// Below each stack, address space no access is allowed to: a thread that runs off its stack
// faults there (launch.cpp reports it) instead of writing over the next stack. It is large
// because a frame with a big private array moves the stack pointer by that much at once.
constexpr size_t kGuardBytes = 1 << 20;

// fakeStack null: the running fiber is finishing.
void beforeSwitch(Fiber& to, void** fakeStack) {
#if defined(HOSTGPU_FIBER_ASAN)
  const void* bottom = to.stack ? to.stack : to.asanBottom;
  size_t size = to.stack ? to.stackSize : to.asanSize;
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#else
  (void)to, (void)fakeStack;
#endif
}

// Written out where the jump is made: after this call the thread sanitizer counts every
// function exit against the target fiber, so none may follow before the jump.
#if defined(HOSTGPU_FIBER_TSAN)
#define HOSTGPU_TSAN_SWITCH(to) __tsan_switch_to_fiber((to).tsan, 0)
#else
#define HOSTGPU_TSAN_SWITCH(to) ((void)0)
#endif

// A switch hands over the fiber it lands in; that fiber's `from` says where it came from.
// Nothing on the leaving fiber's frame is passed: with use-after-return detection that frame
// may live on the address sanitizer's fake stack, which a finishing fiber's switch frees.
void afterSwitch(void* fakeStack, bctx::transfer_t t) {
  Fiber* from = static_cast<Fiber*>(t.data)->from;
#if defined(HOSTGPU_FIBER_ASAN)
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
  if (from && from->stack == nullptr) {
    from->asanBottom = bottom;
    from->asanSize = size;
  }
#else
  (void)fakeStack;
#endif
  if (from) from->context = t.fctx;
}

void trampoline(bctx::transfer_t t) {
  Fiber* self = static_cast<Fiber*>(t.data);
  afterSwitch(nullptr, t);
  self->body(*self);
  std::abort();  // bodies switch away for good instead of returning
}

// The last switch of a finishing fiber. Telling the address sanitizer that the fiber ends frees
// its fake stack at once, so from there on nothing may touch a frame of this fiber that could
// live there: hence a function of its own, uninstrumented, that keeps nothing in memory.
[[noreturn]] __attribute__((noinline, no_sanitize_address)) void finishFiber(Fiber& to) {
  void* target = to.context;
  to.context = nullptr;
  to.from = nullptr;
  beforeSwitch(to, nullptr);
  HOSTGPU_TSAN_SWITCH(to);
  bctx::jump_fcontext(target, &to);
  std::abort();  // nothing resumes a finished fiber
}

}  // namespace

void adoptThread(Fiber& self) {
  self.stack = nullptr;
#if defined(HOSTGPU_FIBER_TSAN)
  self.tsan = __tsan_get_current_fiber();
#endif
}

void startFiber(Fiber& f, void (*body)(Fiber&)) {
  if (f.stack == nullptr) {
    f.stackSize = kStackBytes;
    void* region = mmap(nullptr, kGuardBytes + kStackBytes, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) std::abort();
    f.stack = static_cast<char*>(region) + kGuardBytes;
    if (mprotect(f.stack, kStackBytes, PROT_READ | PROT_WRITE) != 0) std::abort();
    f.valgrindStack = VALGRIND_STACK_REGISTER(f.stack, f.stack + f.stackSize);
#if defined(HOSTGPU_FIBER_TSAN)
    f.tsan = __tsan_create_fiber(0);
#endif
  }
  f.body = body;
  f.context = bctx::make_fcontext(f.stack + f.stackSize, f.stackSize, trampoline);
}

void switchFiber(Fiber* self, Fiber& to) {
  if (self == nullptr) finishFiber(to);
  void* fakeStack = nullptr;
  void* target = to.context;
  to.context = nullptr;
  to.from = self;
  beforeSwitch(to, &fakeStack);
  HOSTGPU_TSAN_SWITCH(to);
  bctx::transfer_t t = bctx::jump_fcontext(target, &to);
  afterSwitch(fakeStack, t);
}

void releaseFiber(Fiber& f) {
#if defined(HOSTGPU_FIBER_TSAN)
  if (f.stack && f.tsan) __tsan_destroy_fiber(f.tsan);
  f.tsan = nullptr;
#endif
  if (f.stack) VALGRIND_STACK_DEREGISTER(f.valgrindStack);
  f.valgrindStack = 0;
  if (f.stack) munmap(f.stack - kGuardBytes, kGuardBytes + f.stackSize);
  f.stack = nullptr;
  f.context = nullptr;
}

bool inStackGuard(const Fiber& f, const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address), low = reinterpret_cast<uintptr_t>(f.stack);
  return f.stack != nullptr && at < low && at >= low - kGuardBytes;
}

size_t fiberStackBytes() { return kStackBytes; }

}  // namespace hostgpu
