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
// token; none (and nothing reported) when it refuses the token. A check that
// cannot be made, gets no answer or an answer that cannot be read ends
// fatally with why (api::GetUserInfo's failures): only a refusal leads to a
// sign-in.
std::optional<api::UserInfo> IsAuthorized(const api::Service& service);

// Stores a freshly exchanged user token with `organization` as the whole
// configuration (by default none: an organization stored before is dropped).
// Fatal when it cannot be written.
void userTokenHandler(const config::ConfigStore& store, const model::OAuthToken& token,
                      const model::Organization& organization = {});

// Signs in through the browser: the browser is started on the authorize page,
// or with `pasteBack` the page's address is printed and the address the
// browser was sent to is read from the console. Whichever comes first, the
// callback to the local server or a pasted address, gives the code, which is
// traded for a user token; the run's time limit ends the wait. A pasted-address
// sign-in goes on without the local server when its port cannot be had; a
// browser sign-in becomes one, saying why on standard error, when the port is
// privileged or held by a program that is not another sign-in. The token is
// not stored here. Every failure is fatal, and nothing is stored then.
//
// With `unattended` End, a browser sign-in that no one can complete ends at
// once (no browser can be started here, or starting it fails, and standard
// input is not a terminal); with Wait it waits all the same, for an address
// opened by hand.
enum class Unattended { Wait, End };
model::OAuthToken SignInThroughBrowser(const run::Runtime& runtime, bool pasteBack, Unattended unattended);

// The organization to work in with the token of KESTRIX_TOKEN: the one
// KESTRIX_ORG names by id or exact name, else the stored one (a failure when
// no home directory is known).
util::Result<model::Organization> EnvironmentOrganization(const run::Runtime& runtime,
                                                          const model::KestrixConfig& signIn);

// The gate before protected commands. With KESTRIX_TOKEN, that token when the
// service accepts it, with EnvironmentOrganization; the file is not written.
// Otherwise the stored sign-in when its user token is accepted; else, after a
// browser sign-in whose token is stored with the organization stored before,
// that token and organization; otherwise "permission denied, authorization
// failed".
util::Result<model::KestrixConfig> Auth(const run::Context& context);

}  // namespace kestrix::interceptor
