// The entry point and the command tree.
#include <chrono>

#include "api/endpoints.h"
#include "cli/app.h"
#include "cli/runtime.h"
#include "kestrix_version.h"
#include "interceptor/auth.h"
#include "kestrix/login.h"
#include "step/step.h"

namespace {

using kestrix::cli::App;
using kestrix::cli::Command;
using kestrix::cli::Option;

// A hook or action as the tree names it; the exact type picks the overload.
using Operation = kestrix::util::Error (*)(const kestrix::cli::Context&);

App buildApp() {
  const Operation gate = kestrix::interceptor::Auth;
  namespace step = kestrix::step;

  Option stepVersion{.name = "version", .aliases = {"v"}, .takesValue = true, .defaultValue = "1",
                     .usage = "Version of step"};

  // name, aliases, usage, before hook, action, options
  auto command = [](const char* name, std::vector<std::string> aliases, const char* usage, Operation before,
                    Operation action, std::vector<Option> options = {}) {
    Command c;
    c.name = name;
    c.aliases = std::move(aliases);
    c.usage = usage;
    if (before != nullptr) c.before = before;
    c.action = action;
    c.options = std::move(options);
    return c;
  };

  Command stepGroup;
  stepGroup.name = "step";
  stepGroup.subcommands = {
      command("init", {"i"}, "Create a directory of step project", nullptr, step::Init),
      command("publish", {"p"}, "Publish step to your enterprise on kestrix", gate, step::Publish),
      command("list", {"ls"}, "List all steps", gate, step::List),
      command("get", {}, "Show step description", gate, step::Get, {stepVersion}),
      command("remove", {"rm"}, "Remove step", gate, step::Remove),
      command("run", {}, "Run step local", gate, step::Run),
      command("valid", {"val"}, "Validate step description", nullptr, step::Valid),
      command("public", {}, "Make step public", gate, step::Public),
      command("version", {}, "Get step version list", gate, step::Version),
      command("search", {}, "Get step from marketplace", gate, step::MarketPlace),
      command("add", {}, "Add step from marketplace", gate, step::Add),
  };

  App app;
  app.name = "Kestrix";
  app.version = KESTRIX_VERSION;
  app.usage = "A command line tool for Kestrix";
  app.buildTime = std::chrono::system_clock::now();
  app.commands.push_back(std::move(stepGroup));
  app.commands.push_back(command("login", {}, "Login to Kestrix", nullptr, kestrix::kestrix::Login));
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  const kestrix::cli::Runtime runtime = kestrix::cli::SystemRuntime(
      kestrix::cli::ReadProcessEnvironment(), kestrix::api::BuiltInEndpoints(), kestrix::api::FollowsSandboxUrl());
  return kestrix::cli::Execute(buildApp, argc, argv, runtime);
}
