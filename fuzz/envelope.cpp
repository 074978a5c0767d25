// The service's envelope, the object it hands to its reader, the account
// records and the catalogue's steps. The envelope's members and object must
// equal what the full parse holds; each one reading of an answer (its steps,
// its organizations, its token) must take what the envelope's decoder takes
// and read what the record decoders read from the object's text.
#include "api/envelope.h"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "api/account.h"
#include "api/catalogue.h"
#include "api/envelope_reader.h"
#include "common.h"
#include "model/record_json.h"
#include "support/object_text.h"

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

template <class Object>
bool sameMembers(const kestrix::api::GenericResponse<Object>& read,
                 const kestrix::api::GenericResponse<std::string>& envelope) {
  return read.Successful == envelope.Successful && read.ErrorCode == envelope.ErrorCode &&
         read.ErrorMsg == envelope.ErrorMsg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace api = kestrix::api;
  const std::string body = kestrix::fuzz::Text(data, size);
  (void)api::DecodeSteps(body);
  (void)api::DecodeStep(body);
  // The envelope with its object written back as text, for the decoders of texts.
  auto envelope = api::DecodeGenericResponse(body, kestrix::testing::ObjectText());
  const bool decoded = envelope.has_value();
  const std::string object = decoded ? envelope->Object : std::string();
  const std::vector<kestrix::model::Step> reference =
      decoded ? api::DecodeSteps(object) : std::vector<kestrix::model::Step>{};

  // The one reading of a step list reads what the envelope's and the steps' decoders read.
  auto steps = api::DecodeGenericResponse(body, api::StepReader(2, api::kEveryStepField));
  Require(steps.has_value() == decoded, "the one reading takes what the envelope's decoder takes");
  if (steps) {
    Require(sameMembers(*steps, *envelope), "the one reading reads the envelope's decoder's members");
    Require(steps->Object == reference, "the one reading reads the steps the steps' decoder reads");
  }
  // A view that keeps a few fields still has every other value checked.
  auto few = api::DecodeGenericResponse(body, api::StepReader(2, api::StepFieldsNamed({"sign", "version"})));
  Require(few.has_value() == decoded,
          "the one reading keeping a few fields takes what the envelope's decoder takes");
  if (few) {
    Require(few->Object.size() == reference.size(),
            "the one reading keeping a few fields reads as many steps");
    for (std::size_t k = 0; k < few->Object.size(); ++k) {
      const kestrix::model::Step& step = few->Object[k];
      Require(step.Sign == reference[k].Sign && step.Version == reference[k].Version && step.Name.empty() &&
                  step.StepYaml.empty(),
              "the one reading keeps the wanted fields only");
    }
  }

  // The organization list's one reading reads what the list's decoder reads from the object's text.
  auto organizations = api::DecodeGenericResponse(body, api::OrganizationsReader());
  Require(organizations.has_value() == decoded,
          "the organizations' reading takes what the envelope's decoder takes");
  if (organizations) {
    std::vector<kestrix::model::Organization> list;
    const kestrix::util::Result<> fromText = kestrix::model::DecodeOrganizations(object, list);
    const auto& read = organizations->Object;
    Require(read.has_value() == fromText.has_value(),
            "the organizations' reading fails where the list's decoder does");
    Require(read ? *read == list : read.error() == fromText.error(),
            "the organizations' reading gives the list's decoder's list or failure");
  }

  if (decoded) {
    nlohmann::json whole = nlohmann::json::parse(body, nullptr, false);
    Require(!whole.is_discarded(), "the envelope's decoder takes only well-formed text");
    Require(envelope->Successful == memberOr(whole, "successful", false) &&
                envelope->ErrorCode == memberOr(whole, "errorCode", std::string()) &&
                envelope->ErrorMsg == memberOr(whole, "errorMsg", std::string()),
            "the envelope's decoder reads the members the full parse holds");
    Require(object.empty() == !(whole.is_object() && whole.contains("object")),
            "the envelope's decoder hands over an object exactly when the full parse has one");
    if (!object.empty()) {
      nlohmann::json handed = nlohmann::json::parse(object, nullptr, false);
      Require(!handed.is_discarded(), "the object handed over is JSON");
      Require(handed == whole["object"], "the object handed over is the full parse's value");
    }
  }

  // The token answer's one reading decodes what the record's decoder of texts does.
  const api::TokenAnswer answer = api::DecodeTokenAnswer(body, 400);
  kestrix::model::OAuthToken token;
  const kestrix::util::Result<> fromText = kestrix::model::DecodeToken(body, token);
  Require(answer.decoded.has_value() == fromText.has_value(),
          "the token's reading fails where its decoder does");
  Require(answer.decoded ? answer.token == token : answer.decoded.error() == fromText.error(),
          "the token's reading gives its decoder's token or failure");
  kestrix::api::UserInfo info;
  (void)kestrix::api::decodeUserInfo(body, info);
  return 0;
}
