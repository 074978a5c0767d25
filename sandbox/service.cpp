#include "service.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "api/endpoints.h"
#include "config/config_file.h"
#include "model/record_json.h"
#include "seed.h"
#include "step/descriptor.h"
#include "util/files.h"

namespace kestrix::sandbox {
namespace {

// `when` as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t when) {
  // gmtime_r fills a local struct, so server threads that format dates at the same moment do not
  // share the static buffer of gmtime. The text is 29 characters plus the terminator, which fits
  // the 40 bytes.
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* USER_ID = "10001";
constexpr const char* USER_LOGIN = "sandbox";
// Application tokens are held in memory on the steady clock, so they end with the process and are
// not moved by changes to the system time. User tokens carry wall-clock expiry times in the state
// instead.
constexpr auto APP_TOKEN_LIFETIME = std::chrono::hours(2);
constexpr std::size_t MAX_LIVE_SECRETS = 10000;  // app tokens or codes kept at once
// Serves as both the default and the upper limit for the lifetime a client may ask for in
// exchangeToken.
constexpr std::int32_t DEFAULT_TOKEN_SECONDS = 86400;
// 1 << 20 is 1048576 bytes, or 1 MiB. The 413 message derives its figure from this constant with
// MAX_BODY >> 20, so keep it a whole number of MiB.
constexpr std::size_t MAX_BODY = 1 << 20;
constexpr std::size_t MAX_USER_TOKENS = 1000;  // the oldest are dropped past this

// Wall-clock milliseconds, used for times stored in the state: unlike steady-clock values they
// still mean the same after a restart.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Texts from requests can hold bytes that are not valid UTF-8. The replace handler writes a
// substitute character for them, where the default handler would throw and turn the answer into an
// error.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Codes that are not in the table give 400, so INVALID_STEP and BAD_REQUEST need no entry. A new
// error code that should answer with another status must be added here.
int statusFor(const std::string& code) {
  static const std::map<std::string, int> table{
      {"UNAUTHORIZED", 401},     {"APP_UNAUTHORIZED", 401},  {"TENANT_REQUIRED", 400},
      {"TENANT_NOT_FOUND", 403}, {"STEP_NOT_FOUND", 404},    {"CREDENTIAL_NOT_FOUND", 404},
      {"NOT_FOUND", 404},        {"STEP_EXISTS", 409},       {"ALREADY_PUBLIC", 409},
      {"UNDER_REVIEW", 409},     {"PAYLOAD_TOO_LARGE", 413}, {"STATE_NOT_SAVED", 500},
      {"INTERNAL_ERROR", 500}};
  auto it = table.find(code);
  return it == table.end() ? 400 : it->second;
}

constexpr const char* JSON_TYPE = "application/json;charset=UTF-8";

// Every open-API answer is this envelope.
std::string envelopeBody(const Outcome& outcome) {
  return dump(json{{"successful", outcome.successful},
                   {"errorCode", outcome.errorCode},
                   {"errorMsg", outcome.errorMsg},
                   {"object", outcome.object}});
}

// Overwrites the status with the one that belongs to the error code. A caller that wants to keep a
// different status has to set it again afterwards, as the error handler in Install does.
void envelope(httplib::Response& res, const Outcome& outcome) {
  res.status = outcome.successful ? 200 : statusFor(outcome.errorCode);
  res.set_content(envelopeBody(outcome), JSON_TYPE);
}

// The account API answers plain JSON objects.
void plain(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dump(body), JSON_TYPE);
}

// Works character by character on the input, so the ampersands it writes are not escaped again:
// a<b becomes a&lt;b. Quotes are covered too, because authorizePage puts the result inside
// attribute values.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Leaves letters, digits and - _ . ~ as they are and writes other bytes as a percent sign and two
// hex digits. The byte is unsigned so that c >> 4 stays within 0 to 15 for bytes above 0x7f; for
// example '/' is 0x2F and becomes %2F.
std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Only loopback http addresses may receive a code: the sandbox must never send
// a browser, or a code, anywhere else.
bool loopbackRedirect(const std::string& uri) {
  const std::string scheme = "http://";
  if (uri.rfind(scheme, 0) != 0) return false;
  for (unsigned char c : uri)
    if (c <= 0x20 || c == 0x7f) return false;
  auto end = uri.find_first_of("/?#", scheme.size());
  std::string authority =
      uri.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  std::string port;
  // The IPv6 form contains colons itself, so it is matched before the search for a colon that
  // separates the port. Whatever follows the bracket is treated as the port and must pass the same
  // check: "[::1]x" fails because "x" does not begin with a colon.
  if (authority.rfind("[::1]", 0) == 0) {
    host = "[::1]";
    port = authority.substr(5);
  } else if (auto colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (!port.empty()) {
    // The port still includes its colon, so a size of 6 allows five digits. The numeric value is
    // not compared with 65535.
    if (port[0] != ':' || port.size() > 6) return false;
    for (std::size_t i = 1; i < port.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(port[i]))) return false;
  }
  // The host must equal one of these names exactly; a prefix test would also let
  // localhost.example.com through.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The part of a request that the account API and the authorize page check
// before anything is issued; an empty text when the request is acceptable.
std::string authorizeProblem(const httplib::Request& req) {
  // A missing parameter reads as empty text, so a request without app_id or redirect_uri is
  // refused by the same comparisons as one with wrong values.
  if (req.get_param_value("app_id") != api::BuiltInEndpoints().AppId)
    return "Unknown application: the app_id is not this tool's.";
  if (!loopbackRedirect(req.get_param_value("redirect_uri")))
    return "The redirect_uri must be an http address on 127.0.0.1, localhost or [::1].";
  return {};
}

// The title is escaped here, but the body is inserted as markup. Callers must escape each piece of
// outside text they put into the body.
void htmlPage(httplib::Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                      "</title></head>\n<body>\n<h1>" + htmlEscape(title) + "</h1>\n" + body +
                      "</body></html>\n",
                  "text/html; charset=utf-8");
}

util::Result<> readJsonFile(const std::string& path, json& value) {
  auto text = util::ReadWholeFile(path);
  if (!text) return util::Failed(text.error().text);
  try {
    value = json::parse(*text);
  } catch (const json::exception& e) {
    return util::Failed(path + ": " + e.what());
  }
  return {};
}

// Ends the start of the sandbox by throwing an ExitRequest with status 1. Being noreturn, it lets
// the readers below use a value right after its check without a further branch.
[[noreturn]] void startFailure(const std::string& message) {
  throw util::ExitRequest{1, util::Shown::LogLine, "kestrix-sandbox: " + message};
}

std::vector<model::Organization> defaultOrgs() {
  model::Organization a;
  a.Id = "org-sandbox-1";
  a.CreatorId = USER_ID;
  a.Name = "Sandbox Team";
  a.Description = "The first organization of the local sandbox";
  a.DesiredMemberCount = "10";
  a.IsDeleted = "0";
  a.Source = "sandbox";
  // The second organization starts as a copy, so the fields not set again below, such as the
  // creator and the source, are the same in both.
  model::Organization b = a;
  b.Id = "org-sandbox-2";
  b.Name = "Demo Company";
  b.Description = "The second organization of the local sandbox";
  return {a, b};
}

std::vector<Credential> readCredentials(const std::string& path) {
  json value;
  if (auto result = readJsonFile(path, value); !result)
    startFailure("cannot read the credentials file " + result.error());
  if (!value.is_array()) startFailure("credentials file " + path + ": the top level is not a JSON array");
  std::vector<Credential> list;
  for (const auto& item : value) {
    auto text = [&](const char* key, bool required) {
      auto it = item.find(key);
      if (it == item.end() && !required) return std::string();
      if (it == item.end() || !it->is_string())
        startFailure("credentials file " + path + ": an entry's \"" + key + "\" is missing or not text");
      return it->get<std::string>();
    };
    if (!item.is_object()) startFailure("credentials file " + path + ": an entry is not an object");
    Credential c{text("org", false), text("scope", true), text("type", true), text("key", true), {}};
    auto values = item.find("values");
    if (values == item.end() || !values->is_object())
      startFailure("credentials file " + path + ": an entry's \"values\" is missing or not an object");
    for (const auto& [name, v] : values->items())
      if (!v.is_string()) startFailure("credentials file " + path + ": the value " + name + " is not text");
    c.values = *values;
    list.push_back(std::move(c));
  }
  return list;
}

// Stops the start on the first bad entry. An empty id could not be chosen, since caller() refuses
// an empty X-Tenant-Id, and a repeated id would leave the second organization unreachable, since
// caller() takes the first match.
std::vector<model::Organization> readOrgs(const std::string& path) {
  auto text = util::ReadWholeFile(path);
  if (!text) startFailure("cannot read the organizations file " + text.error().text);
  std::vector<model::Organization> list;
  if (auto result = model::DecodeOrganizations(*text, list); !result)
    startFailure("organizations file " + path + ": " + result.error());
  // An empty list stands for a user who belongs to no organization.
  std::set<std::string> ids;
  for (const auto& org : list) {
    if (org.Id.empty() || org.Name.empty())
      startFailure("organizations file " + path + ": every organization needs an \"id\" and a \"name\"");
    if (org.Id == EXAMPLES_ORG)
      startFailure("organizations file " + path + ": the id " + org.Id + " is reserved");
    if (!ids.insert(org.Id).second)
      startFailure("organizations file " + path + ": the id " + org.Id + " is used twice");
  }
  return list;
}

}  // namespace

