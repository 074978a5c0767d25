#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "step/descriptor.h"

namespace kestrix::cmd {

util::Result<> Valid(const run::Context& context) {
  const bool strict = context.Options().contains("strict") && context.Options().at("strict") == "true";
  ReadCheckedDescriptor(context.Runtime(), step::ProjectFolder(context.FirstArg()), strict);
  return {};
}

}  // namespace kestrix::cmd
