#include "api/catalogue.h"
#include "api/envelope.h"
#include "cmd/catalogue_view.h"
#include "cmd/commands.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {

// The options, by their primary names.
constexpr const char* kVersion = "version";
namespace {

// The version asked for: the option when given (-v N or --version N before the
// sign), else the third word (so `get SIGN -v N` works too), else none.
std::string versionWord(const run::Context& context) {
  return context.Options().Text(kVersion).value_or(context.Arg(2));
}

model::Step fetchStep(const run::Context& context, const std::string& sign) {
  const run::Runtime& runtime = context.Runtime();
  return util::ValueOrEnd(api::EcGetStep(context.Service(), api::StepUrl(runtime.endpoints, sign),
                                         {{"callSystem", "quillmoor"}}));
}

std::string notFoundMessage(const std::string& sign, const std::string& version) {
  return version.empty() ? "Step " + sign + " not found!"
                         : "Step " + sign + " not found with version " + version;
}

// With --json standard output carries the JSON document alone, so the
// not-found message goes to standard error.
util::Result<> getJson(const run::Context& context, const std::string& sign, const std::string& version) {
  const run::Runtime& runtime = context.Runtime();
  std::optional<model::Step> step = FindStep(context, sign, version);
  if (!step) {
    runtime.Err() << notFoundMessage(sign, version) << "\n";
    runtime.Err().flush();
    util::ExitQuietly(1);
  }
  runtime.Out() << api::EncodeStepJson(*step);
  runtime.Out().flush();
  return {};
}

}  // namespace

std::optional<model::Step> FindStep(const run::Context& context, const std::string& sign,
                                    const std::string& version) {
  if (version.empty()) {
    model::Step step = fetchStep(context, sign);
    if (step.Sign.empty()) return std::nullopt;
    return step;
  }
  for (const model::Step& step : listStepVersion(context, sign)) {
    if (std::to_string(step.Version) == version) return step;
  }
  return std::nullopt;
}

util::Result<> getStep(const run::Context& context, const std::string& sign) {
  const run::Runtime& runtime = context.Runtime();
  std::optional<model::Step> step = FindStep(context, sign, "");
  if (!step) util::FailPlain(notFoundMessage(sign, ""));
  PrintStepDetails(runtime, *step);
  return {};
}

util::Result<> Get(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string sign = RequireSign(context, "get");
  const std::string version = versionWord(context);
  if (WantsJson(context)) return getJson(context, sign, version);
  runtime.Out() << "Get step:  " << sign << " " << version << "\n";
  runtime.Out().flush();
  if (version.empty()) return getStep(context, sign);
  std::optional<model::Step> step = FindStep(context, sign, version);
  if (!step) util::FailPlain(notFoundMessage(sign, version));
  PrintStepDetails(runtime, *step);
  return {};
}

cli::Command StepGetCommand() {
  cli::Option version{.name = kVersion,
                      .aliases = {"v"},
                      .takesValue = true,
                      .defaultValue = "1",
                      .usage = "Version of step"};
  return cli::MakeCommand("get", {}, "Show step description", interceptor::Auth, Get,
                          {version, cli::AppendedOption(kJsonOption, "Print the step as JSON")});
}

}  // namespace kestrix::cmd
