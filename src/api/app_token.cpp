#include "api/app_token.h"

#include <nlohmann/json.hpp>

#include "api/ec.h"
#include "util/fatal.h"

namespace kestrix::api {

std::string ApplicationAccessToken(const Service& service) {
  HttpRequest request;
  request.url = service.endpoints.OpenApiBase + "/openapi/app-token";
  HttpResponse answer = service.http.Send(request);
  if (!answer.ok() && !answer.bodyBroken) util::Fatal(answer.error);

  GenericResponse envelope;
  if (util::Error error = DecodeGenericResponse(answer.body, envelope)) util::Fatal(*error);
  if (!envelope.Successful) {
    util::Fatal("failed to get application token: [" + envelope.ErrorCode + "] " + envelope.ErrorMsg);
  }
  nlohmann::json token = nlohmann::json::parse(envelope.Object, nullptr, false);
  return token.is_string() ? token.get<std::string>() : std::string();
}

}  // namespace kestrix::api
