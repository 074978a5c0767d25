#include "api/loopback.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "util/fatal.h"

namespace kestrix::api {
namespace {

// The folder of the running program, from the kernel rather than argv[0].
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string program(path, static_cast<std::size_t>(n));
  auto slash = program.rfind('/');
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

// Beside the program in a build, in ../lib/kestrix once installed.
std::vector<std::string> ModuleCandidates() {
  const std::string folder = ProgramFolder();
  return {folder + "/" + LOOPBACK_MODULE, folder + "/../lib/kestrix/" + LOOPBACK_MODULE};
}

// Opens the module once; the entry point, or the failure text.
LoopbackEntry LoadEntry(std::string& failure) {
  std::string tried;
  for (const std::string& candidate : ModuleCandidates()) {
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      tried += (tried.empty() ? "" : "; ") + std::string(dlerror());
      continue;
    }
    if (void* entry = dlsym(module, LOOPBACK_ENTRY)) return reinterpret_cast<LoopbackEntry>(entry);
    failure = "cannot start the sign-in's local server: " + candidate + " has no " + LOOPBACK_ENTRY;
    return nullptr;
  }
  failure = "cannot start the sign-in's local server: " + tried;
  return nullptr;
}

}  // namespace

LoopbackEnd ServeLoopback(const LoopbackServer& server) {
  static std::once_flag once;
  static LoopbackEntry entry = nullptr;
  static std::string failure;
  std::call_once(once, [] { entry = LoadEntry(failure); });
  if (!entry) util::Fatal(failure);
  LoopbackEnd end;
  entry(&server, &end);
  return end;
}

}  // namespace kestrix::api
