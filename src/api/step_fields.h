#pragma once
// The fields of a step that a reader of the catalogue's answers keeps, by
// their places in model::kStepFields.
#include <bitset>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "model/step.h"

namespace kestrix::api {

// The fields a reader keeps, so a view that shows a few fields of a large
// list does not copy the others.
using StepFields = std::bitset<std::size(model::kStepFields)>;
inline constexpr StepFields kEveryStepField((1ULL << std::size(model::kStepFields)) - 1);

// The fields that `keys`, each a key of model::kStepFields, name.
constexpr StepFields StepFieldsNamed(std::initializer_list<std::string_view> keys) {
  unsigned long long bits = 0;
  for (std::string_view key : keys) {
    std::size_t place = 0;
    while (place < std::size(model::kStepFields) && model::kStepFields[place].key != key) ++place;
    if (place == std::size(model::kStepFields)) throw std::invalid_argument("no step field is named so");
    bits |= 1ULL << place;
  }
  return StepFields(bits);
}

// The field of model::kStepFields that a member named `name` fills, as
// util::MatchField finds it; none when that field is not among `wanted`.
const util::RecordField<model::Step>* WantedStepField(std::string_view name, const StepFields& wanted);

}  // namespace kestrix::api
