#pragma once
// The catalogue's answers and addresses: steps decoded from a payload, and the
// URL of one step.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/endpoints.h"
#include "api/step_fields.h"
#include "model/step.h"

namespace kestrix::api {

// One step from a payload. Lenient, and silent about it: a member matches a
// field exactly or else without regard to case (a later member wins);
// unknown members are ignored; a member that is absent or null, or whose value
// does not fit the field (another JSON type, a fraction, a number out of the
// field's range) leaves the field empty or zero. A payload that is not a JSON
// object gives an empty step. Only the `wanted` fields are filled.
model::Step DecodeStep(const std::string& payload, const StepFields& wanted = kEveryStepField);

// A list of steps from a payload: a payload that is not a JSON array gives no
// steps; an element that is not an object gives an empty step.
std::vector<model::Step> DecodeSteps(const std::string& payload, const StepFields& wanted = kEveryStepField);

// The JSON text of steps with the service's member names, in the record's
// field order: an object for one step, an array for a list; two-space
// indentation, a line feed at the end. Invalid UTF-8 becomes U+FFFD.
std::string EncodeStepJson(const model::Step& step);
std::string EncodeStepsJson(const std::vector<model::Step>& steps);

// OpenApiBase + "/openapi/step/" + the sign as one escaped path segment, so no
// sign can address another path of the service.
std::string StepUrl(const Endpoints& endpoints, const std::string& sign);

}  // namespace kestrix::api
