#include "api/catalogue.h"
#include "api/ec.h"
#include "step/catalogue_view.h"
#include "step/step.h"

namespace kestrix::step {

util::Error List(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  // The payload goes as soon as it is decoded: only the steps stay while they print.
  std::vector<model::Step> steps = api::EcPostSteps(runtime.Service(), runtime.endpoints.OpenApiBase + "/openapi/step",
                                                    {{"callSystem", "qm"}}, FieldsShown(context, kStepTable));
  ShowSteps(context, std::move(steps), kStepTable);
  return std::nullopt;
}

}  // namespace kestrix::step
