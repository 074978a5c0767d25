#include "api/catalogue.h"
#include "api/envelope.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {

std::vector<model::Step> listStepVersion(const run::Context& context, const std::string& sign,
                                         const api::StepFields& wanted) {
  return util::ValueOrEnd(api::EcPostSteps(
      context.Service(), api::StepUrl(context.Runtime().endpoints, sign) + "/version", {}, wanted));
}

util::Result<> Version(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string sign = RequireSign(context, "version");
  if (!WantsJson(context)) {
    runtime.Out() << "Version step:  " << sign << "\n";
    runtime.Out().flush();
  }
  ShowSteps(context, listStepVersion(context, sign, FieldsShown(context, kVersionTable)), kVersionTable);
  return {};
}

cli::Command StepVersionCommand() {
  return cli::MakeCommand("version", {}, "Get step version list", interceptor::Auth, Version,
                          {StepsJsonOption()});
}

}  // namespace kestrix::cmd
