/*
 * Fetches an application token from the open API and returns its text after checking the
 * transport, the envelope and the characters, in that order.
 */
#include "api/app_token.h"

#include <nlohmann/json.hpp>

#include "api/envelope.h"
#include "util/failure.h"

namespace kestrix::api {

std::string ApplicationAccessToken(const Service& service) {
  HttpRequest request;
  request.url = service.endpoints.OpenApiBase + "/openapi/app-token";
  HttpResponse answer = service.http.Send(request);
  if (!answer.ok() && !answer.bodyBroken) util::Fatal(answer.error);

  GenericResponse envelope;
  if (auto result = DecodeGenericResponse(answer.body, envelope); !result) {
    util::Fatal(UndecodableAnswer(request, answer, result.error()));
  }
  if (!envelope.Successful) {
    util::Fatal("failed to get application token: [" + envelope.ErrorCode + "] " + envelope.ErrorMsg);
  }
  // With exceptions turned off, text that is not JSON gives a discarded value, which is no string
  // and so ends as the empty token.
  nlohmann::json token = nlohmann::json::parse(envelope.Object, nullptr, false);
  if (!token.is_string()) return std::string();
  std::string text = token.get<std::string>();
  // It travels in a header line; control characters there would end or split it.
  for (unsigned char c : text) {
    // The loop variable is unsigned so that bytes from 0x80 up, which a signed char holds as
    // negative numbers, do not count as below 0x20.
    if (c < 0x20 || c == 0x7F) util::Fatal("the application token from GET " + request.url + " holds control characters");
  }
  return text;
}

}  // namespace kestrix::api
