// The entry point; the command tree is kestrix::BuildApp().
#include "api/endpoints.h"
#include "cli/app.h"
#include "cli/runtime.h"
#include "kestrix/commands.h"

int main(int argc, char** argv) {
  const kestrix::cli::Runtime runtime = kestrix::cli::SystemRuntime(
      kestrix::cli::ReadProcessEnvironment(), kestrix::api::BuiltInEndpoints(), kestrix::api::FollowsSandboxUrl());
  return kestrix::cli::Execute(kestrix::kestrix::BuildApp, argc, argv, runtime);
}
