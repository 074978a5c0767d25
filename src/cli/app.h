#pragma once
// The command-line parser: runs an application's command tree on the words of
// one invocation.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace kestrix::cli {

// Runs `app` on `args` (the program path, then the words to parse): prints
// help, the version line and usage errors on the runtime's standard output,
// runs the chosen command's before hook and action with a Context over
// `runtime`, and returns the first error. A word that names no command writes
// "No help topic for '<word>'" on the runtime's standard error and throws
// util::ExitRequest with status 3. The parser adds its help command and
// options to the levels it visits.
util::Result<> Run(App& app, const std::vector<std::string>& args, const run::Runtime& runtime);

// The whole of one invocation: builds the tree with `build`, runs it on the
// program arguments and returns the exit status. An error returned by Run()
// and any escaping exception end with the logger line on standard error and
// status 1; a thrown util::ExitRequest is shown as it asks.
int Execute(App (*build)(), int argc, const char* const* argv, const run::Runtime& runtime);

// `app` as its help and runs show it: every level with the help command and
// the help and version options the parser adds, every other command with its
// help option.
App WithParserEntries(App app);

// The last element of a program path as typed (its extension kept).
std::string HelpNameOf(const std::string& programPath);

}  // namespace kestrix::cli
