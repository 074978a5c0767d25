/*
 * Posts the action "process" to the URL of the step whose sign RequireSign takes from the command,
 * then reports success.
 */
#include "api/catalogue.h"
#include "api/ec.h"
#include "step/catalogue_view.h"
#include "step/step.h"

namespace kestrix::step {

util::Error Public(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string sign = RequireSign(context, "public");
  api::EcPost(runtime.Service(), api::StepUrl(runtime.endpoints, sign), {{"action", "process"}});
  return std::nullopt;
}

}  // namespace kestrix::step
