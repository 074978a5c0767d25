// `kestrix doctor`: one line per check of what the other commands rely on.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "api/account.h"
#include "api/envelope.h"
#include "cmd/commands.h"
#include "cmd/docker.h"
#include "config/config_file.h"
#include "interceptor/gate.h"
#include "util/files.h"

namespace kestrix::cmd {
namespace {

// Further apart than this, signed requests and token lifetimes go wrong.
constexpr std::chrono::minutes kMaxClockSkew{5};

using Clock = std::chrono::system_clock;

// One check's outcome: its line without the leading "ok", or as a failure its
// line without the leading "FAIL".
using Check = util::Result<std::string>;

Check Ok(std::string line) { return line; }
Check Fail(std::string line) { return util::Failed(std::move(line)); }

// Who the sign-in's token belongs to; a call that gets no answer fails with
// its text as a refusal does.
util::Result<api::UserInfo> checkedUserInfo(const api::Service& service) {
  api::AccountResult<api::UserInfo> info = api::GetUserInfo(service);
  if (!info) return util::Failed(info.error().text);
  return *info;
}

// The one test of where the sign-in comes from. The sign-in and organization checks ask it too, so
// that their advice fits the token that was checked.
bool FromEnvironment(const run::Runtime& runtime) { return !runtime.signInSettings.token.empty(); }

// The sign-in doctor checks: the one the gate of the protected commands would
// take, that is KESTRIX_TOKEN's when it is set, else the stored one.
util::Result<model::KestrixConfig> SignInToCheck(const run::Runtime& runtime) {
  if (FromEnvironment(runtime)) {
    // Only the token is filled in. The organization stays empty here, and CheckOrganization gets
    // it from EnvironmentOrganization instead.
    model::KestrixConfig fromEnvironment;
    fromEnvironment.UserToken.AccessToken = runtime.signInSettings.token;
    return fromEnvironment;
  }
  const util::Result<std::string> path = config::configFilePath(runtime.config);
  if (!path) return util::Failed(path.error());
  // Only a missing file counts as "nothing stored". With another error, such as a folder that may
  // not be searched, the code goes on to ReadConfigs, whose own error text then reaches the user.
  // errno is read only after access has failed, when it is meaningful.
  if (access(path->c_str(), F_OK) != 0 && errno == ENOENT) return util::Failed("no sign-in is stored");
  model::KestrixConfig stored;
  if (auto result = config::ReadConfigs(runtime.config, stored); !result) return util::Failed(result.error());
  // A file without a token, such as the empty record that logout stores, reads the same as no
  // file.
  if (stored.UserToken.AccessToken.empty()) return util::Failed("no sign-in is stored");
  return stored;
}

Check CheckDocker(const run::Runtime& runtime) {
  if (auto result = runtime.quietRunner("docker", {"version"}, {}); !result) {
    // A signal that arrived while docker ran ends the whole command here. Other failures become a
    // FAIL line, so the remaining checks still run.
    if (result.error().stoppedFor != 0) EndIfFailed(result);
    return Fail("docker: `docker version` failed: " + result.error().text +
                "; install Docker (or an engine that answers as docker), start it, and put docker on PATH");
  }
  return Ok("docker answers (docker version)");
}

// The open API's answer to the application token request, which also gives
// the service's clock.
struct ServiceProbe {
  Check check;
  // Lets CheckClock tell a silent service from one that answered without a Date.
  bool answered = false;  // an answer arrived, whatever it said
  std::string date;       // the answer's Date header
};

// Fails in three stages: no answer, an answer that does not decode, and a decoded refusal. The
// last two still pass on the Date, so the clock can be compared even when this check fails.
ServiceProbe ProbeService(const run::Runtime& runtime) {
  const std::string base = runtime.endpoints.OpenApiBase;
  const std::string advice = "; check the network connection and the proxy settings, or try again later";
  api::HttpRequest request;
  request.url = base + "/openapi/app-token";
  api::HttpResponse answer = runtime.http.Send(request);
  if (!answer.ok())
    return {Fail("service: " + base + " does not answer: " + answer.error + advice), false, {}};
  auto envelope = api::DecodeGenericResponse(answer.body);
  if (!envelope) {
    return {Fail("service: " + api::UndecodableAnswer(request, answer, envelope.error()) + advice), true,
            answer.date};
  }
  if (!envelope->Successful) {
    return {Fail("service: " + base + " refused the application token request: " +
                 run::ServiceText(runtime, "[" + envelope->ErrorCode + "] " + envelope->ErrorMsg) + advice),
            true, answer.date};
  }
  return {Ok("service answers at " + base), true, answer.date};
}

Check CheckSignIn(const run::Runtime& runtime, const util::Result<model::KestrixConfig>& signIn,
                  bool serviceOk) {
  const std::string advice =
      FromEnvironment(runtime)
          ? "; set KESTRIX_TOKEN to a token that 'kestrix token' prints after 'kestrix login'"
          : "; run 'kestrix login'";
  // Tested before the service's state: without a sign-in the advice to get one holds whether or
  // not the service answers.
  if (!signIn) return Fail("sign-in: " + signIn.error() + advice);
  if (!serviceOk) return Fail("sign-in: not checked, the service does not answer (see above)");
  util::Result<api::UserInfo> info = checkedUserInfo(api::Service{runtime.http, runtime.endpoints, *signIn});
  // A call that failed says nothing about the token, so this line leaves out the advice to replace
  // it.
  if (!info) return Fail("sign-in: could not be checked: " + run::ServiceText(runtime, info.error()));
  // The gate's rule: a token is accepted when it names a user.
  if (info->Name.empty()) {
    return Fail(FromEnvironment(runtime)
                    ? "sign-in: the token in KESTRIX_TOKEN is not accepted by the service" + advice
                    : "sign-in: the stored sign-in is no longer accepted" + advice);
  }
  return Ok("signed in as " + run::ServiceText(runtime, info->Name) +
            (FromEnvironment(runtime) ? " (token from KESTRIX_TOKEN)" : ""));
}

// `signedIn` matters only for KESTRIX_TOKEN, whose organization is looked up with the token. A
// stored organization comes from the file and is shown even when the stored token was refused.
Check CheckOrganization(const run::Runtime& runtime, const util::Result<model::KestrixConfig>& signIn,
                        bool signedIn) {
  // Starts as a failure, which stands when neither branch below replaces it: with no sign-in at
  // all, or with a stored one whose organization id is empty.
  util::Result<model::Organization> organization =
      util::Failed("none chosen; run 'kestrix login' to choose one");
  if (FromEnvironment(runtime)) {
    if (!signedIn) return Fail("organization: not checked, the token is not accepted (see above)");
    // `signIn` holds a value here, because SignInToCheck cannot fail when the token comes from the
    // environment.
    organization = interceptor::EnvironmentOrganization(runtime, *signIn);
  } else if (signIn && !signIn->Organization.Id.empty()) {
    organization = signIn->Organization;
  }
  if (!organization) return Fail("organization: " + run::ServiceText(runtime, organization.error()));
  return Ok("organization: " + run::ServiceText(runtime, organization->Name + " (" + organization->Id + ")"));
}

Check CheckNetworkSettings(const run::Runtime& runtime) {
  std::string names;
  std::string problems;
  for (const auto& [name, value] : runtime.network) {
    // Only the name goes into the line: a proxy address can carry a user name and password.
    names += (names.empty() ? "" : ", ") + name;
    const util::Result<util::PathKind, int> kind = util::KindFollowing(value);
    // Each problem brings its own leading "; " so that it can follow the names directly.
    // SSL_CERT_FILE alone, set to a folder, gives "proxy and certificates: SSL_CERT_FILE;
    // SSL_CERT_FILE names no file; correct or unset the variable".
    if (name == "SSL_CERT_FILE" && kind != util::PathKind::File) problems += "; SSL_CERT_FILE names no file";
    if (name == "SSL_CERT_DIR" && kind != util::PathKind::Folder)
      problems += "; SSL_CERT_DIR names no folder";
  }
  if (!problems.empty()) {
    return Fail("proxy and certificates: " + names + problems + "; correct or unset the variable");
  }
  if (names.empty())
    return Ok("proxy and certificates: no variables set (direct connections, the system's certificates)");
  return Ok("proxy and certificates: " + names);
}

// An HTTP date (IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"); none when it does not read.
std::optional<Clock::time_point> ParseHttpDate(const std::string& text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Four bytes each: the three letters that the %3 widths below allow, and the closing zero.
  // Widening a field in the format means enlarging its array.
  char weekday[4] = {}, monthName[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  // %n is not counted in sscanf's result, so a full match is 8 fields, not 9. `consumed` must
  // equal the text's length, 29 for the example above, which turns away anything after the zone.
  // The weekday is read but not compared with the date.
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", weekday, &day,
                  monthName, &year, &hour, &minute, &second, zone, &consumed) != 8 ||
      static_cast<std::size_t>(consumed) != text.size() || std::string(zone) != "GMT") {
    return std::nullopt;
  }
  // Ends as an index from 0, or as 12 when no name matches: "Nov" stops at 10 and becomes month 11
  // below, while 12 is refused after the date is built.
  unsigned month = 0;
  while (month < 12 && std::string(kMonths[month]) != monthName) ++month;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month + 1),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() refuses days the month does not have, such as 31 Feb. Second 60 is let through for
  // leap seconds: 23:59:60 comes out as 00:00:00 of the next day.
  if (month == 12 || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

// Expects a span that is not negative, which CheckClock ensures. The cast drops the part of a
// minute: 312 s gives 5 minutes, and the 12 s left over make "5 min 12 s".
std::string Duration(std::chrono::seconds span) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span);
  return std::to_string(minutes.count()) + " min " + std::to_string((span - minutes).count()) + " s";
}

