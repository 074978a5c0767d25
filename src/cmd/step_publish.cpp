#include "cmd/step_publish.h"

#include "api/envelope.h"
#include "step/descriptor.h"
#include "step/image.h"
#include "cmd/commands.h"

namespace kestrix::cmd {

void doPublish(const cli::Context& context, const std::string& stepYaml) {
  const cli::Runtime& runtime = context.Runtime();
  api::EcPut(context.Service(), runtime.endpoints.OpenApiBase + "/openapi/step", stepYaml);
}

util::Result<> Publish(const cli::Context& context) {
  const cli::Runtime& runtime = context.Runtime();
  const std::string folder = step::ProjectFolder(context.FirstArg());
  const std::string stepYaml = step::readStep(folder);
  const step::StepDesc desc = step::getStepDesc(stepYaml);
  if (auto result = step::valid(desc); !result) util::Fatal(result.error());
  // The catalogue must not announce an image that no pipeline can pull.
  if (auto result = step::buildImage(runtime.runner, folder, desc.Image); !result) util::Fatal(result.error());
  if (auto result = step::pushImage(runtime.runner, desc.Image); !result) util::Fatal(result.error());
  doPublish(context, stepYaml);
  return {};
}

}  // namespace kestrix::cmd
