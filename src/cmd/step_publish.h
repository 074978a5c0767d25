#pragma once
// The pieces of `step publish` below its action (Publish is declared in cmd/commands.h).
#include <ostream>
#include <string>

#include "run/context.h"
#include "step/step_desc.h"
#include "util/failure.h"

namespace kestrix::cmd {

// Sends the descriptor text, unchanged, to the organization's catalogue.
// Failures of the request end the process.
void doPublish(const run::Context& context, const std::string& stepYaml);

// What `step publish --dry-run` prints in place of pushing and sending: the
// image it would push, and the sign, the top-level version (when the
// descriptor has one) and the size in bytes of the descriptor it would send.
void ShowDryRun(std::ostream& out, const step::StepDesc& desc, const std::string& stepYaml);

}  // namespace kestrix::cmd
