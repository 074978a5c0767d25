#pragma once
// A step of the catalogue as the service lists it.
#include <cstdint>
#include <string>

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

}  // namespace kestrix::model
