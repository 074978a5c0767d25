#pragma once
// Shell completion scripts generated from a command tree.
#include <optional>
#include <string>

#include "cli/command.h"

namespace kestrix::cli {

// A completion script for `shell` ("bash", "zsh" or "fish") that completes the
// commands of `app` (aliases recognised, names offered) and their options for
// the program `program`; none for another shell. Pass the tree through
// WithParserEntries first so that help and version are known too. The bash
// script needs no helpers beyond bash itself; the zsh one loads it through
// zsh's bash compatibility.
std::optional<std::string> CompletionScript(const App& app, const std::string& shell,
                                            const std::string& program);

}  // namespace kestrix::cli
