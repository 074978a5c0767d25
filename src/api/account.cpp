#include "api/account.h"

#include <nlohmann/json.hpp>

#include "api/app_token.h"
#include "api/envelope.h"
#include "util/json_member.h"
#include "model/record_json.h"
#include "util/text.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::ordered_json;

std::string bearer(const std::string& applicationToken) { return "Bearer " + applicationToken; }

util::Result<HttpRequest, util::Failure> accountPost(const Service& service, const std::string& path,
                                                    nlohmann::json body) {
  util::Result<std::string, util::Failure> applicationToken = ApplicationAccessToken(service);
  if (!applicationToken) return tl::unexpected(std::move(applicationToken.error()));
  HttpRequest request;
  request.method = "POST";
  request.url = service.endpoints.AccountApiBase + path;
  request.headers = {{"Authorization", bearer(*applicationToken)}};
  request.jsonBody = std::move(body);
  return request;
}

// What a refusal of the account API says: its "error" and
// "error_description", else its HTTP status.
std::string refusalReason(const HttpResponse& response) {
  const Json answer = model::ParseRecordJson(response.body).value_or(Json());
  auto text = [&answer](const char* key) {
    auto member = answer.is_object() ? answer.find(key) : answer.end();
    return member != answer.end() && member->is_string() ? member->get<std::string>() : std::string();
  };
  const std::string error = text("error"), description = text("error_description");
  if (error.empty() && description.empty()) return "HTTP status " + std::to_string(response.status);
  if (error.empty() || description.empty()) return error + description;
  return error + " (" + description + ")";
}

std::string quotedList(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) list += (list.empty() ? "" : ", ") + util::Quote(text);
  return list;
}

// The answer to the token request `request`, sent.
util::Result<model::OAuthToken> tradeCode(const Service& service, const HttpRequest& request) {
  HttpResponse response = service.http.Send(request);
  if (!response.ok() && !response.bodyBroken) return util::Failed(response.error);
  model::OAuthToken token;
  if (auto result = model::DecodeToken(response.body, token); !result) {
    return util::Failed(UndecodableAnswer(request, response, result.error()));
  }
  if (response.status < 200 || response.status > 299) {
    return util::Failed("the service refused the code: " + refusalReason(response));
  }
  if (token.AccessToken.empty()) return util::Failed("the service's answer to the code carries no token");
  return token;
}

// The answer to the organization list request `request`, sent.
util::Result<std::vector<model::Organization>> listOrganizations(const Service& service, const HttpRequest& request) {
  HttpResponse response = service.http.Send(request);
  if (!response.ok() && !response.bodyBroken) return util::Failed(response.error);
  auto envelope = DecodeGenericResponse(response.body, DocumentReader());
  if (!envelope) return util::Failed(UndecodableAnswer(request, response, envelope.error()));
  if (!envelope->Successful) return util::Failed("failed to get organizations: " + envelope->ErrorMsg);
  std::vector<model::Organization> list;
  // An answer without an object fails as the empty text it stands for.
  auto decoded = envelope->Object ? model::DecodeOrganizations(*envelope->Object, list)
                                  : model::DecodeOrganizations(std::string(), list);
  if (auto result = decoded; !result) {
    return util::Failed(UndecodableAnswer(request, response, result.error()));
  }
  return list;
}

}  // namespace

util::Result<> decodeUserInfo(const std::string& body, UserInfo& info) {
  util::Result<Json> parsed = model::ParseRecordJson(body);
  if (!parsed) return util::Failed(parsed.error());
  const Json& document = *parsed;
  if (document.is_null()) return {};
  if (!document.is_object()) return util::Failed(std::string("decode document: expected an object"));
  static constexpr std::string_view kDocument[] = {"result"};
  const Json* result = nullptr;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (util::MatchMember(it.key(), kDocument)) result = &it.value();
  }
  if (result == nullptr || result->is_null()) return {};
  if (!result->is_object()) return util::Failed(std::string("decode result: expected an object"));
  for (auto it = result->begin(); it != result->end(); ++it) {
    auto place = util::MatchField(it.key(), kUserInfoFields);
    if (!place || it.value().is_null()) continue;
    const util::RecordField<UserInfo>& field = kUserInfoFields[*place];
    if (!it.value().is_string() || !util::SetTextField(info, field, it.value().get_ref<const std::string&>())) {
      return util::Failed("decode result." + std::string(field.key) + ": expected a string");
    }
  }
  return {};
}

AccountResult<UserInfo> GetUserInfo(const Service& service) {
  const model::OAuthToken& token = service.signIn.UserToken;
  util::Result<HttpRequest, util::Failure> request =
      accountPost(service, "/qms/user/v1/oauth/users/info", nlohmann::json{{"access_token", token.AccessToken}});
  if (!request) return tl::unexpected(std::move(request.error()));
  HttpResponse response = service.http.Send(*request);
  if (!response.ok() && !response.bodyBroken) return tl::unexpected(util::Failure{response.error});
  UserInfo info;
  if (auto result = decodeUserInfo(response.body, info); !result) {
    return util::Result<UserInfo>(util::Failed(UndecodableAnswer(*request, response, result.error())));
  }
  return util::Result<UserInfo>(std::move(info));
}

AccountResult<model::OAuthToken> ExchangeUserToken(const Service& service, const std::string& code) {
  util::Result<HttpRequest, util::Failure> request =
      accountPost(service, "/qms/user/v1/oauth/token",
                  nlohmann::json{{"code", code}, {"expires_in", 86400}, {"grant_type", "authorization_code"}});
  if (!request) return tl::unexpected(std::move(request.error()));
  return tradeCode(service, *request);
}

AccountResult<std::vector<model::Organization>> GetOrgList(const Service& service) {
  util::Result<std::string, util::Failure> applicationToken = ApplicationAccessToken(service);
  if (!applicationToken) return tl::unexpected(std::move(applicationToken.error()));
  HttpRequest request;
  request.method = "GET";
  request.url = service.endpoints.OpenApiBase + "/openapi/orgs";
  request.headers = {{"Authorization", bearer(*applicationToken)}, {"accessToken", service.signIn.UserToken.AccessToken}};
  return listOrganizations(service, request);
}

util::Result<model::Organization> FindOrganization(
    const std::vector<model::Organization>& organizations, const std::string& wanted) {
  std::vector<const model::Organization*> named;
  std::vector<std::string> names;
  for (const model::Organization& organization : organizations) {
    names.push_back(organization.Name);
    if (wanted.empty()) continue;  // an empty id or name in the list chooses nothing
    if (organization.Id == wanted) return organization;
    if (organization.Name == wanted) named.push_back(&organization);
  }
  if (named.size() == 1) return *named.front();
  if (named.size() > 1) {
    std::vector<std::string> ids;
    for (const model::Organization* organization : named) ids.push_back(organization->Id);
    return util::Failed("organization name " + util::Quote(wanted) + " is not unique; give its id: " + quotedList(ids));
  }
  if (names.empty()) {
    return util::Failed("no organization " + util::Quote(wanted) + ": the service lists none for this account");
  }
  return util::Failed("no organization " + util::Quote(wanted) + "; the organizations are: " + quotedList(names));
}

}  // namespace kestrix::api
