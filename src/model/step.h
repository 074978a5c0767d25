#pragma once
// A step of the catalogue as the service lists it.
#include <cstdint>
#include <string>

#include "util/json_member.h"

namespace kestrix::model {

struct Step {
  std::int32_t ID = 0;           // "id"
  std::string Sign;              // "sign"
  std::string Name;              // "name"
  std::string Description;       // "description"
  std::string Image;             // "image"
  std::int64_t GmtCreate = 0;    // "gmtCreate": ms since 1970-01-01 UTC
  std::int64_t GmtModified = 0;  // "gmtModified": ms since 1970-01-01 UTC
  std::string StepYaml;          // "stepYaml": the step's descriptor
  std::string Owner;             // "owner"
  std::string Access;            // "access"
  std::string Status;            // "status"
  std::int32_t Version = 0;      // "version"
  bool operator==(const Step&) const = default;
};

// The service's member names of a step, in the record's field order.
inline constexpr util::RecordField<Step> kStepFields[] = {
    {"id", &Step::ID},
    {"sign", &Step::Sign},
    {"name", &Step::Name},
    {"description", &Step::Description},
    {"image", &Step::Image},
    {"gmtCreate", &Step::GmtCreate},
    {"gmtModified", &Step::GmtModified},
    {"stepYaml", &Step::StepYaml},
    {"owner", &Step::Owner},
    {"access", &Step::Access},
    {"status", &Step::Status},
    {"version", &Step::Version},
};

}  // namespace kestrix::model
