#include "hostgpu/module.h"

#include "platform/output.h"
#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace hostgpu {
namespace {

struct Module {
  std::string name;
  std::vector<ModuleEntry> entries;
};

// Static initialisers and exit handlers run on one thread, before and after main.
std::vector<Module>& modules() {
  static std::vector<Module>* all = new std::vector<Module>;  // outlives every exit handler
  return *all;
}

// One write per line, so a log shared by several processes keeps whole lines. After the
// first failed write the rest are not tried; the loss is reported at exit.
void log(const std::string& line) {
  static bool failed = false;
  const int fd = moduleLogDescriptor();
  if (fd < 0 || failed) return;
  const std::string text = line + "\n";
  if (!writeAll(fd, text.data(), text.size())) {
    failed = true;
    noteLostOutput((std::string("the module log ") + moduleLogSetting()).c_str(), errno);
  }
}

const char* kindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::Kernel:
      return "kernel";
    case EntryKind::Constant:
      return "constant";
    case EntryKind::Shared:
      return "shared";
  }
  return "?";
}

void releaseAll() {
  for (auto it = modules().rbegin(); it != modules().rend(); ++it) log("unregister module " + it->name);
  modules().clear();
}

}  // namespace

int registerModule(const char* module, std::initializer_list<ModuleEntry> entries) {
  // Read before any exit handler of ours exists: a bad path ends the process right here.
  moduleLogDescriptor();
  if (modules().empty()) std::atexit(releaseAll);
  modules().push_back(Module{module, entries});
  log(std::string("register module ") + module);
  for (const ModuleEntry& e : entries) {
    std::string line = std::string("register ") + kindName(e.kind) + " " + e.name;
    if (e.kind != EntryKind::Kernel) line += " " + std::to_string(e.bytes);
    log(line);
  }
  return static_cast<int>(modules().size());
}

}  // namespace hostgpu
