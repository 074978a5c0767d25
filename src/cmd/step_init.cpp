#include "cmd/commands.h"
#include "step/scaffold.h"
#include "step/templates.h"

namespace kestrix::cmd {

util::Result<> Init(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string stepName = context.FirstArg();
  // Checked before any download: such names would make the override remove or
  // move folders outside the project, or the very folder it works in.
  if (auto result = step::CheckStepName(stepName); !result) util::Fatal(result.error());
  // The template folder is downloaded into, rewritten and moved to the name:
  // one of the user's own would be overwritten and moved with its files.
  if (!stepName.empty()) {
    if (auto result = step::CheckNoTemplateFolder(runtime.workingDirectory); !result)
      util::Fatal(result.error());
  }
  if (auto got = step::GetObjects(runtime.http, runtime.endpoints.TemplateBaseUrl, runtime.workingDirectory);
      !got) {
    util::Fatal(got.error());
  }
  if (auto added = step::AddTemplateTests("template"); !added) util::Fatal(added.error());
  if (!stepName.empty()) util::ValueOrEnd(step::renameStep(stepName, runtime.In(), runtime.Out()));
  return {};
}

cli::Command StepInitCommand() {
  return cli::MakeCommand("init", {"i"}, "Create a directory of step project", nullptr, Init);
}

}  // namespace kestrix::cmd