// The order matters: the organizations come first because the seed takes the front one as home, a
// state file is decoded after seeding, and generated steps are added last so that they reach a
// seeded and a loaded state alike. The handlers read orgs_, orgsJson_, credentials_ and
// fixedUserTokens_ without the mutex, which relies on these not changing after construction.
Service::Service(Options options) : options_(std::move(options)) {
  orgs_ = options_.orgsFile.empty() ? defaultOrgs() : readOrgs(options_.orgsFile);
  orgsJson_ = json::array();
  for (const auto& org : orgs_) orgsJson_.push_back(json::parse(model::EncodeOrganization(org)));
  if (!options_.credentialsFile.empty()) credentials_ = readCredentials(options_.credentialsFile);
  fixedUserTokens_.insert(options_.userTokens.begin(), options_.userTokens.end());

  state_ = options_.seed ? SeededState(nowMs(), orgs_.empty() ? nullptr : &orgs_.front()) : State{};
  const bool loaded = loadState();
  AddGeneratedSteps(state_, orgs_, options_.loadSteps);
  // A new state file, or one that gained generated steps, is written now, so
  // that a path that cannot be written is reported at start rather than at
  // the first change.
  if (!options_.stateFile.empty() && (!loaded || options_.loadSteps > 0))
    if (auto result = save(state_); !result) startFailure("cannot write the state file: " + result.error());
}

