/*
 * Finds the token to report on, from KESTRIX_TOKEN or else the configuration file, asks the
 * account API whose it is and prints the result. Each "not signed in" case goes through one helper
 * that prints and ends the run, so the code after such a call can rely on an accepted token.
 */
#include "api/account.h"
#include "cmd/commands.h"
#include "config/config_file.h"
#include "interceptor/gate.h"

namespace kestrix::cmd {
namespace {

constexpr const char* kLoginHint = "Run 'kestrix login' to sign in.\n";

// Flushes before ending the run, so that the explanation is out before the exit. As it never
// returns, callers need no return of their own.
[[noreturn]] void notSignedIn(const run::Runtime& runtime, const std::string& why, const std::string& path) {
  std::ostream& out = runtime.Out();
  out << "Not signed in: " << run::ServiceText(runtime, why) << "\n";
  out << "Configuration: " << path << "\n";
  out << kLoginHint;
  out.flush();
  util::ExitQuietly(1);
}

std::string organizationLine(const model::Organization& organization) {
  // The id decides, not the name: an organization with a name but no id counts as not chosen.
  if (organization.Id.empty()) return "none chosen; run 'kestrix login' to choose one";
  return organization.Name + " (" + organization.Id + ")";
}

}  // namespace

util::Result<> Status(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  std::ostream& out = runtime.Out();
  const util::Result<std::string> configPath = config::configFilePath(runtime.config);
  if (!configPath) return util::Failed(configPath.error());
  const std::string& path = *configPath;
  const bool fromEnvironment = !runtime.signInSettings.token.empty();
  model::KestrixConfig signIn;
  if (fromEnvironment) {
    signIn.UserToken.AccessToken = runtime.signInSettings.token;
  } else {
    util::Result<model::KestrixConfig> stored = config::StoredConfig(runtime.config);
    if (!stored) return util::Failed(stored.error());
    signIn = std::move(*stored);
    if (signIn.UserToken.AccessToken.empty()) notSignedIn(runtime, "no sign-in is stored", path);
  }
  const std::string refused = fromEnvironment ? "the token in KESTRIX_TOKEN is not accepted by the service"
                                              : "the stored sign-in is no longer accepted";

  util::Result<api::UserInfo> info =
      util::ValueOrEnd(api::GetUserInfo(api::Service{runtime.http, runtime.endpoints, signIn}));
  // A call that failed is worded as "could not be checked", apart from a refusal, because the
  // token may still be good.
  if (!info) notSignedIn(runtime, "the sign-in could not be checked: " + info.error(), path);
  // The same rule as the gate's: a token is accepted when it names a user.
  if (info->Name.empty()) notSignedIn(runtime, refused, path);

  std::string organization = organizationLine(signIn.Organization);
  if (fromEnvironment) {
    // With KESTRIX_TOKEN, signIn holds no organization, so the line set above is replaced. A
    // failed lookup only puts its text on the Organization line; the command still succeeds.
    util::Result<model::Organization> chosen = interceptor::EnvironmentOrganization(runtime, signIn);
    organization = chosen ? organizationLine(*chosen) : chosen.error();
  }
  // Printed only once every lookup is done, so a failure above never follows a half-written
  // report.
  out << "Signed in as " << run::ServiceText(runtime, info->Name) << "\n";
  out << "Token: " << (fromEnvironment ? "from KESTRIX_TOKEN" : "stored in " + path) << "\n";
  out << "Organization: " << run::ServiceText(runtime, organization) << "\n";
  out << "Configuration: " << path << "\n";
  out.flush();
  return {};
}

cli::Command StatusCommand() {
  return cli::Appended(
      cli::MakeCommand("status", {}, "Show the stored sign-in and organization", nullptr, Status));
}

}  // namespace kestrix::cmd
