#pragma once
#include "cli/context.h"
#include "util/fatal.h"

namespace kestrix::kestrix {

// The action of `login`: signs in when needed, greets, and stores the chosen organization.
util::Error Login(const cli::Context& context);

}  // namespace kestrix::kestrix
