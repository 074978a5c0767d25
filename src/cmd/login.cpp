#include "cmd/login.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "api/account.h"
#include "cli/command.h"
#include "config/config_file.h"
#include "interceptor/gate.h"
#include "term/spinner.h"
#include "util/text.h"

namespace kestrix::cmd {

// The options, by their primary names.
constexpr const char* kOrg = "org";
constexpr const char* kNoBrowser = "no-browser";
namespace {

std::string_view trim(std::string_view text, std::string_view set) {
  auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// A decimal integer: an optional sign, then digits only, within 32 bits.
// The failure says why `text` is not one.
util::Result<int> parseInteger(std::string_view text) {
  std::string_view number = text;
  // from_chars takes a minus sign only.
  if (number.starts_with('+') && !number.substr(1).starts_with('-')) number.remove_prefix(1);
  int value = 0;
  const char* last = number.data() + number.size();
  auto [end, error] = std::from_chars(number.data(), last, value);
  if (end != last || error == std::errc::invalid_argument) {
    return util::Failed(util::Quote(text) + " is not an integer. ");
  }
  if (error == std::errc::result_out_of_range) return util::Failed(util::Quote(text) + " is out of range. ");
  return value;
}

// One line with its line feed; false when the input had ended before it did
// (`line` then holds what came before the end, maybe nothing).
bool readLine(std::istream& reader, std::string& line) {
  line.clear();
  if (!std::getline(reader, line)) return false;
  if (reader.eof()) return false;
  line += '\n';
  return true;
}

// Stores the sign-in's user token with `organization` as the one to work in.
void storeOrganization(const run::Runtime& runtime, model::KestrixConfig signIn,
                       const model::Organization& organization) {
  signIn.Organization = organization;
  if (auto result = config::SaveConfigs(runtime.config, signIn); !result) util::Fatal(result.error());
  runtime.Out() << "Yor're now at organization: " << run::ServiceText(runtime, signIn.Organization.Name)
                << "\n";
  runtime.Out().flush();
}

api::Service serviceFor(const run::Runtime& runtime, const model::KestrixConfig& signIn) {
  return api::Service{runtime.http, runtime.endpoints, signIn};
}

}  // namespace

std::optional<int> readNumber(std::istream& reader, int left, int right, std::ostream& out) {
  std::string line;
  while (true) {
    bool complete = readLine(reader, line);
    if (!complete && line.empty()) return std::nullopt;
    util::Result<int> number = parseInteger(trim(line, "\n\r |"));
    if (number) {
      if (*number >= left && *number <= right) return *number;
    } else {
      // Reported as read, but for spaces and carriage returns at the ends.
      out << "error," << parseInteger(trim(line, "\r ")).error();
    }
    out << "Please type an integer number between [" << left << ", " << right << "]\n";
    out.flush();
    if (!complete) return std::nullopt;
  }
}

util::Result<> SwitchOrganization(const run::Runtime& runtime, const model::KestrixConfig& signIn) {
  std::ostream& out = runtime.Out();
  out << "Please select an organization to continue: \n";
  out.flush();
  util::Result<std::vector<model::Organization>> organizations;
  {
    // Drawn on a terminal only: piped output carries no spinner frames.
    std::optional<term::Spinner> spinner;
    if (runtime.console.outIsTerminal) spinner.emplace(out, runtime.colour).Start();
    organizations = util::ValueOrEnd(api::GetOrgList(serviceFor(runtime, signIn)));
    if (spinner) spinner->Stop();
  }
  if (!organizations) return util::Failed(organizations.error());
  if (organizations->empty())
    return util::Failed("no organization to choose from: the service lists none for this account");
  for (std::size_t i = 0; i < organizations->size(); ++i) {
    out << "[" << i << "] " << run::ServiceText(runtime, (*organizations)[i].Name) << "\n";
  }
  out.flush();
  std::optional<int> chosen = readNumber(runtime.In(), 0, static_cast<int>(organizations->size()) - 1, out);
  if (!chosen) return util::Failed("no organization chosen: input ended");
  storeOrganization(runtime, signIn, (*organizations)[static_cast<std::size_t>(*chosen)]);
  return {};
}

util::Result<> ChooseOrganization(const run::Runtime& runtime, const model::KestrixConfig& signIn,
                                  const std::string& wanted) {
  util::Result<std::vector<model::Organization>> organizations =
      util::ValueOrEnd(api::GetOrgList(serviceFor(runtime, signIn)));
  if (!organizations) return util::Failed(organizations.error());
  util::Result<model::Organization> chosen = api::FindOrganization(*organizations, wanted);
  if (!chosen) return util::Failed(chosen.error());
  storeOrganization(runtime, signIn, *chosen);
  return {};
}

util::Result<> Login(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  if (!runtime.signInSettings.token.empty()) {
    return util::Failed(
        "KESTRIX_TOKEN is set, so every command signs in with it; unset it first to sign in with login");
  }
  const bool pasteBack = runtime.signInSettings.pasteBack || context.Options().On(kNoBrowser);
  util::Result<config::ReplaceableConfig> stored = config::StoredConfigToReplace(runtime.config);
  if (!stored) return util::Failed(stored.error());
  if (!stored->notDecoded.empty()) util::LogLine(stored->notDecoded, runtime.Err(), runtime.clock());
  model::KestrixConfig signIn = std::move(stored->config);
  const bool signedInNow = !interceptor::IsAuthorized(serviceFor(runtime, signIn));
  if (signedInNow) {
    // A fresh token drops the organization chosen with the old one. The
    // sign-in checks its token as the gate does; the check below decides.
    signIn = model::KestrixConfig{};
    signIn.UserToken = interceptor::SignInThroughBrowser(runtime, pasteBack);
    (void)interceptor::IsAuthorized(serviceFor(runtime, signIn));
  }
  // Asked again for the user's name: a token may be refused by now.
  std::optional<api::UserInfo> info = interceptor::IsAuthorized(serviceFor(runtime, signIn));
  // Stored once: with the organization when one is chosen, else alone.
  auto storeTokenAlone = [&] {
    if (signedInNow) interceptor::userTokenHandler(runtime.config, signIn.UserToken);
  };
  if (!info) {
    storeTokenAlone();
    return util::Failed("permission denied, authorization failed");
  }
  std::ostream& out = runtime.Out();
  out << "Hi " << run::ServiceText(runtime, info->Name) << "! You've successfully authenticated.\n";
  out.flush();
  const std::optional<std::string> org = context.Options().Text(kOrg);
  util::Result<> failure =
      org ? ChooseOrganization(runtime, signIn, *org) : SwitchOrganization(runtime, signIn);
  if (!failure) storeTokenAlone();
  return failure;
}

cli::Command LoginCommand() {
  return cli::MakeCommand(
      "login", {}, "Login to Kestrix", nullptr, Login,
      {cli::AppendedOption(kOrg, "Organization to work in, by id or exact name, without asking", true),
       cli::AppendedOption(kNoBrowser,
                           "Print the sign-in address and read back the address the browser was sent to")});
}

}  // namespace kestrix::cmd
