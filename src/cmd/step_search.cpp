#include "api/catalogue.h"
#include "api/envelope.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {

util::Result<> MarketPlace(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  // The payload goes as soon as it is decoded: only the steps stay while they print.
  std::vector<model::Step> steps = util::ValueOrEnd(
      api::EcPostSteps(context.Service(), runtime.endpoints.OpenApiBase + "/openapi/step/public/list",
                       {{"callSystem", "qm"}}, FieldsShown(context, kStepTable)));
  ShowSteps(context, std::move(steps), kStepTable);
  return {};
}

cli::Command StepSearchCommand() {
  return cli::MakeCommand("search", {}, "Get step from marketplace", interceptor::Auth, MarketPlace,
                          {StepsJsonOption()});
}

}  // namespace kestrix::cmd
