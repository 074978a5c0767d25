/*
 * Takes the sign from the command line, which RequireSign insists on, then sends a DELETE to that
 * step's own URL.
 */
#include "api/catalogue.h"
#include "api/ec.h"
#include "step/catalogue_view.h"
#include "step/step.h"

namespace kestrix::step {

util::Error Remove(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string sign = RequireSign(context, "remove");
  api::EcDelete(runtime.Service(), api::StepUrl(runtime.endpoints, sign));
  return std::nullopt;
}

}  // namespace kestrix::step
