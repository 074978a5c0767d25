#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "step/descriptor.h"

namespace kestrix::cmd {

// The options, by their primary names.
constexpr const char* kStrict = "strict";

util::Result<> Valid(const run::Context& context) {
  const bool strict = context.Options().On(kStrict);
  ReadCheckedDescriptor(context.Runtime(), step::ProjectFolder(context.FirstArg()), strict);
  return {};
}

cli::Command StepValidCommand() {
  return cli::OptionsBeforeFolder(cli::MakeCommand(
      "valid", {"val"}, "Validate step description", nullptr, Valid,
      {cli::AppendedOption(kStrict,
                           "Also refuse keys that step.yaml does not know, each shown with its place")}));
}

}  // namespace kestrix::cmd
