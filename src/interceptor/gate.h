#pragma once
// The authorization gate that runs before the protected commands, and the
// browser sign-in it falls back on.
#include <optional>

#include "api/account.h"
#include "config/config_file.h"
#include "model/config.h"
#include "run/context.h"
#include "util/failure.h"

namespace kestrix::interceptor {

// The user's info when the account API names a user for the sign-in's user
// token; none (and nothing reported) when its answer names none or cannot be
// read. A check that gets no answer, or cannot be made, ends fatally
// (api::GetUserInfo's outer failure).
std::optional<api::UserInfo> IsAuthorized(const api::Service& service);

// Stores a freshly exchanged user token as the whole configuration (an
// organization stored before is dropped). Fatal when it cannot be written.
void userTokenHandler(const config::ConfigStore& store, const model::OAuthToken& token);

// Signs in through the browser: the browser is started on the authorize page,
// or with `pasteBack` the page's address is printed and the address the
// browser was sent to is read from the console. Whichever comes first, the
// callback to the local server or a pasted address, gives the code, which is
// traded for a user token; the run's time limit ends the wait. The token is
// not stored here. Every failure is fatal, and nothing is stored then.
model::OAuthToken SignInThroughBrowser(const run::Runtime& runtime, bool pasteBack);

// The organization to work in with the token of KESTRIX_TOKEN: the one
// KESTRIX_ORG names by id or exact name, else the stored one (a failure when
// no home directory is known).
util::Result<model::Organization> EnvironmentOrganization(const run::Runtime& runtime,
                                                          const model::KestrixConfig& signIn);

// The gate before protected commands. With KESTRIX_TOKEN, that token when the
// service accepts it, with EnvironmentOrganization; the file is not written.
// Otherwise the stored sign-in when its user token is accepted; else, after a
// browser sign-in whose token is stored, that token without an organization;
// otherwise "permission denied, authorization failed".
util::Result<model::KestrixConfig> Auth(const run::Context& context);

}  // namespace kestrix::interceptor
