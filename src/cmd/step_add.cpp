#include "api/envelope.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {

util::Result<> Add(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string sign = RequireSign(context, "add");
  util::ValueOrEnd(
      api::EcPut(context.Service(), runtime.endpoints.OpenApiBase + "/openapi/step/public/add", sign));
  return {};
}

cli::Command StepAddCommand() {
  return cli::MakeCommand("add", {}, "Add step from marketplace", interceptor::Auth, Add);
}

}  // namespace kestrix::cmd
