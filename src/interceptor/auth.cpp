#include "interceptor/auth.h"

namespace kestrix::interceptor {

// Protected commands run without a sign-in check until browser sign-in lands.
util::Error Auth(const cli::Context&) { return std::nullopt; }

}  // namespace kestrix::interceptor
