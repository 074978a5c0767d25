/*
 * Assembles the whole command tree from the functions that each build one command, with the step
 * commands gathered in a group. The order of the two lists is the order in which help and the
 * manual page show them.
 */
#include "cmd/command_tree.h"

#include "cmd/commands.h"
#include "kestrix_version.h"

namespace kestrix::cmd {

cli::App BuildApp() {
  cli::Command stepGroup;
  stepGroup.name = "step";
  stepGroup.subcommands = {
      StepInitCommand(), StepPublishCommand(), StepListCommand(),   StepGetCommand(),     StepRemoveCommand(),
      StepRunCommand(),  StepValidCommand(),   StepPublicCommand(), StepVersionCommand(), StepSearchCommand(),
      StepAddCommand(),  StepSchemaCommand(),  StepDiffCommand(),   StepDocsCommand(),    StepTestCommand(),
  };

  cli::App app;
  app.name = "Kestrix";
  app.version = KESTRIX_VERSION;
  app.usage = "A command line tool for Kestrix";
  // The group must be complete by now, since it is moved from here.
  app.commands = {std::move(stepGroup), LoginCommand(),      StatusCommand(), LogoutCommand(),
                  TokenCommand(),       CompletionCommand(), DoctorCommand()};
  return app;
}

}  // namespace kestrix::cmd
