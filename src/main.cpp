// The entry point; the command tree is cmd::BuildApp().
#include <malloc.h>

#include <climits>

#include "api/endpoints.h"
#include "cli/app.h"
#include "cli/runtime.h"
#include "cmd/command_tree.h"

int main(int argc, char** argv) {
  // A list of thousands of steps is decoded from an answer of megabytes,
  // which is freed before the table is built. Large blocks come from the heap
  // and freed memory stays there, so the table reuses pages already in memory
  // instead of faulting in fresh ones; a run is short, so nothing is lost.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  const kestrix::cli::Runtime runtime = kestrix::cli::SystemRuntime(
      kestrix::cli::ReadProcessEnvironment(), kestrix::api::BuiltInEndpoints(), kestrix::api::FollowsSandboxUrl());
  return kestrix::cli::Execute(kestrix::cmd::BuildApp, argc, argv, runtime);
}
