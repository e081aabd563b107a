// Standard descriptors that the process was started without (`prog >&-`) are reopened onto
// /dev/null. Otherwise the first file opened takes the free number: the X connection becomes
// descriptor 1 or 2, console output goes into the X protocol stream and the program hangs.
//
// The hook sits in .preinit_array, which the dynamic loader runs before the constructors of
// every shared library (Mesa, the GPU runtime) and before this program's static
// initialisation (device module registration), so nothing can open a file ahead of it.
// velmora_platform links it into every executable that uses the library.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

void reopenClosedStandardDescriptors(int, char**, char**) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, since the ones below it are open by now.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) return;  // no /dev/null: nothing better to put there
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

}  // namespace

// Not const: a const object would have internal linkage, and the link pulls this by name.
extern "C" {
__attribute__((section(".preinit_array"),
               used)) void (*velmoraDescriptorGuard)(int, char**, char**) = reopenClosedStandardDescriptors;
}
