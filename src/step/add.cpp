/*
 * Takes the sign from the command line, which RequireSign insists on, then sends a PUT to the
 * public add endpoint.
 */
#include "api/ec.h"
#include "step/catalogue_view.h"
#include "step/step.h"

namespace kestrix::step {

util::Error Add(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string sign = RequireSign(context, "add");
  api::EcPut(runtime.Service(), runtime.endpoints.OpenApiBase + "/openapi/step/public/add", sign);
  return std::nullopt;
}

}  // namespace kestrix::step