Check CheckClock(const run::Runtime& runtime, const ServiceProbe& probe) {
  if (probe.date.empty()) {
    if (!probe.answered) return Fail("clock: not compared, the service does not answer (see above)");
    // Without a usable Date there is nothing to compare, which is no fault of this machine, so
    // this case and an unreadable Date both count as ok.
    return Ok("clock: not compared, the service's answer carries no Date");
  }
  std::optional<Clock::time_point> serviceTime = ParseHttpDate(probe.date);
  if (!serviceTime) return Ok("clock: not compared, the service's Date does not read as a date");
  // Positive when this machine is ahead. The sign is kept for the wording, while `apart` holds the
  // size for the limit: -312 s is reported as "5 min 12 s behind".
  const auto skew = std::chrono::duration_cast<std::chrono::seconds>(runtime.clock() - *serviceTime);
  const auto apart = skew < skew.zero() ? -skew : skew;
  // Exactly five minutes still passes: 300 s is ok, 301 s fails.
  if (apart > kMaxClockSkew) {
    return Fail("clock: this machine's clock is " + Duration(apart) +
                (skew > skew.zero() ? " ahead of" : " behind") +
                " the service's; set it right (for example turn on network time synchronisation)");
  }
  return Ok("clock: within " + Duration(apart) + " of the service's");
}

}  // namespace

