#include "api/account.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "api/app_token.h"
#include "api/envelope.h"
#include "api/object_readers.h"
#include "model/record_json.h"
#include "util/json_member.h"
#include "util/text.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::ordered_json;

// The status of the account service's refusal of a token, whatever its body says.
constexpr long kRefused = 401;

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

// The answer to the token request, read once: the token with DecodeToken's
// rules, and the "error" and "error_description" texts a refusal gives.
class TokenAnswerReader final : public LevelReader {
 public:
  TokenAnswer answer;
  std::string error, description;

 protected:
  void Value(int depth, const std::string& key, nlohmann::json value) override {
    if (depth == 0) answer.decoded = model::CheckRecordKind(value, "");
    if (depth != 1) return;
    if (key == "error") error = textOf(value);
    if (key == "error_description") description = textOf(value);
    members_.Add(key, value, model::kTokenFields);
  }
  void Ended(int depth) override {
    if (depth == 0 && answer.decoded)
      answer.decoded = model::DecodeFields(members_.Members(), answer.token, "");
  }

 private:
  static std::string textOf(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : "";
  }

  RecordMembers members_;
};

// The user-info answer, read once: of its members named "result" (without
// regard to case) the one a parsed document holds last, with the members of
// its object that a UserInfo's fields take.
class UserInfoReader final : public LevelReader {
 public:
  // The document as far as decodeUserInfo looks into it.
  Json found;

 protected:
  void Value(int depth, const std::string& key, nlohmann::json value) override {
    static constexpr std::string_view kDocument[] = {"result"};
    // The values are nlohmann::json and the document an ordered one: each is copied in.
    if (depth == 0) {
      found = value;
    } else if (depth == 1) {
      result_ = found.is_object() && util::MatchMember(key, kDocument) ? key : std::optional<std::string>();
      if (result_) found[*result_] = value;
    } else if (depth == 2 && result_ && util::MatchField(key, kUserInfoFields)) {
      found[*result_][key] = value;
    }
  }

 private:
  std::optional<std::string> result_;  // the key of the "result" member being read
};

// The user-info record of what UserInfoReader found.
util::Result<> decodeUserInfoFound(const Json& document, UserInfo& info) {
  if (document.is_null()) return {};
  if (!document.is_object()) return util::Failed(std::string("decode document: expected an object"));
  const Json* result = document.empty() ? nullptr : &document.back();
  if (result == nullptr || result->is_null()) return {};
  if (!result->is_object()) return util::Failed(std::string("decode result: expected an object"));
  for (auto it = result->begin(); it != result->end(); ++it) {
    auto place = util::MatchField(it.key(), kUserInfoFields);
    if (!place || it.value().is_null()) continue;
    const util::RecordField<UserInfo>& field = kUserInfoFields[*place];
    if (!it.value().is_string() ||
        !util::SetTextField(info, field, it.value().get_ref<const std::string&>())) {
      return util::Failed("decode result." + std::string(field.key) + ": expected a string");
    }
  }
  return {};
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
  TokenAnswer answer = DecodeTokenAnswer(response.body, response.status);
  if (!answer.decoded) return util::Failed(UndecodableAnswer(request, response, answer.decoded.error()));
  if (response.status < 200 || response.status > 299) {
    return util::Failed("the service refused the code: " + answer.refusalReason);
  }
  if (answer.token.AccessToken.empty())
    return util::Failed("the service's answer to the code carries no token");
  return std::move(answer.token);
}

// The answer to the organization list request `request`, sent.
util::Result<std::vector<model::Organization>> listOrganizations(const Service& service,
                                                                 const HttpRequest& request) {
  HttpResponse response = service.http.Send(request);
  if (!response.ok() && !response.bodyBroken) return util::Failed(response.error);
  auto envelope = DecodeGenericResponse(response.body, OrganizationsReader());
  if (!envelope) return util::Failed(UndecodableAnswer(request, response, envelope.error()));
  if (!envelope->Successful) return util::Failed("failed to get organizations: " + envelope->ErrorMsg);
  if (!envelope->Object) return util::Failed(UndecodableAnswer(request, response, envelope->Object.error()));
  return std::move(*envelope->Object);
}

}  // namespace

TokenAnswer DecodeTokenAnswer(std::string_view body, int status) {
  TokenAnswerReader reader;
  if (auto read = reader.Read(body); !read)
    reader.answer.decoded = util::Failed(model::WithoutEcho(read.error()));
  TokenAnswer& answer = reader.answer;
  if (reader.error.empty() && reader.description.empty()) {
    answer.refusalReason = "HTTP status " + std::to_string(status);
  } else if (reader.error.empty() || reader.description.empty()) {
    answer.refusalReason = reader.error + reader.description;
  } else {
    answer.refusalReason = reader.error + " (" + reader.description + ")";
  }
  return std::move(answer);
}

util::Result<> decodeUserInfo(const std::string& body, UserInfo& info) {
  UserInfoReader reader;
  if (auto read = reader.Read(body); !read) return read;
  return decodeUserInfoFound(reader.found, info);
}

AccountResult<UserInfo> GetUserInfo(const Service& service) {
  const model::OAuthToken& token = service.signIn.UserToken;
  util::Result<HttpRequest, util::Failure> request = accountPost(
      service, "/qms/user/v1/oauth/users/info", nlohmann::json{{"access_token", token.AccessToken}});
  if (!request) return tl::unexpected(std::move(request.error()));
  HttpResponse response = service.http.Send(*request);
  if (!response.ok() && !response.bodyBroken) {
    return tl::unexpected(util::Failure{"cannot read the answer to " + response.error});
  }
  if (response.status == kRefused) return util::Result<UserInfo>(UserInfo{});
  UserInfo info;
  util::Result<> decoded = decodeUserInfo(response.body, info);
  if (decoded && response.bodyBroken) decoded = util::Failed(std::string("the answer is not complete"));
  if (decoded && response.status >= 500) decoded = util::Failed(std::string("the service failed"));
  if (!decoded)
    return util::Result<UserInfo>(util::Failed(UndecodableAnswer(*request, response, decoded.error())));
  return util::Result<UserInfo>(std::move(info));
}

AccountResult<model::OAuthToken> ExchangeUserToken(const Service& service, const std::string& code) {
  util::Result<HttpRequest, util::Failure> request = accountPost(
      service, "/qms/user/v1/oauth/token",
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
  request.headers = {{"Authorization", bearer(*applicationToken)},
                     {"accessToken", service.signIn.UserToken.AccessToken}};
  return listOrganizations(service, request);
}

util::Result<model::Organization> FindOrganization(const std::vector<model::Organization>& organizations,
                                                   const std::string& wanted) {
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
    return util::Failed("organization name " + util::Quote(wanted) +
                        " is not unique; give its id: " + quotedList(ids));
  }
  if (names.empty()) {
    return util::Failed("no organization " + util::Quote(wanted) +
                        ": the service lists none for this account");
  }
  return util::Failed("no organization " + util::Quote(wanted) +
                      "; the organizations are: " + quotedList(names));
}

}  // namespace kestrix::api
