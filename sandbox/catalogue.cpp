/*
 * Holds the catalogue of steps for a set of organizations and answers requests about it, working
 * on a State that the caller passes in along with the time. The marketplace is not stored: it is
 * worked out on each request from entries whose access is "public" and that are not copies added
 * from elsewhere. Every entry needs at least one version, in ascending order, because the last one
 * is taken as current; Publish and DecodeState both keep this rule. Requests answer with an
 * Outcome, either a code and message or JSON records, while EncodeState and DecodeState carry the
 * whole state to JSON and back.
 */
#include "catalogue.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace kestrix::sandbox {
namespace {

using nlohmann::json;

Outcome notFound(const std::string& sign) {
  return Outcome::Fail("STEP_NOT_FOUND", "Step " + sign + " not found");
}

Outcome signRequired() { return Outcome::Fail("BAD_REQUEST", "Step sign is required"); }

// The owned public step of that sign, from any organization.
const StepEntry* findPublic(const State& state, const std::string& sign) {
  for (const auto& [org, steps] : state.catalogues) {
    auto it = steps.find(sign);
    // Added copies keep the "public" access of their source, so the flag has to be tested too;
    // otherwise a copy could be taken for the owner's step.
    if (it != steps.end() && !it->second.added && it->second.access == "public") return &it->second;
  }
  return nullptr;
}

// The organization's own entry, or else the marketplace's.
const StepEntry* findVisible(const State& state, const std::string& org, const std::string& sign) {
  if (auto c = state.catalogues.find(org); c != state.catalogues.end())
    if (auto it = c->second.find(sign); it != c->second.end()) return &it->second;
  return findPublic(state, sign);
}

// The two times are parameters because callers differ: current() passes the entry's times,
// ListVersions passes the version's own.
json record(const StepEntry& e, const StepVersion& v, std::int64_t created, std::int64_t modified) {
  return json{
      {"id", e.id},       {"sign", e.sign},       {"name", v.name},          {"description", v.description},
      {"image", v.image}, {"gmtCreate", created}, {"gmtModified", modified}, {"stepYaml", v.stepYaml},
      {"owner", e.owner}, {"access", e.access},   {"status", e.status},      {"version", v.version}};
}

// back() needs a non-empty version list, which Publish and DecodeState ensure for every entry they
// store.
json current(const StepEntry& e) { return record(e, e.versions.back(), e.gmtCreate, e.gmtModified); }

json emptyRecord() { return record(StepEntry{}, StepVersion{}, 0, 0); }

// Strict readers for the state file: a missing or mistyped member is an error.
template <typename T>
bool take(const json& object, const char* key, T& out, std::string& error, const std::string& where) {
  auto it = object.find(key);
  bool fits = false;
  if (it != object.end()) {
    if constexpr (std::is_same_v<T, std::string>)
      fits = it->is_string();
    else if constexpr (std::is_same_v<T, bool>)
      fits = it->is_boolean();
    else
      fits = it->is_number_integer();
  }
  // The kind must match exactly, with no conversion: 1.0 or "1" is refused where an integer is
  // wanted. On failure `out` keeps its old value and `error` names the place and the key.
  if (!fits) {
    error = where + ": \"" + key + "\" is missing or of the wrong kind";
    return false;
  }
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    out = it->template get<T>();
  } else {
    // Read at 64 bits first so that the range can be checked before narrowing. For the 32-bit
    // "format", 2147483648 is one above the maximum and is reported as out of range, not wrapped
    // to a negative number.
    auto wide = it->template get<std::int64_t>();
    if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) {
      error = where + ": \"" + key + "\" is out of range";
      return false;
    }
    out = static_cast<T>(wide);
  }
  return true;
}

}  // namespace

