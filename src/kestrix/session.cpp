/*
 * Tells from the stored configuration whether someone is signed in, and clears it on request.
 * Status rules a sign-in out in three steps: no access token in the record, a failed account
 * query, then an answer without a user name. It prints the report only when all three pass. Logout
 * works from the stored record and skips the account query.
 */
#include "kestrix/session.h"

#include "api/account.h"
#include "util/config.h"

namespace kestrix::kestrix {
namespace {

constexpr const char* kLoginHint = "Run 'kestrix login' to sign in.\n";

// Does not return, so the checks in Status can go on to use the name without an else branch.
[[noreturn]] void notSignedIn(std::ostream& out, const std::string& why, const std::string& path) {
  out << "Not signed in: " << why << "\n";
  out << "Configuration: " << path << "\n";
  out << kLoginHint;
  out.flush();
  util::ExitQuietly(1);
}

std::string organizationLine(const model::Organization& organization) {
  // The id decides: a record with a name but no id counts as none chosen.
  if (organization.Id.empty()) return "none chosen; run 'kestrix login' to choose one";
  return organization.Name + " (" + organization.Id + ")";
}

}  // namespace

util::Error Status(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  std::ostream& out = runtime.Out();
  const std::string path = util::configFilePath(runtime.config);
  const model::KestrixConfig stored = util::StoredConfig(runtime.config);
  // Checked first, so that an empty token costs no request.
  if (stored.UserToken.AccessToken.empty()) notSignedIn(out, "no sign-in is stored", path);

  auto [info, error] = api::GetUserInfo(runtime.Service());
  if (error) notSignedIn(out, "the sign-in could not be checked: " + *error, path);
  // The same rule as the gate's: a token is accepted when it names a user.
  if (info.Name.empty()) notSignedIn(out, "the stored sign-in is no longer accepted", path);

  out << "Signed in as " << info.Name << "\n";
  out << "Organization: " << organizationLine(stored.Organization) << "\n";
  out << "Configuration: " << path << "\n";
  out.flush();
  return std::nullopt;
}

util::Error Logout(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  std::ostream& out = runtime.Out();
  const std::string path = util::configFilePath(runtime.config);
  // Compares the whole record, so an organization left without a token is still removed.
  if (util::StoredConfig(runtime.config) == model::KestrixConfig{}) {
    out << "Not signed in: nothing to remove from " << path << "\n";
    out.flush();
    return std::nullopt;
  }
  if (util::Error error = util::SaveConfigs(runtime.config, model::KestrixConfig{})) return error;
  out << "Signed out: the sign-in and organization are removed from " << path << "\n";
  out.flush();
  return std::nullopt;
}

}  // namespace kestrix::kestrix
