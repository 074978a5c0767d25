#pragma once
// The pieces of `step publish` below its action (Publish is declared in cmd/commands.h).
#include <string>

#include "cli/context.h"
#include "util/failure.h"

namespace kestrix::cmd {

// Sends the descriptor text, unchanged, to the organization's catalogue.
// Failures of the request end the process.
void doPublish(const cli::Context& context, const std::string& stepYaml);

}  // namespace kestrix::cmd