util::Result<> Doctor(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  std::ostream& out = runtime.Out();
  bool allOk = true;
  // Flushes after each line, so that earlier results are visible while a later check waits on the
  // network. One failure keeps `allOk` false whatever follows.
  auto show = [&](const Check& check) {
    out << (check ? "ok   " : "FAIL ") << (check ? *check : check.error()) << "\n";
    out.flush();
    allOk = allOk && check;
  };
  show(CheckDocker(runtime));
  // Probed once, before the sign-in check: its outcome decides whether the sign-in can be checked,
  // and its Date serves the clock check at the end.
  const ServiceProbe service = ProbeService(runtime);
  show(service.check);
  const util::Result<model::KestrixConfig> signIn = SignInToCheck(runtime);
  const Check signedIn = CheckSignIn(runtime, signIn, service.check.has_value());
  show(signedIn);
  show(CheckOrganization(runtime, signIn, signedIn.has_value()));
  show(CheckNetworkSettings(runtime));
  show(CheckClock(runtime, service));
  // Reached only after every check has printed its line, so one failure never hides the others.
  if (!allOk) util::ExitQuietly(1);
  return {};
}

cli::Command DoctorCommand() {
  return cli::Appended(cli::MakeCommand(
      "doctor", {}, "Check docker, the service, the sign-in, the network settings and the clock", nullptr,
      Doctor));
}

}  // namespace kestrix::cmd
