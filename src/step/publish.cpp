/*
 * Publishes a step project in a fixed order: the descriptor is read and checked, the image built,
 * then pushed, and the catalogue written last. An error returned by any of these ends the process,
 * so a later stage can rely on the earlier ones.
 */
#include "step/publish.h"

#include "api/ec.h"
#include "step/descriptor.h"
#include "step/run.h"
#include "step/step.h"

namespace kestrix::step {

util::Error pushImage(const cli::Runtime& runtime, const std::string& image) {
  if (util::Error failure = runtime.runner("docker", {"push", image})) {
    return "docker push of image " + image + " failed: " + *failure;
  }
  return std::nullopt;
}

void doPublish(const cli::Runtime& runtime, const std::string& stepYaml) {
  api::EcPut(runtime.Service(), runtime.endpoints.OpenApiBase + "/openapi/step", stepYaml);
}

util::Error Publish(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string folder = ProjectFolder(context.FirstArg());
  const std::string stepYaml = readStep(folder);
  const model::StepDesc desc = getStepDesc(stepYaml);
  if (auto failure = valid(desc)) util::Fatal(*failure);
  // The catalogue must not announce an image that no pipeline can pull.
  if (auto failure = buildImage(runtime, folder, desc.Image)) util::Fatal(*failure);
  if (auto failure = pushImage(runtime, desc.Image)) util::Fatal(*failure);
  // Sends the text readStep returned, not one rebuilt from desc, which serves only the check and
  // the image name.
  doPublish(runtime, stepYaml);
  return std::nullopt;
}

}  // namespace kestrix::step