bool SignUsable(const std::string& sign) {
  // all_of is true for an empty string, so that case needs its own test. "." and ".." consist of
  // allowed characters but are special names in a path.
  if (sign.empty() || sign == "." || sign == "..") return false;
  // Explicit ranges keep the answer independent of the locale, and bytes above 127 fail.
  // "my-step_1.2" passes; "a/b" and "a b" do not.
  return std::all_of(sign.begin(), sign.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

json EncodeState(const State& state) {
  json catalogues = json::object();
  for (const auto& [org, steps] : state.catalogues) {
    // Created as an array so that an organization without steps is written as [] and not null,
    // which DecodeState would refuse.
    json list = json::array();
    for (const auto& [sign, e] : steps) {
      json versions = json::array();
      for (const auto& v : e.versions)
        versions.push_back({{"version", v.version},
                            {"name", v.name},
                            {"description", v.description},
                            {"image", v.image},
                            {"stepYaml", v.stepYaml},
                            {"gmtCreate", v.gmtCreate}});
      list.push_back({{"id", e.id},
                      {"sign", e.sign},
                      {"owner", e.owner},
                      {"access", e.access},
                      {"status", e.status},
                      {"added", e.added},
                      {"gmtCreate", e.gmtCreate},
                      {"gmtModified", e.gmtModified},
                      {"versions", versions}});
    }
    catalogues[org] = list;
  }
  json tokens = json::array();
  for (const auto& t : state.userTokens)
    tokens.push_back(
        {{"accessToken", t.accessToken}, {"refreshToken", t.refreshToken}, {"expiresAt", t.expiresAt}});
  return {
      {"format", 1}, {"nextStepId", state.nextStepId}, {"catalogues", catalogues}, {"userTokens", tokens}};
}

util::Result<> DecodeState(const json& value, State& state) {
  std::string error;
  // Everything is decoded into `out` and moved to `state` only at the end, so a failure at any
  // point leaves the caller's state as it was.
  State out;
  std::int32_t format = 0;
  if (!value.is_object()) return util::Failed("the top level is not a JSON object");
  if (!take(value, "format", format, error, "state")) return util::Failed(error);
  if (format != 1) return util::Failed("unknown state format " + std::to_string(format));
  if (!take(value, "nextStepId", out.nextStepId, error, "state")) return util::Failed(error);
  auto catalogues = value.find("catalogues");
  if (catalogues == value.end() || !catalogues->is_object())
    return util::Failed("state: \"catalogues\" is not an object");
  for (const auto& [org, list] : catalogues->items()) {
    if (!list.is_array()) return util::Failed("catalogue " + org + " is not an array");
    // Indexing creates the organization even when its list is empty, so it survives a round trip
    // through EncodeState.
    auto& steps = out.catalogues[org];
    for (const auto& item : list) {
      std::string where = "a step of " + org;
      if (!item.is_object()) return util::Failed(where + " is not an object");
      StepEntry e;
      if (!take(item, "id", e.id, error, where) || !take(item, "sign", e.sign, error, where) ||
          !take(item, "owner", e.owner, error, where) || !take(item, "access", e.access, error, where) ||
          !take(item, "status", e.status, error, where) || !take(item, "added", e.added, error, where) ||
          !take(item, "gmtCreate", e.gmtCreate, error, where) ||
          !take(item, "gmtModified", e.gmtModified, error, where))
        return util::Failed(error);
      where = "step " + e.sign + " of " + org;
      auto versions = item.find("versions");
      if (versions == item.end() || !versions->is_array() || versions->empty())
        return util::Failed(where + " has no versions");
      for (const auto& v : *versions) {
        StepVersion sv;
        if (!v.is_object()) return util::Failed(where + ": a version is not an object");
        if (!take(v, "version", sv.version, error, where) || !take(v, "name", sv.name, error, where) ||
            !take(v, "description", sv.description, error, where) ||
            !take(v, "image", sv.image, error, where) || !take(v, "stepYaml", sv.stepYaml, error, where) ||
            !take(v, "gmtCreate", sv.gmtCreate, error, where))
          return util::Failed(error);
        // Strictly ascending, gaps allowed: 1, 3 is accepted, while 1, 1 and 2, 1 are refused.
        // Publish counts on from the last number, so the last must be the highest.
        if (!e.versions.empty() && sv.version <= e.versions.back().version)
          return util::Failed(where + ": versions are not in ascending order");
        e.versions.push_back(std::move(sv));
      }
      // emplace does not overwrite, so a repeated sign within one organization is an error; the
      // same sign under two organizations is accepted.
      if (!steps.emplace(e.sign, e).second) return util::Failed(where + " is listed twice");
    }
  }
  auto tokens = value.find("userTokens");
  if (tokens == value.end() || !tokens->is_array())
    return util::Failed("state: \"userTokens\" is not an array");
  for (const auto& t : *tokens) {
    IssuedToken it;
    if (!t.is_object()) return util::Failed("a user token is not an object");
    if (!take(t, "accessToken", it.accessToken, error, "a user token") ||
        !take(t, "refreshToken", it.refreshToken, error, "a user token") ||
        !take(t, "expiresAt", it.expiresAt, error, "a user token"))
      return util::Failed(error);
    out.userTokens.push_back(std::move(it));
  }
  state = std::move(out);
  return {};
}

Outcome Publish(State& state, const std::string& org, const std::string& orgName, const Published& step,
                std::int64_t now) {
  if (!SignUsable(step.sign))
    return Outcome::Fail("INVALID_STEP",
                         "Invalid step sign " + step.sign + ": use ASCII letters, digits, '.', '_' and '-'");
  // Version 1 holds for a new step; for an existing one the number is replaced below.
  StepVersion version{1, step.name, step.description, step.image, step.stepYaml, now};
  auto& steps = state.catalogues[org];
  auto it = steps.find(step.sign);
  if (it == steps.end()) {
    // The marketplace addresses steps by sign alone, so a public sign is taken
    // for every organization.
    if (const StepEntry* taken = findPublic(state, step.sign))
      return Outcome::Fail("STEP_EXISTS", "Step " + step.sign + " is a public step of " + taken->owner +
                                              "; publish your step under another sign");
    StepEntry e;
    // The id is drawn only after the checks have passed, so a refused publication uses none up.
    e.id = state.nextStepId++;
    e.sign = step.sign;
    e.owner = orgName;
    e.access = "private";
    e.status = "PUBLISHED";
    e.gmtCreate = now;
    e.gmtModified = now;
    e.versions.push_back(std::move(version));
    steps.emplace(step.sign, std::move(e));
    return Outcome::Ok();
  }
  StepEntry& e = it->second;
  if (e.added)
    return Outcome::Fail("STEP_EXISTS", "Step " + step.sign +
                                            " was added from the marketplace; publish your own step "
                                            "under another sign");
  // With versions 1 and 2 stored, the new one becomes 3. Older versions stay in the list for
  // ListVersions.
  version.version = e.versions.back().version + 1;
  e.versions.push_back(std::move(version));
  e.gmtModified = now;
  // A new version clears a rejection. Other statuses and the access stay, so a new version of a
  // public step shows in the marketplace at once.
  if (e.status == "REJECTED") e.status = "PUBLISHED";
  return Outcome::Ok();
}

Outcome ListSteps(const State& state, const std::string& org) {
  json list = json::array();
  if (auto c = state.catalogues.find(org); c != state.catalogues.end())
    for (const auto& [sign, e] : c->second) list.push_back(current(e));
  return Outcome::Ok(list);
}

Outcome ListMarket(const State& state) {
  // Sorts by sign across organizations. Should two public steps share a sign, emplace keeps the
  // first, the same one findPublic returns, as both walk the catalogues in the same order.
  std::map<std::string, const StepEntry*> bySign;
  for (const auto& [org, steps] : state.catalogues)
    for (const auto& [sign, e] : steps)
      if (!e.added && e.access == "public") bySign.emplace(sign, &e);
  json list = json::array();
  for (const auto& [sign, e] : bySign) list.push_back(current(*e));
  return Outcome::Ok(list);
}

Outcome AddFromMarket(State& state, const std::string& org, const std::string& sign, std::int64_t now) {
  if (sign.empty()) return signRequired();
  // Looked up before the organization's catalogue is indexed, so an unknown sign does not create
  // an empty catalogue.
  const StepEntry* source = findPublic(state, sign);
  if (!source) return Outcome::Fail("STEP_NOT_FOUND", "Step " + sign + " is not in the marketplace");
  auto& steps = state.catalogues[org];
  if (steps.count(sign))
    return Outcome::Fail("STEP_EXISTS", "Step " + sign + " is already in this organization");
  // Copies the whole version history as it stands; versions the owner publishes later do not reach
  // the copy. Owner, status and creation time stay those of the source, while id and modification
  // time are its own.
  StepEntry copy = *source;
  copy.id = state.nextStepId++;
  // This flag keeps the copy out of the marketplace and makes Publish and MakePublic refuse it.
  copy.added = true;
  copy.gmtModified = now;
  steps.emplace(sign, std::move(copy));
  return Outcome::Ok();
}

Outcome GetStep(const State& state, const std::string& org, const std::string& sign) {
  const StepEntry* e = findVisible(state, org, sign);
  // An unknown sign is not a failure here: the answer is a success with a blank record, so callers
  // have to look at the record itself.
  return Outcome::Ok(e ? current(*e) : emptyRecord());
}

Outcome RemoveStep(State& state, const std::string& org, const std::string& sign) {
  if (sign.empty()) return signRequired();
  auto c = state.catalogues.find(org);
  // erase returns the number of entries removed, 0 for an unknown sign. Removing an owned public
  // step also takes it off the marketplace, but copies in other organizations are separate entries
  // and remain.
  if (c == state.catalogues.end() || !c->second.erase(sign)) return notFound(sign);
  return Outcome::Ok();
}

Outcome MakePublic(State& state, const std::string& org, const std::string& sign, Review review,
                   std::int64_t now) {
  if (sign.empty()) return signRequired();
  auto c = state.catalogues.find(org);
  if (c == state.catalogues.end() || !c->second.count(sign)) return notFound(sign);
  StepEntry& e = c->second.at(sign);
  if (e.added || e.access == "public")
    return Outcome::Fail("ALREADY_PUBLIC", "Step " + sign + " is already public");
  if (e.status == "PROCESSING")
    return Outcome::Fail("UNDER_REVIEW", "Step " + sign + " is already waiting for review");
  // The organization's own entry is known not to be public by now, so a match belongs to another
  // organization. Two may hold the same sign privately; the first approved gets it.
  if (findPublic(state, sign))
    return Outcome::Fail("STEP_EXISTS", "A public step with sign " + sign + " already exists");
  // Only approval changes the access. A rejected step can be submitted again straight away,
  // whereas a held one meets the UNDER_REVIEW refusal above.
  switch (review) {
    case Review::Approve:
      e.access = "public";
      e.status = "APPROVED";
      break;
    case Review::Reject:
      e.status = "REJECTED";
      break;
    case Review::Hold:
      e.status = "PROCESSING";
      break;
  }
  e.gmtModified = now;
  return Outcome::Ok();
}

Outcome ListVersions(const State& state, const std::string& org, const std::string& sign) {
  // Stays an empty array for an unknown sign, which is answered as a success.
  json list = json::array();
  if (const StepEntry* e = findVisible(state, org, sign))
    for (const auto& v : e->versions) list.push_back(record(*e, v, v.gmtCreate, v.gmtCreate));
  return Outcome::Ok(list);
}

}  // namespace kestrix::sandbox
