// The entry point; the command tree is cmd::BuildApp().
#include <string>
#include <vector>

#include "api/endpoints.h"
#include "cli/app.h"
#include "cmd/command_tree.h"
#include "run/runtime.h"
#include "util/system_environment.h"
#include "util/terminal.h"

// Gathers the arguments and the process environment, passes both with the command tree's builder
// to Execute, and returns its result as the exit status.
int main(int argc, char** argv) {
  kestrix::util::UseUtf8Console();
  const std::vector<std::string> arguments = kestrix::util::ProgramArguments(argc, argv);
  // Points into the strings of `arguments`, which must stay unchanged until Execute returns.
  std::vector<const char*> words;
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  // Null-terminated like argv; the count passed below excludes it: two arguments make three
  // entries.
  words.push_back(nullptr);
  const kestrix::run::Runtime runtime =
      kestrix::run::SystemRuntime(kestrix::run::ReadProcessEnvironment(), kestrix::api::BuiltInEndpoints(),
                                  kestrix::api::FollowsSandboxUrl());
  return kestrix::cli::Execute(kestrix::cmd::BuildApp, static_cast<int>(arguments.size()), words.data(),
                               runtime);
}
