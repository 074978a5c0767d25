#include "cmd/commands.h"
#include "config/config_file.h"

namespace kestrix::cmd {

util::Result<> Token(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const util::Result<model::KestrixConfig> stored = config::StoredConfig(runtime.config);
  if (!stored) return util::Failed(stored.error());
  if (stored->UserToken.AccessToken.empty()) return util::Failed("not signed in");
  runtime.Out() << stored->UserToken.AccessToken << "\n";
  runtime.Out().flush();
  return {};
}

cli::Command TokenCommand() {
  return cli::Appended(
      cli::MakeCommand("token", {}, "Print the stored user token (for a CI secret)", nullptr, Token));
}

}  // namespace kestrix::cmd
