#include "cmd/step_publish.h"

#include "api/envelope.h"
#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "cmd/docker.h"
#include "interceptor/gate.h"
#include "step/descriptor.h"
#include "step/image.h"
#include "util/yaml.h"

namespace kestrix::cmd {

// The options, by their primary names.
constexpr const char* kDryRun = "dry-run";
namespace {

// The text of the descriptor's top-level "version" when it is a scalar that is
// not null; none otherwise. The text has passed getStepDesc, so it reads.
std::optional<std::string> descriptorVersion(const std::string& stepYaml) {
  util::YamlBudget budget = util::YamlBudget::ForDocument(stepYaml.size());
  const auto document = util::ParseYaml(stepYaml, budget);
  if (!document) return std::nullopt;
  const util::YamlNode* root = document->Root();
  if (root == nullptr || root->kind != util::YamlKind::Mapping) return std::nullopt;
  std::optional<std::string> version;
  for (std::size_t i = 0; i < root->Size(); ++i) {
    const util::YamlNode& key = root->Key(i);
    const util::YamlNode& value = root->Value(i);
    if (key.kind != util::YamlKind::Scalar || key.Text() != "version") continue;
    if (value.kind == util::YamlKind::Scalar && !value.IsNull()) version = std::string(value.Text());
  }
  return version;
}

}  // namespace

void doPublish(const run::Context& context, const std::string& stepYaml) {
  const run::Runtime& runtime = context.Runtime();
  util::ValueOrEnd(api::EcPut(context.Service(), runtime.endpoints.OpenApiBase + "/openapi/step", stepYaml));
}

void ShowDryRun(std::ostream& out, const step::StepDesc& desc, const std::string& stepYaml) {
  out << "Dry run: the image was built; nothing was pushed and nothing was sent to the catalogue.\n";
  out << "Image to push:      " << desc.Image << "\n";
  out << "Descriptor to send: sign " << desc.Sign;
  if (auto version = descriptorVersion(stepYaml)) out << ", version " << *version;
  out << ", " << stepYaml.size() << " bytes\n";
  out.flush();
}

util::Result<> Publish(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string folder = step::ProjectFolder(context.FirstArg());
  const auto [stepYaml, desc] = ReadCheckedDescriptor(runtime, folder);
  BuildStepImage(runtime, folder, desc.Image);
  if (context.Options().On(kDryRun)) {
    ShowDryRun(runtime.Out(), desc, stepYaml);
    return {};
  }
  EndIfFailed(step::pushImage(runtime.runner, desc.Image));
  doPublish(context, stepYaml);
  return {};
}

cli::Command StepPublishCommand() {
  return cli::OptionsBeforeFolder(cli::MakeCommand(
      "publish", {"p"}, "Publish step to your enterprise on kestrix", interceptor::Auth, Publish,
      {cli::AppendedOption(kDryRun,
                           "Build the image and show what would be pushed and sent, without doing it")}));
}

}  // namespace kestrix::cmd
