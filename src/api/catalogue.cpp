#include "api/catalogue.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "api/ec.h"
#include "util/json_member.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kKeys[] = {"id",          "sign",     "name",  "description", "image",  "gmtCreate",
                                      "gmtModified", "stepYaml", "owner", "access",      "status", "version"};

// A value that does not fit its field leaves the field as it was: empty or
// zero, unless an earlier member for the same field filled it.
void setText(const Json& value, std::string& field) {
  if (value.is_string()) field = value.get_ref<const std::string&>();
}

template <typename Integer>
void setInteger(const Json& value, Integer& field) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) field = static_cast<Integer>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= std::numeric_limits<Integer>::min() && n <= std::numeric_limits<Integer>::max()) {
      field = static_cast<Integer>(n);
    }
  }
}

model::Step stepOf(const Json& object) {
  model::Step step;
  if (!object.is_object()) return step;
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto place = util::MatchMember(it.key(), kKeys);
    if (!place) continue;
    const Json& value = it.value();
    switch (*place) {
      case 0: setInteger(value, step.ID); break;
      case 1: setText(value, step.Sign); break;
      case 2: setText(value, step.Name); break;
      case 3: setText(value, step.Description); break;
      case 4: setText(value, step.Image); break;
      case 5: setInteger(value, step.GmtCreate); break;
      case 6: setInteger(value, step.GmtModified); break;
      case 7: setText(value, step.StepYaml); break;
      case 8: setText(value, step.Owner); break;
      case 9: setText(value, step.Access); break;
      case 10: setText(value, step.Status); break;
      case 11: setInteger(value, step.Version); break;
    }
  }
  return step;
}

Json parse(std::string_view payload) { return Json::parse(payload, nullptr, false); }

Json jsonOf(const model::Step& step) {
  return Json{{"id", step.ID},
              {"sign", step.Sign},
              {"name", step.Name},
              {"description", step.Description},
              {"image", step.Image},
              {"gmtCreate", step.GmtCreate},
              {"gmtModified", step.GmtModified},
              {"stepYaml", step.StepYaml},
              {"owner", step.Owner},
              {"access", step.Access},
              {"status", step.Status},
              {"version", step.Version}};
}

// Service text is not checked for valid UTF-8 on the way in, so the writer
// replaces what is broken instead of refusing the whole document.
std::string dumped(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

model::Step DecodeStep(std::string_view payload) { return stepOf(parse(payload)); }

std::vector<model::Step> DecodeSteps(std::string_view payload) {
  Json list = parse(payload);
  std::vector<model::Step> steps;
  if (!list.is_array()) return steps;
  steps.reserve(list.size());
  for (const Json& element : list) steps.push_back(stepOf(element));
  return steps;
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
