#include "api/account.h"

#include <array>
#include <nlohmann/json.hpp>

#include "api/app_token.h"
#include "api/envelope.h"
#include "util/json_member.h"
#include "model/record_json.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::ordered_json;

std::string bearer(const std::string& applicationToken) { return "Bearer " + applicationToken; }

HttpRequest accountPost(const Service& service, const std::string& path, nlohmann::json body) {
  HttpRequest request;
  request.method = "POST";
  request.url = service.endpoints.AccountApiBase + path;
  request.headers = {{"Authorization", bearer(ApplicationAccessToken(service))}};
  request.jsonBody = std::move(body);
  return request;
}

}  // namespace

util::Result<> decodeUserInfo(const std::string& body, UserInfo& info) {
  Json document;
  try {
    document = Json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return util::Failed(std::string(e.what()));
  }
  if (document.is_null()) return {};
  if (!document.is_object()) return util::Failed(std::string("decode document: expected an object"));
  static constexpr std::string_view kDocument[] = {"result"};
  const Json* result = nullptr;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (util::MatchMember(it.key(), kDocument)) result = &it.value();
  }
  if (result == nullptr || result->is_null()) return {};
  if (!result->is_object()) return util::Failed(std::string("decode result: expected an object"));
  static constexpr std::string_view kFields[] = {"_user_id", "name", "username"};
  const std::array<std::string*, 3> targets = {&info.UserId, &info.Name, &info.Username};
  for (auto it = result->begin(); it != result->end(); ++it) {
    auto place = util::MatchMember(it.key(), kFields);
    if (!place || it.value().is_null()) continue;
    if (!it.value().is_string()) return util::Failed("decode result." + std::string(kFields[*place]) + ": expected a string");
    *targets[*place] = it.value().get<std::string>();
  }
  return {};
}

util::Result<UserInfo> GetUserInfo(const Service& service) {
  const model::OAuthToken& token = service.signIn.UserToken;
  HttpRequest request =
      accountPost(service, "/qms/user/v1/oauth/users/info", nlohmann::json{{"access_token", token.AccessToken}});
  HttpResponse response = service.http.Send(request);
  if (!response.ok() && !response.bodyBroken) util::Fatal(response.error);
  UserInfo info;
  if (auto result = decodeUserInfo(response.body, info); !result) return util::Failed(UndecodableAnswer(request, response, result.error()));
  return info;
}

model::OAuthToken ExchangeUserToken(const Service& service, const std::string& code) {
  HttpRequest request =
      accountPost(service, "/qms/user/v1/oauth/token",
                  nlohmann::json{{"code", code}, {"expires_in", 86400}, {"grant_type", "authorization_code"}});
  HttpResponse response = service.http.Send(request);
  if (!response.ok() && !response.bodyBroken) util::Fatal(response.error);
  model::OAuthToken token;
  if (auto result = model::DecodeToken(response.body, token); !result) util::Fatal(UndecodableAnswer(request, response, result.error()));
  return token;
}

util::Result<std::vector<model::Organization>> GetOrgList(const Service& service) {
  const model::OAuthToken& token = service.signIn.UserToken;
  std::string applicationToken = ApplicationAccessToken(service);
  HttpRequest request;
  request.method = "GET";
  request.url = service.endpoints.OpenApiBase + "/openapi/orgs";
  request.headers = {{"Authorization", bearer(applicationToken)}, {"accessToken", token.AccessToken}};
  HttpResponse response = service.http.Send(request);
  if (!response.ok() && !response.bodyBroken) return util::Failed(response.error);
  GenericResponse envelope;
  if (auto result = DecodeGenericResponse(response.body, envelope); !result) {
    return util::Failed(UndecodableAnswer(request, response, result.error()));
  }
  if (!envelope.Successful) return util::Failed("failed to get organizations: " + envelope.ErrorMsg);
  std::vector<model::Organization> list;
  if (auto result = model::DecodeOrganizations(envelope.Object, list); !result) {
    return util::Failed(UndecodableAnswer(request, response, result.error()));
  }
  return list;
}

}  // namespace kestrix::api
