#pragma once
// The open API's response envelope and the request routine of every
// step-catalogue call.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/object_readers.h"
#include "api/service.h"
#include "api/step_fields.h"
#include "api/step_reader.h"
#include "model/step.h"
#include "util/failure.h"

namespace kestrix::api {

// What an object reader gives.
template <class ObjectReader>
using ObjectOf = decltype(std::declval<ObjectReader&&>().Take());

// The envelope the open API wraps around every answer.
template <class T = std::monostate>
struct GenericResponse {
  bool Successful = false;  // "successful"
  std::string ErrorCode;    // "errorCode"
  std::string ErrorMsg;     // "errorMsg"
  T Object{};  // "object", as its reader read it; what a reader that saw nothing gives when absent
};

// Decodes an answer body in one reading: the envelope's members (absent keys
// stay at their zero value, unknown keys are ignored, of repeated keys the
// last counts) and the last "object" member's value through `reader`. The
// failure is the JSON reader's error text, or its text for a member of the
// wrong kind. Instantiated for IgnoredObject, TextReader, TextsReader,
// OrganizationsReader and StepReader; api/envelope_reader.h defines it for
// any other reader.
template <class ObjectReader = IgnoredObject>
util::Result<GenericResponse<ObjectOf<ObjectReader>>> DecodeGenericResponse(std::string_view body,
                                                                            ObjectReader reader = {});

// `text` percent-escaped as one URL path segment: letters, digits and - _ . ~
// stay, every other byte becomes "%XX"; "." and ".." are escaped too, so the
// segment can never name another resource.
std::string EscapePathSegment(std::string_view text);

// Sends a catalogue request with the sign-in's user token ("accessToken") and
// organization ("X-Tenant-Id") and returns what `reader` read of the
// envelope's "object". `request` is GET, POST, PUT or DELETE; `param` travels
// in the query; `body` is the text body (not sent with GET and DELETE). The
// failure of a transport or decoding failure is a logger line; an envelope
// reporting failure gives its errorMsg as a plain line (or, without one, a
// plain line naming the request). Instantiated for the readers
// DecodeGenericResponse is.
template <class ObjectReader = IgnoredObject>
util::Result<ObjectOf<ObjectReader>, util::Failure> ecRequest(
    const Service& service, const std::string& request, const std::string& url,
    const std::map<std::string, std::string>& param, const std::string& body, ObjectReader reader = {});

// ecRequest with the object left unread.
util::Result<void, util::Failure> EcGet(const Service& service, const std::string& url,
                                        const std::map<std::string, std::string>& param);
util::Result<void, util::Failure> EcPost(const Service& service, const std::string& url,
                                         const std::map<std::string, std::string>& param);
util::Result<void, util::Failure> EcPut(const Service& service, const std::string& url,
                                        const std::string& body);
util::Result<void, util::Failure> EcDelete(const Service& service, const std::string& url);

// EcGet with the object read as an object of texts (TextsReader).
util::Result<std::map<std::string, std::string>, util::Failure> EcGetTexts(
    const Service& service, const std::string& url, const std::map<std::string, std::string>& param);

// EcPost and EcGet with the object read as a list of steps (DecodeSteps'
// rules) or as one step (DecodeStep's), `wanted` fields only, in one reading
// of the answer.
util::Result<std::vector<model::Step>, util::Failure> EcPostSteps(
    const Service& service, const std::string& url, const std::map<std::string, std::string>& param,
    const StepFields& wanted = kEveryStepField);
util::Result<model::Step, util::Failure> EcGetStep(const Service& service, const std::string& url,
                                                   const std::map<std::string, std::string>& param,
                                                   const StepFields& wanted = kEveryStepField);

}  // namespace kestrix::api
