#pragma once
// The open API's response envelope and the request routine of every
// step-catalogue call.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/service.h"
#include "api/step_fields.h"
#include "model/step.h"
#include "util/failure.h"

namespace kestrix::api {

// The envelope the open API wraps around every answer.
struct GenericResponse {
  bool Successful = false;  // "successful"
  std::string ErrorCode;    // "errorCode"
  std::string ErrorMsg;     // "errorMsg"
  std::string Object;       // "object": its exact JSON text; "null" for null, empty when absent
};

// Decodes an answer body into `response` (absent keys stay at their zero
// value, unknown keys are ignored). Returns the JSON reader's error text.
// The object is cut out of the body in place.
util::Result<> DecodeGenericResponse(std::string body, GenericResponse& response);

// The envelope of an answer and, when it reports success, the steps of its
// object as DecodeSteps (`stepDepth` 2) or DecodeStep (1) would read them,
// `wanted` fields only, from one reading of the answer; the envelope's Object
// stays empty. Fails as DecodeGenericResponse does.
util::Result<> DecodeEnvelopeSteps(const std::string& body, int stepDepth, const StepFields& wanted,
                                   GenericResponse& envelope, std::vector<model::Step>& steps);

// `text` percent-escaped as one URL path segment: letters, digits and - _ . ~
// stay, every other byte becomes "%XX"; "." and ".." are escaped too, so the
// segment can never name another resource.
std::string EscapePathSegment(std::string_view text);

// Sends a catalogue request with the stored user token ("accessToken") and
// organization ("X-Tenant-Id"), both read anew from the service's
// configuration store, and returns the envelope's raw "object". `request` is
// GET, POST, PUT or DELETE; `param` travels in the query; `body` is the text
// body (not sent with GET and DELETE). Returns only on success: a transport or
// decoding failure ends fatally, an envelope reporting failure ends with its
// errorMsg as a plain line.
std::string ecRequest(const Service& service, const std::string& request, const std::string& url,
                      const std::map<std::string, std::string>& param, const std::string& body);

std::string EcGet(const Service& service, const std::string& url, const std::map<std::string, std::string>& param);
std::string EcPost(const Service& service, const std::string& url, const std::map<std::string, std::string>& param);
std::string EcPut(const Service& service, const std::string& url, const std::string& body);
std::string EcDelete(const Service& service, const std::string& url);

// EcPost and EcGet with the object read as a list of steps (DecodeSteps'
// rules) or as one step (DecodeStep's), `wanted` fields only, in one reading
// of the answer.
std::vector<model::Step> EcPostSteps(const Service& service, const std::string& url,
                                     const std::map<std::string, std::string>& param,
                                     const StepFields& wanted = kEveryStepField);
model::Step EcGetStep(const Service& service, const std::string& url, const std::map<std::string, std::string>& param,
                      const StepFields& wanted = kEveryStepField);

}  // namespace kestrix::api
