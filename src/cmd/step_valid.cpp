#include "cmd/commands.h"
#include "step/descriptor.h"

namespace kestrix::cmd {

util::Error Valid(const cli::Context& context) {
  const std::string folder = step::ProjectFolder(context.FirstArg());
  const step::StepDesc desc = step::getStepDesc(step::readStep(folder));
  if (auto failure = step::valid(desc)) util::Fatal(*failure);
  return std::nullopt;
}

}  // namespace kestrix::cmd
