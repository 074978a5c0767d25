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
  const bool decoded = !kestrix::api::DecodeGenericResponse(body, envelope);

  // One parse of the whole answer reads what the envelope's and the steps' decoders read.
  std::string answer = body;
  kestrix::api::EnvelopeFields fields;
  std::vector<kestrix::model::Step> steps;
  if (kestrix::api::OpenFastJson()->envelopeSteps(&answer, 2, kestrix::api::kEveryStepField, &fields, &steps)) {
    Require(decoded, "the one-parse reader takes only what the envelope's decoder takes");
    Require(fields.Successful == envelope.Successful && fields.ErrorCode == envelope.ErrorCode &&
                fields.ErrorMsg == envelope.ErrorMsg && fields.HasObject == !envelope.Object.empty(),
            "the one-parse reader reads the envelope's decoder's members");
    const std::vector<kestrix::model::Step> expected =
        envelope.Successful ? kestrix::api::DecodeSteps(envelope.Object) : std::vector<kestrix::model::Step>{};
    Require(steps == expected, "the one-parse reader reads the steps the object's decoder reads");
  }

  if (decoded && !envelope.Object.empty()) {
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
