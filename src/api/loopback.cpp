#include "api/loopback.h"

#include <mutex>

#include "util/module.h"
#include "util/fatal.h"

namespace kestrix::api {

LoopbackEnd ServeLoopback(const LoopbackServer& server) {
  static std::once_flag once;
  static LoopbackEntry entry = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    entry = reinterpret_cast<LoopbackEntry>(util::OpenModuleEntry(LOOPBACK_MODULE, LOOPBACK_ENTRY, failure));
    failure = "cannot start the sign-in's local server: " + failure;
  });
  if (!entry) util::Fatal(failure);
  LoopbackEnd end;
  entry(&server, &end);
  return end;
}

}  // namespace kestrix::api
