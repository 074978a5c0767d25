#include "api/catalogue.h"
#include "api/envelope.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {

util::Result<> List(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  // The payload goes as soon as it is decoded: only the steps stay while they print.
  std::vector<model::Step> steps =
      util::ValueOrEnd(api::EcPostSteps(context.Service(), runtime.endpoints.OpenApiBase + "/openapi/step",
                                        {{"callSystem", "qm"}}, FieldsShown(context, kStepTable)));
  ShowSteps(context, std::move(steps), kStepTable);
  return {};
}

cli::Command StepListCommand() {
  return cli::MakeCommand("list", {"ls"}, "List all steps", interceptor::Auth, List, {StepsJsonOption()});
}

}  // namespace kestrix::cmd