bool Service::loadState() {
  if (options_.stateFile.empty()) return false;
  auto text = util::ReadWholeFile(options_.stateFile);
  if (!text) {
    if (text.error().errnum != ENOENT) startFailure("cannot read the state file " + text.error().text);
    return false;
  }
  json value;
  try {
    value = json::parse(*text);
  } catch (const json::exception& e) {
    startFailure("the state file " + options_.stateFile + " is not JSON (" + e.what() +
                 "); it was left as it is");
  }
  if (auto result = DecodeState(value, state_); !result)
    startFailure("the state file " + options_.stateFile + " does not hold a sandbox state (" +
                 result.error() + "); it was left as it is");
  return true;
}

// Takes the state as an argument so that change() can write a candidate before it becomes current.
// Without a state file it succeeds at once and the state lives in memory only. The mode 0600
// limits the file to its owner, as the state includes user tokens.
util::Result<> Service::save(const State& state) {
  if (options_.stateFile.empty()) return {};
  return util::ReplaceFile(options_.stateFile,
                           EncodeState(state).dump(1, ' ', false, json::error_handler_t::replace) + "\n",
                           0600, false);
}

// Runs the operation on a copy and makes the copy current only after it was saved, so a refused
// operation or a failed write leaves both memory and cached lists as they were. The mutex is held
// throughout, file write included, so changes reach the file in the order they are made. The
// operation must therefore not lock mutex_ itself, for instance through userTokenValid.
Outcome Service::change(const std::function<Outcome(State&, std::int64_t)>& operation) {
  std::lock_guard lock(mutex_);
  State next = state_;
  Outcome outcome = operation(next, nowMs());
  if (!outcome.successful) return outcome;
  if (auto result = save(next); !result) {
    std::cerr << "kestrix-sandbox: cannot save the state: " << result.error() << std::endl;
    return Outcome::Fail("STATE_NOT_SAVED", "The sandbox could not save its state: " + result.error());
  }
  state_ = std::move(next);
  // The cached bodies were built from the previous state. They are dropped for all organizations,
  // whichever one the change concerned.
  listBodies_.clear();
  return outcome;
}

