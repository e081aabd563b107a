#include "fiber.h"

#include <boost/context/detail/fcontext.hpp>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackBytes = 1 << 20;  // instrumented frames are much larger
#else
constexpr size_t kStackBytes = 128 << 10;
#endif

// Below each stack, address space no access is allowed to: a thread that runs off its stack
// faults there (launch.cpp reports it) instead of writing over the next stack. It is large
// because a frame with a big private array moves the stack pointer by that much at once.
constexpr size_t kGuardBytes = 1 << 20;

// What a switch hands to the fiber it lands in.
struct Hop {
  Fiber* from;  // to be saved with the context it left, or null if it finished
  Fiber* to;
};

void beforeSwitch(Fiber* self, Fiber& to, void** fakeStack) {
#if defined(__SANITIZE_ADDRESS__)
  const void* bottom = to.stack ? to.stack : to.asanBottom;
  size_t size = to.stack ? to.stackSize : to.asanSize;
  __sanitizer_start_switch_fiber(self ? fakeStack : nullptr, bottom, size);
#else
  (void)self, (void)fakeStack;
#endif
#if defined(__SANITIZE_THREAD__)
  __tsan_switch_to_fiber(to.tsan, 0);
#else
  (void)to;
#endif
}

void afterSwitch(void* fakeStack, bctx::transfer_t t) {
  Hop* hop = static_cast<Hop*>(t.data);
#if defined(__SANITIZE_ADDRESS__)
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
  if (hop->from && hop->from->stack == nullptr) {
    hop->from->asanBottom = bottom;
    hop->from->asanSize = size;
  }
#else
  (void)fakeStack;
#endif
  if (hop->from) hop->from->context = t.fctx;
}

void trampoline(bctx::transfer_t t) {
  Fiber* self = static_cast<Hop*>(t.data)->to;
  afterSwitch(nullptr, t);
  self->body(*self);
  std::abort();  // bodies switch away for good instead of returning
}

}  // namespace

void adoptThread(Fiber& self) {
  self.stack = nullptr;
#if defined(__SANITIZE_THREAD__)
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
#if defined(__SANITIZE_THREAD__)
    f.tsan = __tsan_create_fiber(0);
#endif
  }
  f.body = body;
  f.context = bctx::make_fcontext(f.stack + f.stackSize, f.stackSize, trampoline);
}

void switchFiber(Fiber* self, Fiber& to) {
  void* fakeStack = nullptr;
  Hop hop{self, &to};
  void* target = to.context;
  to.context = nullptr;
  beforeSwitch(self, to, &fakeStack);
  bctx::transfer_t t = bctx::jump_fcontext(target, &hop);
  afterSwitch(fakeStack, t);
}

void releaseFiber(Fiber& f) {
#if defined(__SANITIZE_THREAD__)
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
