// A GPU thread that runs off its stack ends the program with one line that names the kernel
// and the limit, status 1, instead of a bare SIGSEGV; a fault anywhere else is still the
// crash it was.
#include <gpu_launch.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdint>

namespace {

// A frame larger than a fiber's stack (128 KB; 1 MB under the sanitizers) but within the
// space kept free below it.
constexpr int kDeep = (1 << 20) / 4 + (64 << 10) / 4;

__global__ void deepFrame(float* out) {
  volatile float big[kDeep];
  big[threadIdx.x] = static_cast<float>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = big[(threadIdx.x * 7) % kDeep];
}

__global__ void wildWrite(float* wild, const float* in) { wild[threadIdx.x] = in[threadIdx.x]; }

TEST(StackOverflow, OnTheFibersIsOneLineNamingTheKernelAndTheLimit) {
  float out[64] = {};
  EXPECT_EXIT(
      {
        launchKernel<deepFrame>(dim3(2), dim3(64), out);
        cudaDeviceSynchronize();
      },
      ::testing::ExitedWithCode(1),
      "^hostgpu: kernel deepFrame overflowed the stack of a GPU thread on the fibers \\([0-9]+ KB per "
      "thread");
}

TEST(StackOverflow, OtherFaultsInAKernelStayCrashes) {
  const float in[4] = {};
  volatile uintptr_t unmapped = 16;  // the first page is never mapped
  EXPECT_EXIT(
      {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address no mapping holds, on purpose
        launchKernel<wildWrite>(dim3(1), dim3(4), reinterpret_cast<float*>(unmapped), in);
        cudaDeviceSynchronize();
      },
      // A SIGSEGV, or a sanitizer's or the emulator's report of one: anything but the
      // overflow's line, which starts "hostgpu".
      [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); },
      "^($|[^h]|h[^o])");
}

}  // namespace