// Gives 64 lowercase hex digits: 8 words, 4 bytes from each, 2 digits per byte. The bytes are
// taken from the low end of the word, which is shifted right by 8 after each one.
std::string Service::randomHex() {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    auto word = random_();
    for (int j = 0; j < 4; ++j) {
      out += hex[(word >> 4) & 15];
      out += hex[word & 15];
      word >>= 8;
    }
  }
  return out;
}

// Drops expired entries and, past the limit, the ones closest to expiry, so
// that a client that asks for secrets in a loop cannot grow the sandbox.
static void prune(std::map<std::string, std::chrono::steady_clock::time_point>& secrets) {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(secrets, [&](const auto& entry) { return entry.second <= now; });
  while (secrets.size() >= MAX_LIVE_SECRETS) {
    auto oldest = std::min_element(secrets.begin(), secrets.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    secrets.erase(oldest);
  }
}

// The scheme must be written exactly "Bearer " with one space. The expiry is compared as well as
// the presence, because expired tokens stay in the map until the next prune.
bool Service::appTokenValid(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) != 0) return false;
  std::lock_guard lock(mutex_);
  auto it = appTokens_.find(header.substr(prefix.size()));
  return it != appTokens_.end() && it->second > Clock::now();
}

// Tokens given in the options have no expiry and are checked first, without the mutex. Issued
// tokens are compared with the wall clock in milliseconds. This method locks mutex_ itself, so it
// must be called before a handler takes the lock.
bool Service::userTokenValid(const std::string& token) {
  if (token.empty()) return false;
  if (fixedUserTokens_.count(token)) return true;
  std::lock_guard lock(mutex_);
  auto now = nowMs();
  for (const auto& issued : state_.userTokens)
    if (issued.accessToken == token) return issued.expiresAt > now;
  return false;
}

// Checks the token, then the presence of a tenant, then that the tenant is known, giving 401, 400
// or 403 for the first that fails. A null result means that the answer is already written and the
// handler must just return. The pointer refers into orgs_ and stays valid as long as that vector
// is not changed.
const model::Organization* Service::caller(const httplib::Request& req, httplib::Response& res) {
  const std::string token = req.get_header_value("Accesstoken");
  if (token.empty()) {
    envelope(res,
             Outcome::Fail("UNAUTHORIZED", "Access token is missing: please sign in with kestrix login"));
    return nullptr;
  }
  if (!userTokenValid(token)) {
    envelope(res,
             Outcome::Fail("UNAUTHORIZED",
                           "Access token is invalid or expired: please sign in again with kestrix login"));
    return nullptr;
  }
  const std::string tenant = req.get_header_value("X-Tenant-Id");
  if (tenant.empty()) {
    envelope(res,
             Outcome::Fail("TENANT_REQUIRED",
                           "No organization chosen (X-Tenant-Id is empty): choose one with kestrix login"));
    return nullptr;
  }
  for (const auto& org : orgs_)
    if (org.Id == tenant) return &org;
  // Keeps a very long header value from being echoed in full. The cut at 64 bytes may split a
  // multi-byte character, which dump() then replaces.
  std::string shown = tenant.size() > 64 ? tenant.substr(0, 64) + "..." : tenant;
  envelope(res, Outcome::Fail("TENANT_NOT_FOUND",
                              "Unknown organization " + shown + ": choose one with kestrix login"));
  return nullptr;
}

void Service::appToken(const httplib::Request&, httplib::Response& res) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    // Pruning and inserting happen under one lock, so that parallel requests cannot push the map
    // past its limit.
    prune(appTokens_);
    token = "app-" + randomHex();
    appTokens_[token] = Clock::now() + APP_TOKEN_LIFETIME;
  }
  envelope(res, Outcome::Ok(token));
}

