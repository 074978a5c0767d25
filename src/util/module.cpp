/*
 * Finds a module relative to the running program's own folder, loads it and hands back the address
 * of one symbol, or the collected reasons for failing.
 */
#include "util/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace kestrix::util {
namespace {

// The folder of the running program, from the kernel rather than argv[0].
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink adds no terminator, so the length comes from its return value.
  std::string program(path, static_cast<std::size_t>(n));
  auto slash = program.rfind('/');
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

}  // namespace

ModuleEntry OpenModuleEntry(const std::string& file, const char* entry) {
  const std::string folder = ProgramFolder();
  std::string tried;
  for (const std::string& candidate : {folder + "/" + file, folder + "/../lib/kestrix/" + file}) {
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      tried += (tried.empty() ? "" : "; ") + std::string(dlerror());
      continue;
    }
    // The handle is not closed on success, since unloading the module could leave the returned
    // address dangling.
    if (void* symbol = dlsym(module, entry)) return {symbol, ""};
    // A module that loads but lacks the symbol ends the search, even if the second folder is still
    // untried.
    return {nullptr, candidate + " has no " + entry};
  }
  return {nullptr, tried};
}

}  // namespace kestrix::util
