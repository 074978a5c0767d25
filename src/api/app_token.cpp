#include "api/app_token.h"

#include "api/envelope.h"

namespace kestrix::api {

util::Result<std::string, util::Failure> ApplicationAccessToken(const Service& service) {
  HttpRequest request;
  request.url = service.endpoints.OpenApiBase + "/openapi/app-token";
  HttpResponse answer = service.http.Send(request);
  if (!answer.ok() && !answer.bodyBroken) return tl::unexpected(util::Failure{answer.error});

  auto envelope = DecodeGenericResponse(answer.body, TextReader());
  if (!envelope) return tl::unexpected(util::Failure{UndecodableAnswer(request, answer, envelope.error())});
  if (!envelope->Successful) {
    return tl::unexpected(util::Failure{"failed to get application token: [" + envelope->ErrorCode + "] " +
                                        envelope->ErrorMsg});
  }
  // It travels in a header line; control characters there would end or split it.
  for (unsigned char c : envelope->Object) {
    if (c < 0x20 || c == 0x7F) {
      return tl::unexpected(
          util::Failure{"the application token from GET " + request.url + " holds control characters"});
    }
  }
  return std::move(envelope->Object);
}

}  // namespace kestrix::api
