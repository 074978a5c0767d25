#include "cmd/command_tree.h"

#include "cli/app.h"
#include "interceptor/gate.h"
#include "cmd/login.h"
#include "cmd/commands.h"
#include "kestrix_version.h"

namespace kestrix::cmd {
namespace {

using cli::Command;
using cli::Option;

// A hook or action as the tree names it; the exact type picks the overload.
using Operation = util::Result<> (*)(const run::Context&);

// name, aliases, usage, before hook, action, options
// The gate of a protected command, whose action runs with the sign-in it accepted.
using GateOperation = util::Result<model::KestrixConfig> (*)(const run::Context&);

Command command(const char* name, std::vector<std::string> aliases, const char* usage, GateOperation before,
                Operation action, std::vector<Option> options = {}) {
  Command c;
  c.name = name;
  c.aliases = std::move(aliases);
  c.usage = usage;
  if (before != nullptr) c.before = before;
  c.action = action;
  c.options = std::move(options);
  return c;
}

// A command beyond the core set: help lists it after the core ones.
Command appended(Command c) {
  c.appended = true;
  return c;
}

// An appended option: on/off unless it `takesValue`, without a default.
Option appendedOption(const char* name, const char* usage, bool takesValue = false) {
  Option option;
  option.name = name;
  option.takesValue = takesValue;
  option.usage = usage;
  option.appended = true;
  return option;
}

// The options of `step run` that answer its prompts.
std::vector<Option> runOptions() {
  Option input = appendedOption("input", "Answer the prompt of item NAME with VALUE (NAME=VALUE; repeatable)", true);
  input.repeatable = true;
  return {input, appendedOption("inputs-file", "Answer prompts from a file of NAME=VALUE lines", true)};
}

}  // namespace

cli::App BuildApp() {
  const GateOperation gate = interceptor::Auth;

  Option stepVersion{.name = "version", .aliases = {"v"}, .takesValue = true, .defaultValue = "1",
                     .usage = "Version of step"};
  const Option org =
      appendedOption("org", "Organization to work in, by id or exact name, without asking", true);
  const Option stepsJson = appendedOption("json", "Print the steps as JSON");

  Command stepGroup;
  stepGroup.name = "step";
  stepGroup.subcommands = {
      command("init", {"i"}, "Create a directory of step project", nullptr, cmd::Init),
      command("publish", {"p"}, "Publish step to your enterprise on kestrix", gate, cmd::Publish,
              {appendedOption("dry-run", "Build the image and show what would be pushed and sent, without doing it")}),
      command("list", {"ls"}, "List all steps", gate, cmd::List, {stepsJson}),
      command("get", {}, "Show step description", gate, cmd::Get, {stepVersion, appendedOption("json", "Print the step as JSON")}),
      command("remove", {"rm"}, "Remove step", gate, cmd::Remove),
      command("run", {}, "Run step local", gate, cmd::Run, runOptions()),
      command("valid", {"val"}, "Validate step description", nullptr, cmd::Valid,
              {appendedOption("strict", "Also refuse keys that step.yaml does not know, each shown with its place")}),
      command("public", {}, "Make step public", gate, cmd::Public),
      command("version", {}, "Get step version list", gate, cmd::Version, {stepsJson}),
      command("search", {}, "Get step from marketplace", gate, cmd::MarketPlace, {stepsJson}),
      command("add", {}, "Add step from marketplace", gate, cmd::Add),
      appended(command("schema", {}, "Print the JSON Schema of step.yaml, for editors", nullptr, cmd::Schema)),
  };

  Command completion = appended(
      command("completion", {}, "Print a shell completion script (bash, zsh or fish)", nullptr, Completion));
  completion.argsUsage = "bash|zsh|fish";

  cli::App app;
  app.name = "Kestrix";
  app.version = KESTRIX_VERSION;
  app.usage = "A command line tool for Kestrix";
  app.buildTime = std::chrono::system_clock::now();
  app.commands.push_back(std::move(stepGroup));
  const Option noBrowser =
      appendedOption("no-browser", "Print the sign-in address and read back the address the browser was sent to");
  app.commands.push_back(command("login", {}, "Login to Kestrix", nullptr, Login, {org, noBrowser}));
  app.commands.push_back(appended(command("status", {}, "Show the stored sign-in and organization", nullptr, Status)));
  app.commands.push_back(appended(command("logout", {}, "Remove the stored sign-in and organization", nullptr, Logout)));
  app.commands.push_back(appended(command("token", {}, "Print the stored user token (for a CI secret)", nullptr, Token)));
  app.commands.push_back(std::move(completion));
  app.commands.push_back(
      appended(command("doctor", {}, "Check docker, the service, the sign-in, the network settings and the clock",
                       nullptr, Doctor)));
  return app;
}

}  // namespace kestrix::cmd