// Does not use caller(), because the client asks for this list in order to choose an organization
// and may have no X-Tenant-Id yet. It wants both tokens: the application's in Authorization and
// the user's in Accesstoken.
void Service::orgs(const httplib::Request& req, httplib::Response& res) {
  if (!appTokenValid(req)) {
    envelope(res, Outcome::Fail("APP_UNAUTHORIZED", "Application token is missing or invalid"));
    return;
  }
  const std::string token = req.get_header_value("Accesstoken");
  if (!userTokenValid(token)) {
    envelope(res, Outcome::Fail("UNAUTHORIZED",
                                token.empty() ? "Access token is missing: please sign in with kestrix login"
                                              : "Access token is invalid or expired: please sign in again "
                                                "with kestrix login"));
    return;
  }
  envelope(res, Outcome::Ok(orgsJson_));
}

void Service::listSteps(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  std::lock_guard lock(mutex_);
  // Encoding a big catalogue takes far longer than sending it, so each list
  // is kept encoded until the next change.
  auto [cached, fresh] = listBodies_.try_emplace(org->Id);
  if (fresh) cached->second = envelopeBody(ListSteps(state_, org->Id));
  res.status = 200;
  res.set_content(cached->second, JSON_TYPE);
}

void Service::publish(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  util::Result<step::StepDesc> read = step::getStepDesc(req.body);
  if (!read) {
    envelope(res, Outcome::Fail("INVALID_STEP", read.error()));
    return;
  }
  const step::StepDesc& desc = *read;
  if (auto problem = step::valid(desc); !problem) {
    envelope(res, Outcome::Fail("INVALID_STEP", problem.error()));
    return;
  }
  Published step{desc.Name, desc.Sign, desc.Description, desc.Image, req.body};
  envelope(res,
           change([&](State& s, std::int64_t now) { return Publish(s, org->Id, org->Name, step, now); }));
}

void Service::market(const httplib::Request& req, httplib::Response& res) {
  // The market list does not depend on the organization, but the request must still name a known
  // one to be answered.
  if (!caller(req, res)) return;
  std::lock_guard lock(mutex_);
  envelope(res, ListMarket(state_));
}

void Service::addFromMarket(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  envelope(res, change([&](State& s, std::int64_t now) { return AddFromMarket(s, org->Id, req.body, now); }));
}

void Service::credential(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  const std::string scope = req.get_param_value("scope");
  const std::string type = req.get_param_value("type");
  const std::string key = req.get_param_value("key");
  // The first matching entry wins, so order in the credentials file matters: an entry without an
  // organization hides a later, more specific one with the same scope, type and key.
  for (const auto& c : credentials_) {
    if ((c.org.empty() || c.org == org->Id) && c.scope == scope && c.type == type && c.key == key) {
      envelope(res, Outcome::Ok(c.values));
      return;
    }
  }
  envelope(res, Outcome::Fail("CREDENTIAL_NOT_FOUND",
                              "No credential " + key + " of type " + type + " in scope " + scope));
}

void Service::versions(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  std::lock_guard lock(mutex_);
  envelope(res, ListVersions(state_, org->Id, req.matches[1]));
}

void Service::getStep(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  std::lock_guard lock(mutex_);
  envelope(res, GetStep(state_, org->Id, req.matches[1]));
}

void Service::removeStep(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  const std::string sign = req.matches[1];
  envelope(res, change([&](State& s, std::int64_t) { return RemoveStep(s, org->Id, sign); }));
}

void Service::makePublic(const httplib::Request& req, httplib::Response& res) {
  const model::Organization* org = caller(req, res);
  if (!org) return;
  const std::string action = req.get_param_value("action");
  // The action is checked before change() is entered, so an unknown one costs no copy of the state
  // and no file write.
  if (action != "process") {
    envelope(res,
             Outcome::Fail("BAD_REQUEST", "Unknown action \"" + action + "\": only process is supported"));
    return;
  }
  const std::string sign = req.matches[1];
  envelope(res, change([&](State& s, std::int64_t now) {
             return MakePublic(s, org->Id, sign, options_.review, now);
           }));
}

