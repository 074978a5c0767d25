// The service's envelope, its raw "object" span, the account records and the
// catalogue's steps. The envelope's members and span, parsed on its own, must
// equal what the full parse holds; the one reading of an answer for its steps
// must take what the envelope's decoder takes and read what the steps'
// decoders read from its object.
#include <nlohmann/json.hpp>
#include <type_traits>

#include "api/account.h"
#include "api/catalogue.h"
#include "api/envelope.h"
#include "common.h"
#include "config/config_file.h"
#include "model/record_json.h"

using kestrix::fuzz::Require;

namespace {

// The member `key` of `whole` when it holds a value of kind `T`, else `absent`.
template <typename T>
T memberOr(const nlohmann::json& whole, const char* key, T absent) {
  if (!whole.is_object()) return absent;
  auto found = whole.find(key);
  if (found == whole.end()) return absent;
  if constexpr (std::is_same_v<T, bool>) {
    return found->is_boolean() ? found->get<bool>() : absent;
  } else {
    return found->is_string() ? found->get<std::string>() : absent;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = kestrix::fuzz::Text(data, size);
  (void)kestrix::api::DecodeSteps(body);
  (void)kestrix::api::DecodeStep(body);
  kestrix::api::GenericResponse envelope;
  const bool decoded = kestrix::api::DecodeGenericResponse(body, envelope).has_value();
  const std::vector<kestrix::model::Step> reference =
      decoded && envelope.Successful ? kestrix::api::DecodeSteps(envelope.Object) : std::vector<kestrix::model::Step>{};

  // One reading of the whole answer reads what the envelope's and the steps' decoders read.
  kestrix::api::GenericResponse members;
  std::vector<kestrix::model::Step> steps;
  const bool read =
      kestrix::api::DecodeEnvelopeSteps(body, 2, kestrix::api::kEveryStepField, members, steps).has_value();
  Require(read == decoded, "the one reading takes what the envelope's decoder takes");
  if (read) {
    Require(members.Successful == envelope.Successful && members.ErrorCode == envelope.ErrorCode &&
                members.ErrorMsg == envelope.ErrorMsg && members.Object.empty(),
            "the one reading reads the envelope's decoder's members");
    Require(steps == reference, "the one reading reads the steps the steps' decoder reads");
  }
  // A view that keeps a few fields still has every other value checked.
  steps.clear();
  if (kestrix::api::DecodeEnvelopeSteps(body, 2, kestrix::api::StepFieldsNamed({"sign", "version"}), members, steps)) {
    Require(decoded, "the one reading keeping a few fields takes only what the envelope's decoder takes");
    Require(steps.size() == reference.size(), "the one reading keeping a few fields reads as many steps");
    for (std::size_t k = 0; k < steps.size(); ++k) {
      Require(steps[k].Sign == reference[k].Sign && steps[k].Version == reference[k].Version &&
                  steps[k].Name.empty() && steps[k].StepYaml.empty(),
              "the one reading keeps the wanted fields only");
    }
  }

  if (decoded) {
    nlohmann::json whole = nlohmann::json::parse(body, nullptr, false);
    Require(!whole.is_discarded(), "the envelope's decoder takes only well-formed text");
    Require(envelope.Successful == memberOr(whole, "successful", false) &&
                envelope.ErrorCode == memberOr(whole, "errorCode", std::string()) &&
                envelope.ErrorMsg == memberOr(whole, "errorMsg", std::string()),
            "the envelope's decoder reads the members the full parse holds");
    Require(envelope.Object.empty() == !(whole.is_object() && whole.contains("object")),
            "the envelope's decoder finds the object exactly when the full parse has one");
  }
  if (decoded && !envelope.Object.empty()) {
    nlohmann::json whole = nlohmann::json::parse(body);
    nlohmann::json span = nlohmann::json::parse(envelope.Object, nullptr, false);
    Require(!span.is_discarded(), "the object span parses on its own");
    Require(span == whole["object"], "the object span holds the full parse's value");
    std::vector<kestrix::model::Organization> organizations;
    (void)kestrix::model::DecodeOrganizations(envelope.Object, organizations);
  }
  kestrix::api::UserInfo info;
  (void)kestrix::api::decodeUserInfo(body, info);
  kestrix::model::OAuthToken token;
  (void)kestrix::model::DecodeToken(body, token);
  return 0;
}
