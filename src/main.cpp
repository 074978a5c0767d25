// The entry point; the command tree is cmd::BuildApp().
#include "api/endpoints.h"
#include "cli/app.h"
#include "cmd/command_tree.h"
#include "run/runtime.h"

int main(int argc, char** argv) {
  const kestrix::run::Runtime runtime =
      kestrix::run::SystemRuntime(kestrix::run::ReadProcessEnvironment(), kestrix::api::BuiltInEndpoints(),
                                  kestrix::api::FollowsSandboxUrl());
  return kestrix::cli::Execute(kestrix::cmd::BuildApp, argc, argv, runtime);
}
