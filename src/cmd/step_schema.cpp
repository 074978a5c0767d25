#include "cmd/commands.h"
#include "step/descriptor_schema.h"

namespace kestrix::cmd {

util::Result<> Schema(const run::Context& context) {
  context.Runtime().Out() << step::DescriptorSchema().dump(2) << "\n";
  context.Runtime().Out().flush();
  return {};
}

cli::Command StepSchemaCommand() {
  return cli::Appended(
      cli::MakeCommand("schema", {}, "Print the JSON Schema of step.yaml, for editors", nullptr, Schema));
}

}  // namespace kestrix::cmd
