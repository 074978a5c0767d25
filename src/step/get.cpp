#include "api/catalogue.h"
#include "api/ec.h"
#include "step/catalogue_view.h"
#include "step/step.h"

namespace kestrix::step {
namespace {

// The version asked for: the option when given (-v N or --version N before the
// sign), else the third word (so `get SIGN -v N` works too), else none.
std::string versionWord(const cli::Context& context) {
  auto option = context.Options().find("version");
  return option != context.Options().end() ? option->second : context.Arg(2);
}

}  // namespace

util::Error getStep(const cli::Runtime& runtime, const std::string& sign) {
  model::Step step = api::DecodeStep(
      api::EcGet(runtime.Service(), api::StepUrl(runtime.endpoints, sign), {{"callSystem", "quillmoor"}}));
  if (step.Sign.empty()) util::FailPlain("Step " + sign + " not found!");
  PrintStepDetails(runtime, step);
  return std::nullopt;
}

util::Error Get(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string sign = RequireSign(context, "get");
  const std::string version = versionWord(context);
  runtime.Out() << "Get step:  " << sign << " " << version << "\n";
  runtime.Out().flush();
  if (version.empty()) return getStep(runtime, sign);
  for (const model::Step& step : listStepVersion(runtime, sign)) {
    if (std::to_string(step.Version) == version) {
      PrintStepDetails(runtime, step);
      return std::nullopt;
    }
  }
  util::FailPlain("Step " + sign + " not found with version " + version);
}

}  // namespace kestrix::step
