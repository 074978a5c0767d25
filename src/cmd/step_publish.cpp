#include "cmd/step_publish.h"

#include "api/envelope.h"
#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "cmd/docker.h"
#include "cmd/step_diff.h"
#include "interceptor/gate.h"
#include "step/descriptor.h"
#include "step/image.h"
#include "util/yaml.h"

namespace kestrix::cmd {

// The options, by their primary names.
constexpr const char* kDryRun = "dry-run";
constexpr const char* kRefuseBreaking = "refuse-breaking";
constexpr const char* kAllowBreaking = "allow-breaking";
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
  // The loop does not stop at a match: if "version" appears twice, the last scalar that is not
  // null wins, and a later null or nested value leaves the earlier text in place.
  for (std::size_t i = 0; i < root->Size(); ++i) {
    const util::YamlNode& key = root->Key(i);
    const util::YamlNode& value = root->Value(i);
    if (key.kind != util::YamlKind::Scalar || key.Text() != "version") continue;
    if (value.kind == util::YamlKind::Scalar && !value.IsNull()) version = std::string(value.Text());
  }
  return version;
}

// With --refuse-breaking: shows the changes since the published version and
// whether they refuse the publish (a breaking one does, unless
// --allow-breaking); without it, never refused and nothing shown.
bool refusedAsBreaking(const run::Context& context, const step::StepDesc& desc) {
  if (!context.Options().On(kRefuseBreaking)) return false;
  const std::size_t breaking = ShowComparison(context, desc);
  return breaking > 0 && !context.Options().On(kAllowBreaking);
}

// Ends the run, before anything is built, when the publish is refused; a dry
// run says whether it would be.
void checkBreaking(const run::Context& context, const step::StepDesc& desc) {
  const bool dryRun = context.Options().On(kDryRun);
  const bool refused = refusedAsBreaking(context, desc);
  if (refused && dryRun) {
    util::FailPlain("Dry run: the publish would be refused for its breaking changes; nothing was built.");
  }
  if (refused) util::FailPlain("Publish refused: breaking changes (--allow-breaking publishes them anyway).");
  if (dryRun && context.Options().On(kRefuseBreaking)) {
    context.Runtime().Out() << "Dry run: the publish would not be refused.\n";
    context.Runtime().Out().flush();
  }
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
  checkBreaking(context, desc);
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
                           "Build the image and show what would be pushed and sent, without doing it"),
       cli::AppendedOption(kRefuseBreaking,
                           "Compare with the published version first; stop when a change is breaking"),
       cli::AppendedOption(kAllowBreaking,
                           "With --refuse-breaking: show the breaking changes, publish anyway")}));
}

}  // namespace kestrix::cmd
