#include "api/catalogue.h"
#include "api/envelope.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {

util::Result<> Remove(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string sign = RequireSign(context, "remove");
  util::ValueOrEnd(api::EcDelete(context.Service(), api::StepUrl(runtime.endpoints, sign)));
  return {};
}

cli::Command StepRemoveCommand() {
  return cli::MakeCommand("remove", {"rm"}, "Remove step", interceptor::Auth, Remove);
}

}  // namespace kestrix::cmd
