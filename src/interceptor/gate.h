#pragma once
// The authorization gate that runs before the protected commands, and the
// browser sign-in it falls back on.
#include <optional>

#include "api/account.h"
#include "cli/context.h"
#include "config/config_file.h"
#include "model/config.h"
#include "util/failure.h"

namespace kestrix::interceptor {

// The user's info when the account API names a user for the sign-in's user
// token; none (and nothing reported) when its answer names none or cannot be
// read. A check that gets no answer ends fatally (api::GetUserInfo).
std::optional<api::UserInfo> IsAuthorized(const api::Service& service);

// Stores a freshly exchanged user token as the whole configuration (an
// organization stored before is dropped). Fatal when it cannot be written.
void userTokenHandler(const config::ConfigStore& store, const model::OAuthToken& token);

// Signs in through the browser: the callback server receives the code, which
// is traded for a user token. The token is not stored here.
model::OAuthToken SignInThroughBrowser(const cli::Runtime& runtime);

// The gate before protected commands: the stored sign-in when its user token
// is accepted; else, after a browser sign-in whose token is stored, that token
// without an organization; otherwise "permission denied, authorization failed".
util::Result<model::KestrixConfig> Auth(const cli::Context& context);

}  // namespace kestrix::interceptor