void Service::exchangeToken(const httplib::Request& req, httplib::Response& res) {
  if (!appTokenValid(req)) {
    plain(res, 401,
          {{"error", "invalid_client"}, {"error_description", "application token is missing or invalid"}});
    return;
  }
  // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
  // object, so the check below covers it together with arrays and plain values.
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    plain(res, 400, {{"error", "invalid_request"}, {"error_description", "the body is not a JSON object"}});
    return;
  }
  if (body.value("grant_type", json()) != "authorization_code") {
    plain(res, 400,
          {{"error", "unsupported_grant_type"},
           {"error_description", "grant_type must be authorization_code"}});
    return;
  }
  // A whole number from 1 to 86400 is used as given; anything else falls back to the default
  // without an error. So 3600 gives an hour, while 0, 100000 and "3600" as text each give 86400
  // seconds.
  std::int32_t expiresIn = DEFAULT_TOKEN_SECONDS;
  if (auto it = body.find("expires_in"); it != body.end() && it->is_number_integer()) {
    auto wanted = it->get<std::int64_t>();
    if (wanted > 0 && wanted <= DEFAULT_TOKEN_SECONDS) expiresIn = static_cast<std::int32_t>(wanted);
  }
  const json code = body.value("code", json());
  {
    std::lock_guard lock(mutex_);
    auto it = code.is_string() ? codes_.find(code.get<std::string>()) : codes_.end();
    // The lookup, the expiry check and the removal share one lock, so two requests with the same
    // code cannot both succeed. The result is noted before the erase because the iterator is
    // invalid after it. An expired code is removed as well.
    bool fresh = it != codes_.end() && it->second > Clock::now();
    if (it != codes_.end()) codes_.erase(it);  // a code is exchanged at most once
    if (!fresh) {
      plain(res, 400,
            {{"error", "invalid_grant"}, {"error_description", "the code is unknown, used or expired"}});
      return;
    }
  }
  // The code is already used up at this point, so a client that gets this answer without a token
  // needs a new sign-in.
  if (options_.exchangeWithoutToken) {
    plain(res, 200, json::object());
    return;
  }
  IssuedToken issued{"usr-" + randomHex(), "ref-" + randomHex(), nowMs() + std::int64_t{expiresIn} * 1000};
  // Goes through change() so that the token is saved before the client sees it and still works
  // after a restart. The lock from the code check has to be released by then, as change() takes
  // the same mutex. If saving fails, the token is not kept and the code stays spent.
  Outcome saved = change([&](State& s, std::int64_t now) {
    std::erase_if(s.userTokens, [&](const IssuedToken& t) { return t.expiresAt <= now; });
    if (s.userTokens.size() >= MAX_USER_TOKENS)
      s.userTokens.erase(s.userTokens.begin(), s.userTokens.end() - (MAX_USER_TOKENS - 1));
    s.userTokens.push_back(issued);
    return Outcome::Ok();
  });
  if (!saved.successful) {
    plain(res, 500, {{"error", "server_error"}, {"error_description", saved.errorMsg}});
    return;
  }
  plain(res, 200,
        {{"access_token", issued.accessToken},
         {"expires_in", expiresIn},
         {"refresh_token", issued.refreshToken},
         {"token_type", "bearer"},
         {"user_id", USER_ID}});
}

void Service::userInfo(const httplib::Request& req, httplib::Response& res) {
  if (!appTokenValid(req)) {
    plain(res, 401,
          {{"result", nullptr},
           {"error", "invalid_client"},
           {"error_description", "application token is missing or invalid"}});
    return;
  }
  json body = json::parse(req.body, nullptr, false);
  json token = body.is_object() ? body.value("access_token", json()) : json();
  bool accepted = token.is_string() && userTokenValid(token.get<std::string>());
  // A negative limit means no limit and 0 refuses each request. With a limit of 2 the first two
  // valid requests are answered and later ones get the same 401 as an unknown token. Test and
  // increment share the lock so that parallel requests cannot exceed the limit; refused requests
  // are not counted.
  if (accepted && options_.userInfoLimit >= 0) {
    std::lock_guard lock(mutex_);
    accepted = userInfoAnswered_ < options_.userInfoLimit;
    if (accepted) ++userInfoAnswered_;
  }
  if (!accepted) {
    plain(res, 401,
          {{"result", nullptr},
           {"error", "invalid_token"},
           {"error_description", "the access token is unknown or expired"}});
    return;
  }
  plain(res, 200,
        {{"result", {{"_user_id", USER_ID}, {"name", options_.userName}, {"username", USER_LOGIN}}}});
}

