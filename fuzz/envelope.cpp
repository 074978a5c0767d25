// The service's envelope, its raw "object" span, the account records and the
// catalogue's steps. The span, parsed on its own, must equal the value the full
// parse holds; the fast parser in front of the decoders must never take a text
// the reference reader refuses.
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "api/account.h"
#include "api/catalogue.h"
#include "api/ec.h"
#include "api/fast_json.h"
#include "common.h"
#include "util/config.h"

using kestrix::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = kestrix::fuzz::Text(data, size);
  Require(kestrix::api::OpenFastJson() != nullptr, "the fast readers' module opens beside the program");
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(body).get(root) == simdjson::SUCCESS) {
    Require(nlohmann::json::accept(body), "the fast parser takes only what the reference reader takes");
  }
  (void)kestrix::api::DecodeSteps(body);
  (void)kestrix::api::DecodeStep(body);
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
