// Device modules in the host runtime. nvcc registers each .cu file's kernels and device
// variables with the CUDA runtime from a static initialiser and releases the module at
// exit; DEVICE_MODULE (gpu_launch.h) does the same here, so a program carries and
// registers the modules it links whether or not it launches them.
//
// HOSTGPU_MODULE_LOG=FILE appends one line per registration and release to FILE
// ("register module swarm", "register kernel <device name>", "register constant KDAT 4",
// "register shared shPosition 1024", "unregister module swarm"), so a test can see what a
// program registered.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <typeinfo>

namespace hostgpu {

enum class EntryKind { Kernel, Constant, Shared };

struct ModuleEntry {
  EntryKind kind;
  std::string name;  // kernels: the device (mangled) name nvcc registers them under
  const void* host;  // kernels: the launch handle; variables: their storage
  size_t bytes;
};

// Registers a module and arranges its release at process exit. The result only gives the
// registration a variable to initialise.
int registerModule(const char* module, std::initializer_list<ModuleEntry> entries);

// The name GCC and nvcc both give a free function with Kernel's signature, built from the
// mangled name of its pointer type ("PFvP6float4...E" -> "_Z<len><name>P6float4...").
template <auto Kernel>
ModuleEntry kernelEntry(const char* name) {
  std::string params = typeid(decltype(Kernel)).name();
  if (params.rfind("PFv", 0) == 0 && params.back() == 'E') params = params.substr(3, params.size() - 4);
  return ModuleEntry{EntryKind::Kernel, "_Z" + std::to_string(std::strlen(name)) + name + params,
                     reinterpret_cast<const void*>(Kernel), 0};
}

}  // namespace hostgpu
