#include "api/envelope.h"

#include "api/envelope_reader.h"
#include "api/http.h"
#include "api/step_reader.h"
#include "util/text.h"

namespace kestrix::api {

std::string EscapePathSegment(std::string_view text) {
  // "." and ".." would be read as a step of the path itself.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return util::PercentEncode(text, false);
}

namespace {

// A catalogue request and the answer that came to it.
struct Exchange {
  HttpRequest request;
  HttpResponse answer;
};

// Sends a catalogue request as ecRequest says; the failure is the client's
// text of a transport failure.
util::Result<Exchange, util::Failure> send(const Service& service, const std::string& request,
                                           const std::string& url,
                                           const std::map<std::string, std::string>& param,
                                           const std::string& body) {
  const model::OAuthToken& token = service.signIn.UserToken;
  const model::Organization& organization = service.signIn.Organization;

  Exchange exchange;
  HttpRequest& http = exchange.request;
  http.method = request;
  http.url = url;
  http.headers = {{"accessToken", token.AccessToken}, {"X-Tenant-Id", organization.Id}};
  http.params = param;
  if (request != "GET" && request != "DELETE") http.textBody = body;

  exchange.answer = service.http.Send(http);
  // A body that broke off is judged by decoding what arrived.
  if (!exchange.answer.ok() && !exchange.answer.bodyBroken)
    return tl::unexpected(util::Failure{exchange.answer.error});
  return exchange;
}

// The failure of an envelope that reports failure: its errorMsg as a plain
// line, or, when it gives none, a line that says which request failed and how.
tl::unexpected<util::Failure> failedEnvelope(const Exchange& exchange, const std::string& errorMsg,
                                             const std::string& errorCode) {
  if (!errorMsg.empty()) return util::FailedPlain(errorMsg);
  const HttpRequest& request = exchange.request;
  std::string text = request.method + " " + WithQuery(request.url, request.params) +
                     " failed with HTTP status " + std::to_string(exchange.answer.status) +
                     " and no error message";
  if (!errorCode.empty()) text += " (error code " + util::Quote(errorCode) + ")";
  return util::FailedPlain(text);
}

}  // namespace

template <class ObjectReader>
util::Result<ObjectOf<ObjectReader>, util::Failure> ecRequest(const Service& service,
                                                              const std::string& request,
                                                              const std::string& url,
                                                              const std::map<std::string, std::string>& param,
                                                              const std::string& body, ObjectReader reader) {
  util::Result<Exchange, util::Failure> exchange = send(service, request, url, param, body);
  if (!exchange) return tl::unexpected(std::move(exchange.error()));
  auto envelope = DecodeGenericResponse(exchange->answer.body, std::move(reader));
  if (!envelope) {
    return tl::unexpected(
        util::Failure{UndecodableAnswer(exchange->request, exchange->answer, envelope.error())});
  }
  if (!envelope->Successful) return failedEnvelope(*exchange, envelope->ErrorMsg, envelope->ErrorCode);
  return std::move(envelope->Object);
}

#define KESTRIX_OBJECT_READER(Reader)                                                                       \
  template util::Result<GenericResponse<ObjectOf<Reader>>> DecodeGenericResponse(std::string_view, Reader); \
  template util::Result<ObjectOf<Reader>, util::Failure> ecRequest(                                         \
      const Service&, const std::string&, const std::string&, const std::map<std::string, std::string>&,    \
      const std::string&, Reader);
KESTRIX_OBJECT_READER(IgnoredObject)
KESTRIX_OBJECT_READER(TextReader)
KESTRIX_OBJECT_READER(TextsReader)
KESTRIX_OBJECT_READER(OrganizationsReader)
KESTRIX_OBJECT_READER(StepReader)
#undef KESTRIX_OBJECT_READER

namespace {

// The object of the answer to a catalogue request read as steps at
// `stepDepth` (2 for a list, 1 for one step), `wanted` fields only.
util::Result<std::vector<model::Step>, util::Failure> requestSteps(
    const Service& service, const std::string& request, const std::string& url,
    const std::map<std::string, std::string>& param, int stepDepth, const StepFields& wanted) {
  return ecRequest(service, request, url, param, "", StepReader(stepDepth, wanted));
}

util::Result<void, util::Failure> unread(util::Result<std::monostate, util::Failure> object) {
  if (!object) return tl::unexpected(std::move(object.error()));
  return {};
}

}  // namespace

util::Result<std::vector<model::Step>, util::Failure> EcPostSteps(
    const Service& service, const std::string& url, const std::map<std::string, std::string>& param,
    const StepFields& wanted) {
  return requestSteps(service, "POST", url, param, 2, wanted);
}

util::Result<model::Step, util::Failure> EcGetStep(const Service& service, const std::string& url,
                                                   const std::map<std::string, std::string>& param,
                                                   const StepFields& wanted) {
  util::Result<std::vector<model::Step>, util::Failure> steps =
      requestSteps(service, "GET", url, param, 1, wanted);
  if (!steps) return tl::unexpected(std::move(steps.error()));
  return steps->empty() ? model::Step{} : std::move(steps->front());
}

util::Result<std::map<std::string, std::string>, util::Failure> EcGetTexts(
    const Service& service, const std::string& url, const std::map<std::string, std::string>& param) {
  return ecRequest(service, "GET", url, param, "", TextsReader());
}

util::Result<void, util::Failure> EcGet(const Service& service, const std::string& url,
                                        const std::map<std::string, std::string>& param) {
  return unread(ecRequest(service, "GET", url, param, ""));
}

util::Result<void, util::Failure> EcPost(const Service& service, const std::string& url,
                                         const std::map<std::string, std::string>& param) {
  return unread(ecRequest(service, "POST", url, param, ""));
}

util::Result<void, util::Failure> EcPut(const Service& service, const std::string& url,
                                        const std::string& body) {
  return unread(ecRequest(service, "PUT", url, {}, body));
}

util::Result<void, util::Failure> EcDelete(const Service& service, const std::string& url) {
  return unread(ecRequest(service, "DELETE", url, {}, ""));
}

}  // namespace kestrix::api
