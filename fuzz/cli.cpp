// The command-line parser over the tool's own command tree, every hook and
// action replaced by a stub: any words give help, a usage error, a fatal end
// or a stub's run, and never a crash, a hang or a leak.
#include <sstream>

#include "cli/app.h"
#include "cmd/command_tree.h"
#include "common.h"
#include "run/runtime.h"
#include "util/failure.h"

using kestrix::fuzz::Require;

namespace {

// Replaces the hooks and actions below `commands` by stubs that count their runs.
void Stub(std::vector<kestrix::cli::Command>& commands, int& runs) {
  for (auto& command : commands) {
    if (command.before) {
      command.before = [&runs](const kestrix::run::Context&) {
        ++runs;
        return kestrix::util::Result<kestrix::model::KestrixConfig>();
      };
    }
    if (command.action)
      command.action = [&runs](const kestrix::run::Context&) {
        ++runs;
        return kestrix::util::Result<>();
      };
    Stub(command.subcommands, runs);
  }
}

// The words of one invocation: the program path, then the input split at NUL bytes.
std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words{"kestrix"};
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in;
  std::ostringstream out, err;
  kestrix::run::Runtime runtime;
  runtime.console = kestrix::run::Console{&in, &out, &err, false, false, false, nullptr, nullptr};
  runtime.clock = [] { return std::chrono::system_clock::time_point(); };
  int runs = 0;
  kestrix::cli::App app = kestrix::cmd::BuildApp();
  Stub(app.commands, runs);
  try {
    (void)kestrix::cli::Run(app, WordsOf(kestrix::fuzz::Text(data, size)), runtime);
  } catch (const kestrix::util::ExitRequest& request) {
    Require(request.status != 0 || request.shown == kestrix::util::Shown::Nothing,
            "a fatal end has a status");
  }
  Require(runs <= 2, "at most a hook and an action run");
  return 0;
}
