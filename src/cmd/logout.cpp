/*
 * Reads what is stored, then either reports that there is nothing to remove or overwrites it with
 * an empty record. No request is made from here; only the local configuration changes.
 */
#include "cmd/commands.h"
#include "config/config_file.h"

namespace kestrix::cmd {

util::Result<> Logout(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  std::ostream& out = runtime.Out();
  const util::Result<std::string> path = config::configFilePath(runtime.config);
  if (!path) return util::Failed(path.error());
  const util::Result<config::ReplaceableConfig> stored = config::StoredConfigToReplace(runtime.config);
  if (!stored) return util::Failed(stored.error());
  if (!stored->notDecoded.empty()) util::LogLine(stored->notDecoded, runtime.Err(), runtime.clock());
  // A file that could not be decoded is not taken for an empty one: it may still hold a sign-in,
  // so it is overwritten as well.
  if (stored->config == model::KestrixConfig{} && stored->notDecoded.empty()) {
    out << "Not signed in: nothing to remove from " << *path << "\n";
    out.flush();
    return {};
  }
  if (auto result = config::SaveConfigs(runtime.config, model::KestrixConfig{}); !result) return result;
  out << "Signed out: the sign-in and organization are removed from " << *path << "\n";
  out.flush();
  return {};
}

cli::Command LogoutCommand() {
  return cli::Appended(
      cli::MakeCommand("logout", {}, "Remove the stored sign-in and organization", nullptr, Logout));
}

}  // namespace kestrix::cmd
