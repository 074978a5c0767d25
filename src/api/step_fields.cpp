/*
 * Finds a member's step field, giving null for unknown and unwanted names alike.
 */
#include "api/step_fields.h"

namespace kestrix::api {

const util::RecordField<model::Step>* WantedStepField(std::string_view name, const StepFields& wanted) {
  std::optional<std::size_t> place = util::MatchField(name, model::kStepFields);
  // The order matters: an empty place must not be dereferenced.
  if (!place || !wanted.test(*place)) return nullptr;
  return &model::kStepFields[*place];
}

}  // namespace kestrix::api
