#include "cmd/commands.h"
#include "step/descriptor.h"

namespace kestrix::cmd {

util::Result<> Valid(const cli::Context& context) {
  const std::string folder = step::ProjectFolder(context.FirstArg());
  const step::StepDesc desc = step::getStepDesc(step::readStep(folder));
  if (auto result = step::valid(desc); !result) util::Fatal(result.error());
  return {};
}

}  // namespace kestrix::cmd