void Service::authorizePage(const httplib::Request& req, httplib::Response& res) {
  // A refused request gets a page and no redirect, since the redirect_uri may be the very thing
  // that is wrong.
  if (auto problem = authorizeProblem(req); !problem.empty()) {
    htmlPage(res, 400, "Sign-in refused", "<p>" + htmlEscape(problem) + "</p>\n");
    return;
  }
  if (options_.autoApprove) {
    authorizeGrant(req, res);
    return;
  }
  // The form carries the parameters of this GET over to the POST, where authorizeGrant reads them
  // again. A parameter that was absent is left out, so that the grant does not add an empty state.
  std::string hidden;
  for (const char* name : {"redirect_uri", "app_id", "state"})
    if (req.has_param(name))
      hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
                htmlEscape(req.get_param_value(name)) + "\">\n";
  htmlPage(res, 200, "Kestrix sandbox sign-in",
           "<p>The Kestrix command-line tool asks to act as <b>" + htmlEscape(options_.userName) +
               "</b> in the local sandbox.</p>\n<form method=\"post\" action=\"/oauth/authorize\">\n" +
               hidden + "<button type=\"submit\" id=\"authorize\">Authorize</button>\n</form>\n");
}

void Service::authorizeGrant(const httplib::Request& req, httplib::Response& res) {
  // Checked again although the page did so already: the POST is a request of its own, and its form
  // fields can differ from what the page was given.
  if (auto problem = authorizeProblem(req); !problem.empty()) {
    htmlPage(res, 400, "Sign-in refused", "<p>" + htmlEscape(problem) + "</p>\n");
    return;
  }
  std::string code;
  {
    std::lock_guard lock(mutex_);
    prune(codes_);
    code = randomHex();
    codes_[code] = Clock::now() + std::chrono::seconds(options_.codeLifetime);
  }
  std::string target = req.get_param_value("redirect_uri");
  target += target.find('?') == std::string::npos ? '?' : '&';
  target += "code=" + code;
  if (req.has_param("state")) target += "&state=" + urlEncode(req.get_param_value("state"));
  // 303 makes the browser follow with a GET after the form's POST, without sending the form again.
  // With automatic approval the request was already a GET, so 302 is enough.
  res.set_redirect(target, req.method == "POST" ? 303 : 302);
}

void Service::templateFile(const std::string& folder, const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1];
  // Set first so that each early return below is a 404. The body stays empty, and the error
  // handler in Install supplies the text.
  res.status = 404;
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return;
  std::error_code ec;
  const fs::path root = fs::canonical(fs::path(options_.templates) / folder, ec);
  if (ec) return;
  // Both paths are canonical, so comparing the parent with root is a comparison of real locations.
  // A link to a file elsewhere or in a subfolder has another parent and is refused, and a name
  // that does not exist sets ec.
  const fs::path file = fs::canonical(root / name, ec);
  // Links are followed, but what they reach must still lie inside the folder.
  if (ec || file.parent_path() != root || !fs::is_regular_file(file, ec)) return;
  auto content = util::ReadWholeFile(file.string());
  if (!content) return;
  res.status = 200;
  res.set_content(*content, "application/octet-stream");
}

