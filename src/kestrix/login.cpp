#include "kestrix/login.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "api/account.h"
#include "interceptor/auth.h"
#include "kestrix/spinner.h"
#include "util/config.h"
#include "util/text.h"

namespace kestrix::kestrix {
namespace {

std::string_view trim(std::string_view text, std::string_view set) {
  auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// A decimal integer: an optional sign, then digits only, within 32 bits.
// The error says why `text` is not one.
std::pair<int, util::Error> parseInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {0, util::Quote(text) + " is not an integer. "};
  std::int64_t value = 0;
  bool tooLarge = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, util::Quote(text) + " is not an integer. "};
    if (!tooLarge) {
      value = value * 10 + (c - '0');
      tooLarge = value > std::int64_t{INT32_MAX} + 1;
    }
  }
  if (negative) value = -value;
  if (tooLarge || value > INT32_MAX || value < INT32_MIN) return {0, util::Quote(text) + " is out of range. "};
  return {static_cast<int>(value), std::nullopt};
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

// Keeps the user token as stored and makes `organization` the stored one.
void storeOrganization(const cli::Runtime& runtime, const model::Organization& organization) {
  // What cannot be read is not reported: the record keeps what could be.
  model::KestrixConfig config;
  (void)util::ReadConfigs(runtime.config, config);
  config.Organization = organization;
  if (auto saveError = util::SaveConfigs(runtime.config, config)) util::Fatal(*saveError);
  runtime.Out() << "Yor're now at organization: " << config.Organization.Name << "\n";
  runtime.Out().flush();
}

std::string quotedList(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) list += (list.empty() ? "" : ", ") + util::Quote(text);
  return list;
}

// The organization whose id is `wanted`, else the one so named; the error
// lists the names there are, or the ids when the name is not unique.
std::pair<const model::Organization*, util::Error> findOrganization(
    const std::vector<model::Organization>& organizations, const std::string& wanted) {
  std::vector<const model::Organization*> named;
  std::vector<std::string> names;
  for (const model::Organization& organization : organizations) {
    names.push_back(organization.Name);
    if (wanted.empty()) continue;  // an empty id or name in the list chooses nothing
    if (organization.Id == wanted) return {&organization, std::nullopt};
    if (organization.Name == wanted) named.push_back(&organization);
  }
  if (named.size() == 1) return {named.front(), std::nullopt};
  if (named.size() > 1) {
    std::vector<std::string> ids;
    for (const model::Organization* organization : named) ids.push_back(organization->Id);
    return {nullptr, "organization name " + util::Quote(wanted) + " is not unique; give its id: " + quotedList(ids)};
  }
  if (names.empty()) return {nullptr, "no organization " + util::Quote(wanted) + ": the service lists none for this account"};
  return {nullptr, "no organization " + util::Quote(wanted) + "; the organizations are: " + quotedList(names)};
}

}  // namespace

std::optional<int> readNumber(std::istream& reader, int left, int right, std::ostream& out) {
  std::string line;
  while (true) {
    bool complete = readLine(reader, line);
    if (!complete && line.empty()) return std::nullopt;
    auto [number, error] = parseInteger(trim(line, "\n\r |"));
    if (!error) {
      if (number >= left && number <= right) return number;
    } else {
      // Reported as read, but for spaces and carriage returns at the ends.
      out << "error," << *parseInteger(trim(line, "\r ")).second;
    }
    out << "Please type an integer number between [" << left << ", " << right << "]\n";
    out.flush();
    if (!complete) return std::nullopt;
  }
}

util::Error SwitchOrganization(const cli::Runtime& runtime) {
  std::ostream& out = runtime.Out();
  out << "Please select an organization to continue: \n";
  out.flush();

  std::pair<std::vector<model::Organization>, util::Error> listed;
  {
    Spinner spinner(out, runtime.console.outIsTerminal && runtime.colour);
    spinner.Start();
    listed = api::GetOrgList(runtime.Service());
    spinner.Stop();
  }
  auto& [organizations, error] = listed;
  if (error) return error;
  if (organizations.empty()) return "no organization to choose from: the service lists none for this account";

  for (std::size_t i = 0; i < organizations.size(); ++i) {
    out << "[" << i << "] " << organizations[i].Name << "\n";
  }
  out.flush();
  std::optional<int> chosen = readNumber(runtime.In(), 0, static_cast<int>(organizations.size()) - 1, out);
  if (!chosen) return "no organization chosen: input ended";
  storeOrganization(runtime, organizations[static_cast<std::size_t>(*chosen)]);
  return std::nullopt;
}

util::Error ChooseOrganization(const cli::Runtime& runtime, const std::string& wanted) {
  auto [organizations, error] = api::GetOrgList(runtime.Service());
  if (error) return error;
  auto [chosen, unknown] = findOrganization(organizations, wanted);
  if (unknown) return unknown;
  storeOrganization(runtime, *chosen);
  return std::nullopt;
}

util::Error Login(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const api::Service service = runtime.Service();
  util::Error gateError;
  if (!interceptor::IsAuthorized(service).first) gateError = interceptor::Auth(context);
  auto [authorized, info] = interceptor::IsAuthorized(service);
  if (!authorized) {
    // Refused now though accepted a moment ago (or the gate said yes): still a failure.
    if (gateError) return gateError;
    return "permission denied, authorization failed";
  }
  std::ostream& out = runtime.Out();
  out << "Hi " << info.Name << "! You've successfully authenticated.\n";
  out.flush();
  auto org = context.Options().find("org");
  if (org != context.Options().end()) return ChooseOrganization(runtime, org->second);
  return SwitchOrganization(runtime);
}

}  // namespace kestrix::kestrix
