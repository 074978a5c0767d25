#include "api/catalogue.h"
#include "api/envelope.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {

util::Result<> Public(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string sign = RequireSign(context, "public");
  util::ValueOrEnd(
      api::EcPost(context.Service(), api::StepUrl(runtime.endpoints, sign), {{"action", "process"}}));
  return {};
}

cli::Command StepPublicCommand() {
  return cli::MakeCommand("public", {}, "Make step public", interceptor::Auth, Public);
}

}  // namespace kestrix::cmd
