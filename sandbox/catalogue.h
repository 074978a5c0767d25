#pragma once
// The sandbox's catalogue: the steps of every organization, the marketplace
// drawn from them, and the user tokens it issued. Plain data and pure
// operations; the caller locks and persists.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "options.h"
#include "util/failure.h"

namespace kestrix::sandbox {

struct StepVersion {
  std::int32_t version = 0;
  std::string name;
  std::string description;
  std::string image;
  std::string stepYaml;
  std::int64_t gmtCreate = 0;  // ms since 1970
};

struct StepEntry {
  std::int32_t id = 0;
  std::string sign;
  std::string owner;   // name of the organization that published it
  std::string access;  // "private" or "public"
  std::string status;  // "PUBLISHED", "PROCESSING", "APPROVED" or "REJECTED"
  bool added = false;  // copied from the marketplace rather than published here
  std::int64_t gmtCreate = 0;
  std::int64_t gmtModified = 0;
  std::vector<StepVersion> versions;  // ascending by version, never empty
};

// A user token that the account API accepts.
struct IssuedToken {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresAt = 0;  // ms since 1970
};

struct State {
  std::int32_t nextStepId = 1;
  // organization id -> sign -> step
  std::map<std::string, std::map<std::string, StepEntry>> catalogues;
  std::vector<IssuedToken> userTokens;
};

// The organization that owns the example public steps; it is in no user's list.
inline constexpr const char* EXAMPLES_ORG = "org-kestrix-examples";

// The state file's JSON form and its strict decoder (an error names the bad part).
nlohmann::json EncodeState(const State& state);
util::Result<> DecodeState(const nlohmann::json& value, State& state);

// The answer of one catalogue operation: the envelope's fields.
struct Outcome {
  bool successful = true;
  std::string errorCode;
  std::string errorMsg;
  nlohmann::json object;  // null unless the operation has a payload

  static Outcome Ok(nlohmann::json object = nullptr) { return {true, "", "", std::move(object)}; }
  static Outcome Fail(std::string code, std::string message) {
    return {false, std::move(code), std::move(message), nullptr};
  }
};

// What the publish request carries, once read and checked.
struct Published {
  std::string name;
  std::string sign;
  std::string description;
  std::string image;
  std::string stepYaml;  // the text exactly as sent
};

// The catalogue operations of one organization (`org` is its id, `orgName` its
// name). Operations that fail leave `state` unchanged.
Outcome Publish(State& state, const std::string& org, const std::string& orgName, const Published& step,
                std::int64_t now);
Outcome ListSteps(const State& state, const std::string& org);
Outcome ListMarket(const State& state);
Outcome AddFromMarket(State& state, const std::string& org, const std::string& sign, std::int64_t now);
Outcome GetStep(const State& state, const std::string& org, const std::string& sign);
Outcome RemoveStep(State& state, const std::string& org, const std::string& sign);
Outcome MakePublic(State& state, const std::string& org, const std::string& sign, Review review,
                   std::int64_t now);
Outcome ListVersions(const State& state, const std::string& org, const std::string& sign);

// Signs that can be addressed in a URL path unchanged.
bool SignUsable(const std::string& sign);

}  // namespace kestrix::sandbox
