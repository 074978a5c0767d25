#pragma once
// The authorization gate that runs before the protected commands.
#include <utility>

#include "api/account.h"
#include "cli/context.h"
#include "model/config.h"
#include "util/fatal.h"

namespace kestrix::interceptor {

// True, with the user's info, when the account API names a user for the stored
// user token; false (and nothing reported) otherwise.
std::pair<bool, api::UserInfo> IsAuthorized(const api::Service& service);

// Stores a freshly exchanged user token as the whole configuration (an
// organization stored before is dropped). Fatal when it cannot be written.
void userTokenHandler(const util::ConfigStore& store, const model::OAuthToken& token);

// The gate before protected commands: no error when the stored user token is
// accepted, at once or after a browser sign-in; otherwise
// "permission denied, authorization failed". Only the context's runtime is used.
util::Error Auth(const cli::Context& context);

}  // namespace kestrix::interceptor
