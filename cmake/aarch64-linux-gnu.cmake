# Cross build for 64-bit Arm Linux with Debian's cross compiler and arm64 multiarch
# libraries (scripts/deps installs both):
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVELMORA_OPENGL=OFF
# Test programs run under qemu-user. `-L /` keeps qemu from redirecting the dynamic
# loader into /usr/aarch64-linux-gnu: that loader comes from the cross toolchain's own glibc
# build, while the libraries the loader then finds are the arm64 multiarch ones, and the
# two builds disagree on the loader's private data, so the first thread a program starts
# spins forever. With no prefix, loader and libraries both come from the multiarch glibc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

find_program(VELMORA_QEMU_AARCH64 qemu-aarch64)
if(VELMORA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_QEMU_AARCH64} -L /)
endif()

# Headers are shared in /usr/include; libraries and package files are found under the
# multiarch folders (lib/aarch64-linux-gnu) through CMAKE_LIBRARY_ARCHITECTURE. Programs
# found while configuring are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
