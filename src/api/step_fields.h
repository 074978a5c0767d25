#pragma once
// Where the members of a step object go in the step record: one table for
// every reader of the catalogue's answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/step.h"

namespace kestrix::api {

// The service's member names, one per field of model::Step, in its order.
inline constexpr std::string_view kStepKeys[] = {"id",          "sign",        "name",     "description",
                                                 "image",       "gmtCreate",   "gmtModified", "stepYaml",
                                                 "owner",       "access",      "status",   "version"};

// The text field of `step` that the member with key kStepKeys[field] fills;
// nullptr when that field holds a number.
std::string* StepTextField(model::Step& step, std::size_t field);

// `value` into the number field of `step` that kStepKeys[field] names, when
// it is within that field's range; anything else leaves the field as it was.
void SetStepWholeNumber(model::Step& step, std::size_t field, std::int64_t value);

}  // namespace kestrix::api
