#pragma once
// The tool's command tree.
#include "cli/command.h"

namespace kestrix::kestrix {

// The application with every command, alias and option of the tool, in
// listing order; the parser adds its help entries when it runs.
cli::App BuildApp();

// The action of `completion`: prints the completion script for the shell its
// first word names (bash, zsh or fish); another word is a usage error.
util::Error Completion(const cli::Context& context);

}  // namespace kestrix::kestrix
