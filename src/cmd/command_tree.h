#pragma once
// The tool's command tree.
#include "cli/command.h"

namespace kestrix::cmd {

// The application with every command, alias and option of the tool, in
// listing order; the parser adds its help entries when it runs.
cli::App BuildApp();

}  // namespace kestrix::cmd
