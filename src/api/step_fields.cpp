#include "api/step_fields.h"

#include <limits>

#include "util/json_member.h"

namespace kestrix::api {

std::optional<std::size_t> WantedStepField(std::string_view name, const StepFields& wanted) {
  std::optional<std::size_t> field = util::MatchMember(name, kStepKeys);
  if (field && !wanted.test(*field)) return std::nullopt;
  return field;
}

std::string* StepTextField(model::Step& step, std::size_t field) {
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

void SetStepWholeNumber(model::Step& step, std::size_t field, std::int64_t value) {
  auto fits32 = value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
  switch (field) {
    case 0: if (fits32) step.ID = static_cast<std::int32_t>(value); break;
    case 5: step.GmtCreate = value; break;
    case 6: step.GmtModified = value; break;
    case 11: if (fits32) step.Version = static_cast<std::int32_t>(value); break;
    default: break;
  }
}

}  // namespace kestrix::api
