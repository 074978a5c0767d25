/*
 * Posts a fixed callSystem field to the public step list endpoint, decodes the payload into steps
 * and hands them to ShowSteps together with PrintStepTable.
 */
#include "api/catalogue.h"
#include "api/ec.h"
#include "step/catalogue_view.h"
#include "step/step.h"

namespace kestrix::step {

util::Error MarketPlace(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  std::string payload = api::EcPost(runtime.Service(), runtime.endpoints.OpenApiBase + "/openapi/step/public/list",
                                    {{"callSystem", "qm"}});
  ShowSteps(context, api::DecodeSteps(payload), PrintStepTable);
  return std::nullopt;
}

}  // namespace kestrix::step
