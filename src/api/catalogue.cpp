#include "api/catalogue.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "api/envelope.h"
#include "api/step_reader.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::ordered_json;

// Steps from a payload at `stepDepth` (see StepReader); none for a payload
// that is not JSON.
std::vector<model::Step> readSteps(const std::string& payload, int stepDepth, const StepFields& wanted) {
  StepReader reader(stepDepth, wanted);
  bool parsed = nlohmann::json::sax_parse(payload, &reader, nlohmann::json::input_format_t::json, true);
  if (!parsed || reader.failed) return {};
  return std::move(reader.steps);
}

Json jsonOf(const model::Step& step) {
  Json json = Json::object();
  for (const auto& field : model::kStepFields) {
    std::visit([&](auto member) { json[std::string(field.key)] = step.*member; }, field.member);
  }
  return json;
}

// Service text is not checked for valid UTF-8 on the way in, so the writer
// replaces what is broken instead of refusing the whole document.
std::string dumped(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

model::Step DecodeStep(const std::string& payload, const StepFields& wanted) {
  std::vector<model::Step> steps = readSteps(payload, 1, wanted);
  return steps.empty() ? model::Step{} : std::move(steps.front());
}

std::vector<model::Step> DecodeSteps(const std::string& payload, const StepFields& wanted) {
  return readSteps(payload, 2, wanted);
}

std::string EncodeStepJson(const model::Step& step) { return dumped(jsonOf(step)); }

std::string EncodeStepsJson(const std::vector<model::Step>& steps) {
  Json list = Json::array();
  for (const model::Step& step : steps) list.push_back(jsonOf(step));
  return dumped(list);
}

std::string StepUrl(const Endpoints& endpoints, const std::string& sign) {
  return endpoints.OpenApiBase + "/openapi/step/" + EscapePathSegment(sign);
}

}  // namespace kestrix::api
