#include "interceptor/gate.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "api/signin.h"

namespace kestrix::interceptor {
namespace {

using std::chrono::steady_clock;

// How often a sign-in that also waits for a pasted address looks at the input.
constexpr std::chrono::milliseconds kInputLook{100};

// Whole minutes are given in minutes and anything else in seconds: 300 gives "5 minutes", 60 gives
// "1 minute" and 90 gives "90 seconds".
std::string timeLimitText(std::chrono::seconds limit) {
  const long long count = limit.count() % 60 == 0 ? limit.count() / 60 : limit.count();
  const std::string unit = limit.count() % 60 == 0 ? "minute" : "second";
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

[[noreturn]] void timedOut(std::chrono::seconds limit) {
  util::Fatal("the sign-in timed out: no answer from the browser within " + timeLimitText(limit) +
              "; nothing is stored");
}

// The carriage return counts as a blank because getline leaves it on a line that ends in CR LF.
std::string trimmed(const std::string& line) {
  const char* blanks = " \t\r";
  auto first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

bool inputReady(const run::Runtime& runtime, std::chrono::milliseconds wait) {
  return !runtime.console.inputReady || runtime.console.inputReady(wait);
}

// The user token for `code`; the failure ends the sign-in as it shows: the
// exchange's own with what it says, a call that cannot be made as it is.
util::Result<model::OAuthToken, util::Failure> tradeCode(const api::Service& service,
                                                         const std::string& code) {
  api::AccountResult<model::OAuthToken> token = api::ExchangeUserToken(service, code);
  if (!token) return tl::unexpected(std::move(token.error()));
  if (!*token) return tl::unexpected(util::Failure{"the sign-in failed: " + token->error()});
  return std::move(**token);
}

// Waits for whichever comes first: the browser's callback, a pasted address
// (when `pasteBack`), or the run's time limit. A pasted address is traded on
// this thread; a callback's trade happened on the server's.
util::Result<model::OAuthToken, util::Failure> awaitSignIn(const run::Runtime& runtime,
                                                           api::CallbackServer& server,
                                                           const api::Service& service,
                                                           const std::string& state, bool pasteBack) {
  auto& outcome = server.Outcome();
  const steady_clock::time_point deadline = steady_clock::now() + runtime.signInSettings.timeLimit;
  while (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      if (server.TakeOver()) timedOut(runtime.signInSettings.timeLimit);
      break;  // a callback came just in time
    }
    if (!pasteBack) {
      (void)outcome.wait_for(left);
      continue;
    }
    if (!inputReady(runtime, std::min(left, kInputLook))) continue;
    std::string line;
    const bool read = static_cast<bool>(std::getline(runtime.In(), line));
    if (!server.TakeOver()) break;  // the browser here came first
    if (!read) util::Fatal("no address was pasted: the input ended");
    util::Result<std::string> code = api::PastedCode(trimmed(line), state);
    if (!code) util::Fatal(code.error());
    return tradeCode(service, *code);
  }
  if (pasteBack) {
    // The prompt's line ends before anything else is written.
    runtime.Out() << "\n";
    runtime.Out().flush();
  }
  return outcome.get();
}

}  // namespace

std::optional<api::UserInfo> IsAuthorized(const api::Service& service) {
  util::Result<api::UserInfo> info = util::ValueOrEnd(api::GetUserInfo(service));
  if (!info || info->Name.empty()) return std::nullopt;
  return *info;
}

void userTokenHandler(const config::ConfigStore& store, const model::OAuthToken& token) {
  model::KestrixConfig config;
  config.UserToken = token;
  if (auto result = config::SaveConfigs(store, config); !result) util::Fatal(result.error());
}

model::OAuthToken SignInThroughBrowser(const run::Runtime& runtime, bool pasteBack) {
  const std::string state = util::ValueOrEnd(api::NewSignInState());
  const api::Service service{runtime.http, runtime.endpoints, {}};
  // Listens before the address is given out; a port it cannot have ends the
  // command here, on the main thread. Stopped whatever ends the wait.
  std::unique_ptr<api::CallbackServer> server = util::ValueOrEnd(api::CallbackServer::Listen(
      state, runtime.callbackPort, [&service](const std::string& code) { return tradeCode(service, code); }));
  if (pasteBack) {
    std::ostream& out = runtime.Out();
    out << "Open this address in a browser on any machine and sign in:\n"
        << api::authorizeUrl(runtime.endpoints, state) << "\n"
        << "Paste the address your browser was sent to: ";
    out.flush();
  } else {
    api::NavigateToAuthPage(runtime.endpoints, state, runtime.browser, runtime.Err(), runtime.clock);
  }
  return util::ValueOrEnd(awaitSignIn(runtime, *server, service, state, pasteBack));
}

util::Result<model::Organization> EnvironmentOrganization(const run::Runtime& runtime,
                                                          const model::KestrixConfig& signIn) {
  const std::string& wanted = runtime.signInSettings.organization;
  if (!wanted.empty()) {
    api::AccountResult<std::vector<model::Organization>> answer =
        api::GetOrgList(api::Service{runtime.http, runtime.endpoints, signIn});
    if (!answer) return util::Failed(answer.error().text);
    const util::Result<std::vector<model::Organization>>& organizations = *answer;
    if (!organizations) return util::Failed(organizations.error());
    return api::FindOrganization(*organizations, wanted);
  }
  // No home directory is a failure; no file, or none readable: no organization.
  if (auto path = config::configFilePath(runtime.config); !path) return util::Failed(path.error());
  model::KestrixConfig stored;
  (void)config::ReadConfigs(runtime.config, stored);
  if (stored.Organization.Id.empty()) return util::Failed("set KESTRIX_ORG to the organization to work in");
  return stored.Organization;
}

util::Result<model::KestrixConfig> Auth(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  if (!runtime.signInSettings.token.empty()) {
    model::KestrixConfig signIn;
    signIn.UserToken.AccessToken = runtime.signInSettings.token;
    if (!IsAuthorized(api::Service{runtime.http, runtime.endpoints, signIn})) {
      return util::Failed("the token in KESTRIX_TOKEN is not accepted by the service");
    }
    util::Result<model::Organization> organization = EnvironmentOrganization(runtime, signIn);
    if (!organization) return util::Failed(organization.error());
    signIn.Organization = *organization;
    return signIn;
  }

  util::Result<model::KestrixConfig> stored = config::StoredConfig(runtime.config);
  if (!stored) return stored;
  if (IsAuthorized(api::Service{runtime.http, runtime.endpoints, *stored})) return stored;

  model::KestrixConfig signedIn;
  signedIn.UserToken = SignInThroughBrowser(runtime, runtime.signInSettings.pasteBack);
  userTokenHandler(runtime.config, signedIn.UserToken);
  if (!IsAuthorized(api::Service{runtime.http, runtime.endpoints, signedIn})) {
    return util::Failed("permission denied, authorization failed");
  }
  return signedIn;
}

}  // namespace kestrix::interceptor
