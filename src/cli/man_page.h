#pragma once
// The manual page of a command tree.
#include <string>

#include "cli/command.h"

namespace kestrix::cli {

// One roff page, section 1, for the program `program`: the application's
// usage, its global options, then every command (groups and the commands
// below them, in listing order) with its names, usage line and options, and
// `files` (path, what it holds) under FILES. Pass the tree through
// WithParserEntries first so that help and version are listed too.
std::string ManPage(const App& app, const std::string& program,
                    const std::vector<std::pair<std::string, std::string>>& files);

// `text` safe as roff text: backslashes and hyphens escaped, and a leading
// dot or quote kept from reading as a request.
std::string RoffText(const std::string& text);

}  // namespace kestrix::cli
