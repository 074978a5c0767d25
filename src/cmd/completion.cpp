/*
 * Builds the command tree, turns it into a completion script for the shell named by the first
 * argument and writes that script alone to standard output.
 */
#include "cli/completion.h"

#include "cli/app.h"
#include "cmd/command_tree.h"
#include "cmd/commands.h"

namespace kestrix::cmd {

util::Result<> Completion(const run::Context& context) {
  const std::string shell = context.FirstArg();
  std::optional<std::string> script =
      cli::CompletionScript(cli::WithParserEntries(BuildApp()), shell, "kestrix");
  // Tested before any output, so a missing or unknown shell word leaves standard output empty.
  if (!script) return util::Failed("Incorrect Usage: 'completion' needs a shell: bash, zsh or fish");
  context.Runtime().Out() << *script;
  context.Runtime().Out().flush();
  return {};
}

cli::Command CompletionCommand() {
  cli::Command completion = cli::Appended(cli::MakeCommand(
      "completion", {}, "Print a shell completion script (bash, zsh or fish)", nullptr, Completion));
  completion.argsUsage = "bash|zsh|fish";
  return completion;
}

}  // namespace kestrix::cmd
