#include "api/step_reader.h"

#include <cstdint>
#include <limits>

namespace kestrix::api {

bool StepReader::null() { return scalar(); }

bool StepReader::boolean(bool) { return scalar(); }

bool StepReader::number_integer(number_integer_t value) { return integer(value); }

bool StepReader::number_unsigned(number_unsigned_t value) {
  if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return scalar();
  return integer(static_cast<std::int64_t>(value));
}

bool StepReader::number_float(number_float_t, const string_t&) { return scalar(); }

bool StepReader::string(string_t& value) {
  if (const Field* field = stepField()) util::SetTextField(steps.back(), *field, value);
  return scalar();
}

bool StepReader::binary(binary_t&) { return scalar(); }

bool StepReader::start_object(std::size_t) {
  // An object where a step stands is one; anything else there is an empty step.
  if (depth_ + 1 == stepDepth_) steps.emplace_back();
  // A list payload must be an array at the top.
  if (depth_ == 0 && stepDepth_ == 2) failed = true;
  return open();
}

bool StepReader::key(string_t& name) {
  field_ = depth_ == stepDepth_ ? WantedStepField(name, wanted_) : nullptr;
  return true;
}

bool StepReader::end_object() { return close(); }

bool StepReader::start_array(std::size_t) {
  if (depth_ + 1 == stepDepth_) steps.emplace_back();
  // Only a list payload may be an array at the top.
  if (depth_ == 0 && stepDepth_ == 1) failed = true;
  return open();
}

bool StepReader::end_array() { return close(); }

bool StepReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
  failed = true;
  return false;
}

bool StepReader::open() {
  ++depth_;
  field_ = nullptr;
  return true;
}

bool StepReader::close() {
  --depth_;
  field_ = nullptr;
  return true;
}

// A scalar: a member's value, an element that is no step, or the whole payload.
bool StepReader::scalar() {
  if (depth_ + 1 == stepDepth_) steps.emplace_back();
  if (depth_ == 0) failed = true;
  field_ = nullptr;
  return true;
}

// The wanted field of the current step that the value being read fills.
const StepReader::Field* StepReader::stepField() const { return depth_ == stepDepth_ ? field_ : nullptr; }

bool StepReader::integer(std::int64_t value) {
  if (const Field* field = stepField()) util::SetWholeNumberField(steps.back(), *field, value);
  return scalar();
}

}  // namespace kestrix::api
