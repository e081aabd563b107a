// Preloaded into a program of the cuda build: writes what nvcc's generated code registers
// with the CUDA runtime to $HOSTGPU_MODULE_LOG, in the host runtime's format, and passes
// every call on to the runtime. No device or driver is needed for registration.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

void log(const char* what, const char* name, long bytes) {
  const char* path = std::getenv("HOSTGPU_MODULE_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    if (bytes >= 0)
      std::fprintf(f, "%s %s %ld\n", what, name, bytes);
    else if (name)
      std::fprintf(f, "%s %s\n", what, name);
    else
      std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void** __cudaRegisterFatBinary(void* image) {
  log("register module", nullptr, -1);
  return next<void** (*)(void*)>("__cudaRegisterFatBinary")(image);
}

void __cudaUnregisterFatBinary(void** handle) {
  log("unregister module", nullptr, -1);
  next<void (*)(void**)>("__cudaUnregisterFatBinary")(handle);
}

void __cudaRegisterFunction(void** handle, const char* hostFun, char* deviceFun, const char* deviceName,
                            int threadLimit, void* tid, void* bid, void* bDim, void* gDim, int* wSize) {
  log("register kernel", deviceName, -1);
  next<void (*)(void**, const char*, char*, const char*, int, void*, void*, void*, void*, int*)>(
      "__cudaRegisterFunction")(handle, hostFun, deviceFun, deviceName, threadLimit, tid, bid, bDim, gDim,
                                wSize);
}

void __cudaRegisterVar(void** handle, char* hostVar, char* deviceAddress, const char* deviceName, int ext,
                       size_t size, int constant, int global) {
  log(constant ? "register constant" : "register variable", deviceName, static_cast<long>(size));
  next<void (*)(void**, char*, char*, const char*, int, size_t, int, int)>("__cudaRegisterVar")(
      handle, hostVar, deviceAddress, deviceName, ext, size, constant, global);
}
}
