#pragma once
// The stored sign-in seen from the console: `status` reports it, `logout`
// forgets it.
#include "cli/context.h"
#include "util/fatal.h"

namespace kestrix::kestrix {

// The action of `status`: asks the account API once whether the stored user
// token is accepted (never opening a browser) and prints the user's name, the
// organization's name and id and the configuration file's path; never a token.
// Ends with status 1 and a hint to sign in when there is no accepted sign-in.
util::Error Status(const cli::Context& context);

// The action of `logout`: stores an empty record in place of the user token and
// organization and says so; with nothing stored it says that and succeeds.
util::Error Logout(const cli::Context& context);

}  // namespace kestrix::kestrix
