#include "cmd/step_diff.h"

#include <nlohmann/json.hpp>

#include "cmd/catalogue_view.h"
#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"
#include "step/descriptor.h"

namespace kestrix::cmd {

// The options, by their primary names.
constexpr const char* kVersion = "version";
constexpr const char* kExitCode = "exit-code";
namespace {

// A text as a JSON string, so that quotes, line breaks and controls from the
// service stay visible; bytes that are not UTF-8 become U+FFFD.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string shownValue(const std::string& text) { return text.empty() ? "(none)" : quoted(text); }

// "breaking: item removed MODE", "compatible: label TEXT: \"Text\" -> \"Words\"".
std::string changeLine(const step::DescriptorChange& change) {
  std::string line = std::string(change.breaking ? "breaking" : "compatible") + ": " + change.what;
  if (!change.item.empty()) line += " " + quoted(change.item);
  if (!change.from.empty() || !change.to.empty()) {
    line += ": " + shownValue(change.from) + " -> " + shownValue(change.to);
  }
  return line;
}

// "no changes", "1 change, 1 breaking", "3 changes, 0 breaking".
std::string summaryLine(const std::vector<step::DescriptorChange>& changes) {
  if (changes.empty()) return "no changes";
  return std::to_string(changes.size()) + (changes.size() == 1 ? " change, " : " changes, ") +
         std::to_string(step::BreakingCount(changes)) + " breaking";
}

void printComparison(std::ostream& out, const PublishedComparison& comparison) {
  out << "Changes from " << quoted(comparison.published.Sign) << " version " << comparison.published.Version
      << ":\n";
  for (const step::DescriptorChange& change : comparison.changes) out << changeLine(change) << "\n";
  out << summaryLine(comparison.changes) << "\n";
  out.flush();
}

// The changes as a JSON array of {"what", "item", "from", "to", "breaking"}.
std::string changesJson(const std::vector<step::DescriptorChange>& changes) {
  nlohmann::json array = nlohmann::json::array();
  for (const step::DescriptorChange& change : changes) {
    array.push_back({{"what", change.what},
                     {"item", change.item},
                     {"from", change.from},
                     {"to", change.to},
                     {"breaking", change.breaking}});
  }
  return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

step::StepDesc publishedDesc(const model::Step& published) {
  util::Result<step::StepDesc> desc = step::getStepDesc(published.StepYaml);
  if (!desc) util::Fatal("the published descriptor of " + published.Sign + " does not read: " + desc.error());
  return std::move(*desc);
}

}  // namespace

std::optional<PublishedComparison> ComparePublished(const run::Context& context, const step::StepDesc& local,
                                                    const std::string& version) {
  std::optional<model::Step> published = FindStep(context, local.Sign, "");
  if (!published) return std::nullopt;
  if (!version.empty()) {
    published = FindStep(context, local.Sign, version);
    if (!published) util::FailPlain("Step " + local.Sign + " not found with version " + version);
  }
  std::vector<step::DescriptorChange> changes = step::DiffDescriptors(publishedDesc(*published), local);
  return PublishedComparison{std::move(*published), std::move(changes)};
}

std::size_t ShowComparison(const run::Context& context, const step::StepDesc& local) {
  std::ostream& out = context.Runtime().Out();
  std::optional<PublishedComparison> comparison = ComparePublished(context, local, "");
  if (!comparison) {
    out << kNotPublished << "\n";
    out.flush();
    return 0;
  }
  printComparison(out, *comparison);
  return step::BreakingCount(comparison->changes);
}

util::Result<> Diff(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const ProjectDescriptor local = ReadCheckedDescriptor(runtime, step::ProjectFolder(context.FirstArg()));
  const bool json = WantsJson(context);
  std::optional<PublishedComparison> comparison =
      ComparePublished(context, local.desc, context.Options().Text(kVersion).value_or(""));
  if (!comparison) {
    // With --json standard output carries the array alone.
    (json ? runtime.Err() : runtime.Out()) << kNotPublished << "\n";
    if (json) runtime.Out() << changesJson({}) << "\n";
    runtime.Out().flush();
    return {};
  }
  if (json) {
    runtime.Out() << changesJson(comparison->changes) << "\n";
    runtime.Out().flush();
  } else {
    printComparison(runtime.Out(), *comparison);
  }
  if (context.Options().On(kExitCode) && step::BreakingCount(comparison->changes) > 0) util::ExitQuietly(1);
  return {};
}

cli::Command StepDiffCommand() {
  cli::Option version =
      cli::AppendedOption(kVersion, "Compare with published version N rather than the newest", true);
  version.aliases = {"v"};
  cli::Command diff =
      cli::MakeCommand("diff", {}, "Show what changed since the step was published, breaking or compatible",
                       interceptor::Auth, Diff,
                       {version, cli::AppendedOption(kJsonOption, "Print the changes as a JSON array"),
                        cli::AppendedOption(kExitCode, "End with status 1 when a change is breaking")});
  diff.argsUsage = "[folder]";
  return cli::Appended(cli::OptionsBeforeFolder(std::move(diff)));
}

}  // namespace kestrix::cmd