void Service::Install(httplib::Server& server) {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  // Wraps a member function so that it fits the server's handler type. The wrapper keeps the this
  // pointer, so the Service must outlive the server's use of these routes.
  auto bind = [this](void (Service::*handler)(Req, Res)) {
    return [this, handler](Req req, Res res) { (this->*handler)(req, res); };
  };
  server.set_payload_max_length(MAX_BODY);
  // Each run of the tool is a new process: idle connections need not be kept
  // long, and a short wait lets a stop finish quickly.
  server.set_keep_alive_timeout(1);
  // Headers and body go out as separate writes; with Nagle on, the body waits
  // for the client's delayed acknowledgement of the headers (about 40 ms).
  server.set_tcp_nodelay(true);

  // Every answer carries the server's clock, as HTTP asks of a server that has one.
  server.set_post_routing_handler([](Req, Res res) { res.set_header("Date", httpDate(std::time(nullptr))); });

  // Routes are tried in the order they are registered and the first match wins. The fixed paths
  // under /openapi/step/ therefore come before the (.*) patterns, and the /version route before
  // the plain POST pattern: otherwise a POST to /openapi/step/abc/version would reach makePublic
  // with the sign "abc/version".
  server.Get("/openapi/app-token", bind(&Service::appToken));
  server.Get("/openapi/orgs", bind(&Service::orgs));
  server.Post("/openapi/step", bind(&Service::listSteps));
  server.Put("/openapi/step", bind(&Service::publish));
  server.Post("/openapi/step/public/list", bind(&Service::market));
  server.Put("/openapi/step/public/add", bind(&Service::addFromMarket));
  server.Get("/openapi/step/credential/get", bind(&Service::credential));
  server.Post("/openapi/step/(.*)/version", bind(&Service::versions));
  server.Get("/openapi/step/(.*)", bind(&Service::getStep));
  server.Delete("/openapi/step/(.*)", bind(&Service::removeStep));
  server.Post("/openapi/step/(.*)", bind(&Service::makePublic));

  server.Post("/qms/user/v1/oauth/token", bind(&Service::exchangeToken));
  server.Post("/qms/user/v1/oauth/users/info", bind(&Service::userInfo));

  server.Get("/oauth/authorize", bind(&Service::authorizePage));
  server.Post("/oauth/authorize", bind(&Service::authorizeGrant));

  server.Get("/template/([^/]+)", [this](Req req, Res res) { templateFile("template", req, res); });
  server.Get("/\\.step/([^/]+)", [this](Req req, Res res) { templateFile(".step", req, res); });

  // Open-API requests that match no route still get an envelope.
  auto unknown = [](Req req, Res res) {
    envelope(res, Outcome::Fail("NOT_FOUND", "No such request: " + req.method + " " + req.path));
  };
  // These must stay after the specific routes, since they match each path under /openapi/ for
  // their method.
  server.Get("/openapi/.*", unknown);
  server.Post("/openapi/.*", unknown);
  server.Put("/openapi/.*", unknown);
  server.Delete("/openapi/.*", unknown);
  server.Patch("/openapi/.*", unknown);

  server.set_error_handler(httplib::Server::HandlerWithResponse([](Req req, Res res) {
    // Leaves alone answers that a handler has already filled, such as envelopes with an error
    // code, and redirects, which have a Location but no body of their own.
    if (!res.body.empty() || res.has_header("Location")) return httplib::Server::HandlerResponse::Unhandled;
    if (req.path.rfind("/openapi/", 0) == 0) {
      // The status is kept aside because envelope() replaces it with the one for its error code. A
      // refusal with 414, for example, would become 400 through BAD_REQUEST; it is set back to 414
      // below.
      const int status = res.status;
      if (status == 413)
        envelope(res,
                 Outcome::Fail("PAYLOAD_TOO_LARGE", "The request body is larger than the sandbox accepts (" +
                                                        std::to_string(MAX_BODY >> 20) + " MiB)"));
      else
        envelope(res, Outcome::Fail(status == 404 ? "NOT_FOUND" : "BAD_REQUEST",
                                    "The request was refused with HTTP status " + std::to_string(status)));
      res.status = status;
    } else {
      res.set_content(
          res.status == 404 ? "404 Not Found\n" : "HTTP error " + std::to_string(res.status) + "\n",
          "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](Req req, Res res, std::exception_ptr) {
    if (req.path.rfind("/openapi/", 0) == 0) {
      // INTERNAL_ERROR maps to 500 in statusFor, so both branches answer with the same status.
      envelope(res, Outcome::Fail("INTERNAL_ERROR", "The sandbox failed on this request"));
    } else {
      res.status = 500;
      res.set_content("500 Internal Server Error\n", "text/plain; charset=utf-8");
    }
  });
  if (!options_.quiet) {
    // Path and status only: queries, headers and bodies can carry tokens and codes.
    server.set_logger([](Req req, const httplib::Response& res) {
      // Control characters become question marks so that a line break in a decoded path cannot
      // start a second log line, and the cut at 200 bytes bounds the length of each entry.
      std::string path = req.path.substr(0, 200);
      for (char& c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      std::cerr << "kestrix-sandbox: " << req.method << ' ' << path << ' ' << res.status << '\n';
    });
  }
}

}  // namespace kestrix::sandbox
