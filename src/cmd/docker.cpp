/*
 * Wraps the docker-related steps so that a caller gets control back only when they succeeded: a
 * failure ends the run here instead of being returned. An image build first shields params.env,
 * then runs docker, and hands that outcome to the same failure handler that other docker runs can
 * use.
 */
#include "cmd/docker.h"

#include "cmd/step_run.h"
#include "step/build_context.h"
#include "step/image.h"
#include "util/files.h"
#include "util/log.h"

namespace kestrix::cmd {

void EndIfFailed(const util::ProgramResult& result) {
  if (result) return;
  if (result.error().stoppedFor != 0) util::EndForSignal(result.error().stoppedFor, result.error().text);
  util::Fatal(result.error().text);
}

void BuildStepImage(const run::Runtime& runtime, const std::string& folder, const std::string& image) {
  const std::string ignoreFile = step::IgnoreFileOf(folder);
  // Three outcomes: an error ends the run before docker sees the folder, true means the ignore
  // file was just changed and is worth a line, false means it needed no change.
  util::Result<bool> changed = step::KeepParamsOutOfContext(ignoreFile);
  if (!changed) util::Fatal("cannot keep params.env out of the build context: " + changed.error());
  if (*changed) {
    util::LogLine("added params.env and its temporary files to " + ignoreFile +
                      ", so that no answer or credential goes to the engine",
                  runtime.Err(), runtime.clock());
  }
  // A failed build must not start yesterday's image under the same name, nor
  // let the catalogue announce an image that no pipeline can pull.
  EndIfFailed(step::buildImage(runtime.runner, folder, image));
}

std::string MavenRepositoryHome(const run::Runtime& runtime) {
  const std::string home = getHomeDir(runtime);
  if (auto made = util::MakePrivateFolder(home + "/.m2"); !made) util::Fatal(made.error());
  return home;
}

std::string ContainerNameFor(const step::StepDesc& desc) {
  util::Result<std::string> container = step::RunContainerName(desc.Sign);
  if (!container) util::Fatal(container.error());
  return *container;
}

}  // namespace kestrix::cmd
