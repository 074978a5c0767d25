#pragma once
// Where the members of a step object go in the step record: one table for
// every reader of the catalogue's answers.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/step.h"

namespace kestrix::api {

// The service's member names, one per field of model::Step, in its order.
inline constexpr std::string_view kStepKeys[] = {"id",          "sign",        "name",     "description",
                                                 "image",       "gmtCreate",   "gmtModified", "stepYaml",
                                                 "owner",       "access",      "status",   "version"};

// Fields of a step by their places in kStepKeys: those a reader keeps, so a
// view that shows a few fields of a large list does not copy the others.
using StepFields = std::bitset<std::size(kStepKeys)>;
inline constexpr StepFields kEveryStepField((1ULL << std::size(kStepKeys)) - 1);

// The fields that `keys`, each one of kStepKeys, name.
constexpr StepFields StepFieldsNamed(std::initializer_list<std::string_view> keys) {
  unsigned long long bits = 0;
  for (std::string_view key : keys) {
    std::size_t place = 0;
    while (place < std::size(kStepKeys) && kStepKeys[place] != key) ++place;
    if (place == std::size(kStepKeys)) throw std::invalid_argument("no step field is named so");
    bits |= 1ULL << place;
  }
  return StepFields(bits);
}

// The place in kStepKeys of the field a member named `name` fills, as
// util::MatchMember finds it; none when that field is not among `wanted`.
std::optional<std::size_t> WantedStepField(std::string_view name, const StepFields& wanted);

// The text field of `step` that the member with key kStepKeys[field] fills;
// nullptr when that field holds a number.
std::string* StepTextField(model::Step& step, std::size_t field);

// `value` into the number field of `step` that kStepKeys[field] names, when
// it is within that field's range; anything else leaves the field as it was.
void SetStepWholeNumber(model::Step& step, std::size_t field, std::int64_t value);

}  // namespace kestrix::api
