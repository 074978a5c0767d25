#pragma once
// The service's answers read by simdjson, many times faster than the
// nlohmann-json readers of api/envelope.cpp and api/catalogue.cpp. These read
// only what simdjson takes; the others read the rest, with the same results.
#include <cstddef>
#include <string>
#include <vector>

#include "api/step_fields.h"
#include "model/step.h"

namespace kestrix::api {

// The envelope's members the tool reads, each as last given in the answer.
struct EnvelopeFields {
  bool Successful = false;
  std::string ErrorCode;
  std::string ErrorMsg;
  bool HasObject = false;  // an "object" member is present, null included
  // Where the exact text of the last "object" member's value stands in the
  // answer, when HasObject.
  std::size_t ObjectAt = 0;
  std::size_t ObjectSize = 0;
};

// Reads a well-formed envelope into `fields`: a null answer gives empty
// fields; absent or null members stay empty. False for what it refuses:
// malformed text, well-formed text beyond what it reads (nesting deeper than
// 1,024 levels, numbers beyond 64 bits, a byte-order mark, keys with escapes,
// an answer that is a scalar other than null) and members of another kind.
// Never takes a text nlohmann-json refuses.
bool FastEnvelope(const std::string& body, EnvelopeFields* fields);

// Steps from a well-formed payload, with DecodeSteps' rules (`stepDepth` 2)
// or DecodeStep's (1), `wanted` fields only, freeing the payload once read.
// False, with the payload untouched, for what it refuses (as above, members
// aside).
bool FastSteps(std::string* payload, int stepDepth, const StepFields& wanted, std::vector<model::Step>* steps);

// FastEnvelope and, when the envelope reports success, FastSteps of its
// object (none when it has no object), from one reading of the answer, which
// is freed once read. False, with the answer untouched, as FastEnvelope.
bool FastEnvelopeSteps(std::string* body, int stepDepth, const StepFields& wanted, EnvelopeFields* fields,
                       std::vector<model::Step>* steps);

}  // namespace kestrix::api
