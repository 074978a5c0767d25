#include "api/loopback.h"

#include "util/failure.h"
#include "util/module.h"

namespace kestrix::api {

LoopbackEnd ServeLoopback(const LoopbackServer& server) {
  static const util::ModuleEntry module = util::OpenModuleEntry(LOOPBACK_MODULE, LOOPBACK_ENTRY);
  if (!module.symbol) util::Fatal("cannot start the sign-in's local server: " + module.failure);
  LoopbackEnd end;
  reinterpret_cast<LoopbackEntry>(module.symbol)(&server, &end);
  return end;
}

}  // namespace kestrix::api
