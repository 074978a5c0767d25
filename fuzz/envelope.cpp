// The service's envelope, its raw "object" span and the account records.
// The span, parsed on its own, must equal the value the full parse holds.
#include <nlohmann/json.hpp>

#include "api/account.h"
#include "api/ec.h"
#include "common.h"
#include "util/config.h"

using kestrix::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = kestrix::fuzz::Text(data, size);
  kestrix::api::GenericResponse envelope;
  if (!kestrix::api::DecodeGenericResponse(body, envelope) && !envelope.Object.empty()) {
    nlohmann::json whole = nlohmann::json::parse(body);
    nlohmann::json span = nlohmann::json::parse(envelope.Object, nullptr, false);
    Require(!span.is_discarded(), "the object span parses on its own");
    Require(span == whole["object"], "the object span holds the full parse's value");
    std::vector<kestrix::model::Organization> organizations;
    (void)kestrix::util::DecodeOrganizations(envelope.Object, organizations);
  }
  kestrix::api::UserInfo info;
  (void)kestrix::api::decodeUserInfo(body, info);
  kestrix::model::OAuthToken token;
  (void)kestrix::util::DecodeToken(body, token);
  return 0;
}
