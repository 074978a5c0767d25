#include "api/catalogue.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "api/ec.h"
#include "util/json_member.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kKeys[] = {"id",          "sign",     "name",  "description", "image",  "gmtCreate",
                                      "gmtModified", "stepYaml", "owner", "access",      "status", "version"};

// The text field of `step` that member `field` (a place in kKeys) fills, or none.
std::string* TextField(model::Step& step, std::size_t field) {
  switch (field) {
    case 1: return &step.Sign;
    case 2: return &step.Name;
    case 3: return &step.Description;
    case 4: return &step.Image;
    case 7: return &step.StepYaml;
    case 8: return &step.Owner;
    case 9: return &step.Access;
    case 10: return &step.Status;
    default: return nullptr;
  }
}

// A whole number into the number field of `step` that member `field` fills,
// when it is within that field's range; anything else leaves the field as it was.
void SetWholeNumber(model::Step& step, std::size_t field, std::int64_t value) {
  auto fits32 = value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
  switch (field) {
    case 0: if (fits32) step.ID = static_cast<std::int32_t>(value); break;
    case 5: step.GmtCreate = value; break;
    case 6: step.GmtModified = value; break;
    case 11: if (fits32) step.Version = static_cast<std::int32_t>(value); break;
    default: break;
  }
}

// Reads steps straight from the JSON events, without building a document: a
// list of ten thousand steps then costs little more than its text. The steps
// sit at `stepDepth`: 1 for a payload that is one step, 2 for a list.
class StepReader : public nlohmann::json_sax<Json> {
 public:
  explicit StepReader(int stepDepth) : stepDepth_(stepDepth) {}

  std::vector<model::Step> steps;
  bool failed = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t value) override { return integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return scalar();
    return integer(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (std::string* field = textField()) *field = std::move(value);
    return scalar();
  }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    // An object where a step stands is one; anything else there is an empty step.
    if (depth_ + 1 == stepDepth_) steps.emplace_back();
    // A list payload must be an array at the top.
    if (depth_ == 0 && stepDepth_ == 2) failed = true;
    return open();
  }
  bool key(string_t& name) override {
    field_ = depth_ == stepDepth_ ? util::MatchMember(name, kKeys) : std::nullopt;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ + 1 == stepDepth_) steps.emplace_back();
    // Only a list payload may be an array at the top.
    if (depth_ == 0 && stepDepth_ == 1) failed = true;
    return open();
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  bool open() {
    ++depth_;
    field_.reset();
    return true;
  }
  bool close() {
    --depth_;
    field_.reset();
    return true;
  }
  // A scalar: a member's value, an element that is no step, or the whole payload.
  bool scalar() {
    if (depth_ + 1 == stepDepth_) steps.emplace_back();
    if (depth_ == 0) failed = true;
    field_.reset();
    return true;
  }
  std::string* textField() {
    return field_ && depth_ == stepDepth_ ? TextField(steps.back(), *field_) : nullptr;
  }
  bool integer(std::int64_t value) {
    if (field_ && depth_ == stepDepth_) SetWholeNumber(steps.back(), *field_, value);
    return scalar();
  }

  const int stepDepth_;
  int depth_ = 0;
  std::optional<std::size_t> field_;
};

// The members of one step object, in document order, as StepReader takes them.
void fillStep(simdjson::dom::object object, model::Step& step) {
  for (simdjson::dom::key_value_pair member : object) {
    std::optional<std::size_t> field = util::MatchMember(member.key, kKeys);
    if (!field) continue;
    simdjson::dom::element value = member.value;
    if (std::string_view text; value.get(text) == simdjson::SUCCESS) {
      if (std::string* target = TextField(step, *field)) *target = text;
    } else if (std::int64_t number; value.get(number) == simdjson::SUCCESS) {
      SetWholeNumber(step, *field, number);
    }
  }
}

// Steps from a parsed payload, with StepReader's rules for where they stand.
std::vector<model::Step> stepsOf(simdjson::dom::element root, int stepDepth) {
  std::vector<model::Step> steps;
  if (stepDepth == 1) {
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS) return {};
    fillStep(object, steps.emplace_back());
    return steps;
  }
  simdjson::dom::array list;
  if (root.get(list) != simdjson::SUCCESS) return {};
  steps.reserve(list.size());
  for (simdjson::dom::element element : list) {
    model::Step& step = steps.emplace_back();
    if (simdjson::dom::object object; element.get(object) == simdjson::SUCCESS) fillStep(object, step);
  }
  return steps;
}

// A well-formed payload is read by a parser many times faster than the
// reader; what that parser refuses (malformed text, and well-formed text
// beyond its limits, such as nesting deeper than 1024 levels or whole numbers
// beyond 64 bits) goes to the reader, whose verdict stands. The parser never
// takes a text the reader refuses.
std::vector<model::Step> readSteps(std::string payload, int stepDepth) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(payload).get(root) == simdjson::SUCCESS) {
    // The parsed document holds its own copy of every text.
    std::string().swap(payload);
    return stepsOf(root, stepDepth);
  }
  StepReader reader(stepDepth);
  bool parsed = Json::sax_parse(payload.begin(), payload.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!parsed || reader.failed) return {};
  return std::move(reader.steps);
}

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

model::Step DecodeStep(std::string payload) {
  std::vector<model::Step> steps = readSteps(std::move(payload), 1);
  return steps.empty() ? model::Step{} : std::move(steps.front());
}

std::vector<model::Step> DecodeSteps(std::string payload) { return readSteps(std::move(payload), 2); }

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
