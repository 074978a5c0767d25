#pragma once
#include "cli/context.h"
#include "util/fatal.h"

namespace kestrix::interceptor {

// The gate before protected commands: no error when the stored user token is
// accepted, at once or after a browser sign-in.
util::Error Auth(const cli::Context& context);

}  // namespace kestrix::interceptor
