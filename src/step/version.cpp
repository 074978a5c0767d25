/*
 * Fetches a step's versions with a post to its URL plus "/version" and shows them, requesting just
 * the fields the output needs.
 */
#include "api/catalogue.h"
#include "api/ec.h"
#include "step/catalogue_view.h"
#include "step/step.h"

namespace kestrix::step {

std::vector<model::Step> listStepVersion(const cli::Runtime& runtime, const std::string& sign,
                                         const api::StepFields& wanted) {
  return api::EcPostSteps(runtime.Service(), api::StepUrl(runtime.endpoints, sign) + "/version", {}, wanted);
}

util::Error Version(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string sign = RequireSign(context, "version");
  // The heading is not JSON, so it is left out there; otherwise the flush shows it before the
  // request starts.
  if (!WantsJson(context)) {
    runtime.Out() << "Version step:  " << sign << "\n";
    runtime.Out().flush();
  }
  ShowSteps(context, listStepVersion(runtime, sign, FieldsShown(context, kVersionTable)), kVersionTable);
  return std::nullopt;
}

}  // namespace kestrix::step
