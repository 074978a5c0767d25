#pragma once
// The account calls: who a user token belongs to, the exchange of an
// authorization code for a user token, and the user's organizations. Each
// fetches a new application token first and sends it as its Bearer credential;
// the application token's failure is the call's outer failure.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/service.h"
#include "model/config.h"
#include "util/failure.h"
#include "util/json_member.h"

namespace kestrix::api {

// Who a user token belongs to.
struct UserInfo {
  std::string UserId;    // "_user_id"
  std::string Name;      // "name"
  std::string Username;  // "username"
};

// The members of a UserInfo, in the record's field order.
inline constexpr util::RecordField<UserInfo> kUserInfoFields[] = {
    {"_user_id", &UserInfo::UserId},
    {"name", &UserInfo::Name},
    {"username", &UserInfo::Username},
};

// What an account call comes to: the failure that ends the run when the call
// cannot be made (no application token) or gets no answer at all, else the
// answer's record or the text that says why the answer gives none.
template <class T>
using AccountResult = util::Result<util::Result<T>, util::Failure>;

// Asks the account API who the sign-in's user token belongs to. A refusal is
// HTTP 401 (whatever its body), or an answer that names no user: the UserInfo
// then has an empty Name. The inner failure is an answer that cannot be read:
// not {"result": UserInfo}, broken off, or with a status of 500 or above. A
// request that gets no answer at all (refused, unresolved, untrusted, a
// redirect not followed, too slow) is the outer failure, "cannot read the
// answer to " and the transport's text: taking either for a refused token
// would send the user to a sign-in that cannot succeed.
AccountResult<UserInfo> GetUserInfo(const Service& service);

// Decodes a user-info answer: an object whose "result" is a UserInfo.
util::Result<> decodeUserInfo(const std::string& body, UserInfo& info);

// A token answer, read once: the token decoded with model::DecodeToken's rules
// (`decoded` says why it is not one), and what a refusal says: its "error" and
// "error_description", else its HTTP status `status`.
struct TokenAnswer {
  util::Result<> decoded;
  model::OAuthToken token;
  std::string refusalReason;
};
TokenAnswer DecodeTokenAnswer(std::string_view body, int status);

// Trades an authorization code for a user token at the account API. The inner
// failure is a transport failure, a refusal (an answer outside 2xx; it carries
// the service's "error" and "error_description"), an answer that does not
// decode, or one without a token. No token is ever part of the failure.
AccountResult<model::OAuthToken> ExchangeUserToken(const Service& service, const std::string& code);

// The organizations the sign-in's user belongs to, as the open API lists them;
// the inner failure is a transport failure, a refusal or an answer that does
// not decode.
AccountResult<std::vector<model::Organization>> GetOrgList(const Service& service);

// The organization whose id is `wanted`, else the one so named; the failure
// lists the names there are, or the ids when the name is not unique.
util::Result<model::Organization> FindOrganization(const std::vector<model::Organization>& organizations,
                                                   const std::string& wanted);

}  // namespace kestrix::api
