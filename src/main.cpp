// The entry point; the command tree is cmd::BuildApp().
#include "api/endpoints.h"
#include "cli/app.h"
#include "cli/runtime.h"
#include "cmd/command_tree.h"
#include "util/heap.h"

int main(int argc, char** argv) {
  kestrix::util::KeepFreedMemoryInHeap();
  const kestrix::cli::Runtime runtime = kestrix::cli::SystemRuntime(
      kestrix::cli::ReadProcessEnvironment(), kestrix::api::BuiltInEndpoints(), kestrix::api::FollowsSandboxUrl());
  // BuildApp is handed over uncalled, so Execute decides when the command tree is built. What
  // Execute returns becomes the exit status of the process.
  return kestrix::cli::Execute(kestrix::cmd::BuildApp, argc, argv, runtime);
}
