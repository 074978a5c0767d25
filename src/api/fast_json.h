#pragma once
// The service's answers read by simdjson, many times faster than the
// nlohmann-json readers, in a module opened on first use: linked into the
// tool, the library would load on every start, and only answers from the
// service need it. The module reads only what simdjson takes; the readers of
// api/ec.cpp and api/catalogue.cpp read the rest, and every answer when the
// module cannot be opened, with the same results.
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
};

struct FastJson {
  // Reads a well-formed envelope into `fields`: a null answer gives empty
  // fields; absent or null members stay empty. False for what it refuses:
  // malformed text, well-formed text beyond what it reads (nesting deeper
  // than 1,024 levels, numbers beyond 64 bits, a byte-order mark, keys with
  // escapes, an answer that is a scalar other than null) and members of
  // another kind. Never takes a text nlohmann-json refuses.
  bool (*envelope)(const std::string& body, EnvelopeFields* fields);
  // Steps from a well-formed payload, with DecodeSteps' rules (`stepDepth` 2)
  // or DecodeStep's (1), `wanted` fields only, freeing the payload once
  // read. False, with the payload untouched, for what it refuses (as above,
  // members aside).
  bool (*steps)(std::string* payload, int stepDepth, StepFields wanted, std::vector<model::Step>* steps);
  // `envelope` and, when the envelope reports success, `steps` of its object
  // (none when it has no object), from one reading of the answer, which is
  // freed once read. False, with the answer untouched, as `envelope`.
  bool (*envelopeSteps)(std::string* body, int stepDepth, StepFields wanted, EnvelopeFields* fields,
                        std::vector<model::Step>* steps);
};

// The module's readers, opened once; nullptr when the module cannot be opened.
const FastJson* OpenFastJson();

// The module's file name, and its one entry point:
// const FastJson* kestrix_fast_json().
inline constexpr const char* FAST_JSON_MODULE = "kestrix-json.so";
inline constexpr const char* FAST_JSON_ENTRY = "kestrix_fast_json";
using FastJsonEntry = const FastJson* (*)();

}  // namespace kestrix::api
