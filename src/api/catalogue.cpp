#include "api/catalogue.h"

#include <cstdint>
#include <limits>
#include <variant>
#include <nlohmann/json.hpp>

#include "api/envelope.h"
#include "api/fast_json.h"
#include "api/step_fields.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::ordered_json;

// Reads steps straight from the JSON events, without building a document: a
// list of ten thousand steps then costs little more than its text. The steps
// sit at `stepDepth`: 1 for a payload that is one step, 2 for a list.
class StepReader : public nlohmann::json_sax<Json> {
  using Field = util::RecordField<model::Step>;

 public:
  StepReader(int stepDepth, const StepFields& wanted) : stepDepth_(stepDepth), wanted_(wanted) {}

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
    if (const Field* field = stepField()) util::SetTextField(steps.back(), *field, value);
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
    field_ = depth_ == stepDepth_ ? WantedStepField(name, wanted_) : nullptr;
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
    field_ = nullptr;
    return true;
  }
  bool close() {
    --depth_;
    field_ = nullptr;
    return true;
  }
  // A scalar: a member's value, an element that is no step, or the whole payload.
  bool scalar() {
    if (depth_ + 1 == stepDepth_) steps.emplace_back();
    if (depth_ == 0) failed = true;
    field_ = nullptr;
    return true;
  }
  // The wanted field of the current step that the value being read fills.
  const Field* stepField() const { return depth_ == stepDepth_ ? field_ : nullptr; }
  bool integer(std::int64_t value) {
    if (const Field* field = stepField()) util::SetWholeNumberField(steps.back(), *field, value);
    return scalar();
  }

  const int stepDepth_;
  const StepFields wanted_;
  int depth_ = 0;
  const Field* field_ = nullptr;
};

// A well-formed payload is read by the fast readers; what they refuse
// (malformed text, and well-formed text beyond their limits) goes to
// StepReader, whose verdict stands.
std::vector<model::Step> readSteps(std::string payload, int stepDepth, const StepFields& wanted) {
  std::vector<model::Step> steps;
  if (FastSteps(&payload, stepDepth, wanted, &steps)) return steps;
  StepReader reader(stepDepth, wanted);
  bool parsed = Json::sax_parse(payload.begin(), payload.end(), &reader, nlohmann::json::input_format_t::json, true);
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

model::Step DecodeStep(std::string payload, const StepFields& wanted) {
  std::vector<model::Step> steps = readSteps(std::move(payload), 1, wanted);
  return steps.empty() ? model::Step{} : std::move(steps.front());
}

std::vector<model::Step> DecodeSteps(std::string payload, const StepFields& wanted) {
  return readSteps(std::move(payload), 2, wanted);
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
