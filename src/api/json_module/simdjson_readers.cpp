// The module behind api/fast_json.h: the service's answers read with simdjson.
#include <simdjson.h>

#include <optional>

#include "api/fast_json.h"
#include "api/http.h"
#include "api/step_fields.h"

namespace kestrix::api {
namespace {

// Bodies arrive with this much spare capacity, so the parser reads them in place.
static_assert(kJsonReadingRoom >= simdjson::SIMDJSON_PADDING);

// The envelope's members, each as last given: of repeated keys the last counts.
struct EnvelopeMembers {
  std::optional<simdjson::dom::element> successful, errorCode, errorMsg, object;
};

EnvelopeMembers envelopeMembers(simdjson::dom::object top) {
  EnvelopeMembers members;
  for (simdjson::dom::key_value_pair member : top) {
    if (member.key == "successful") members.successful = member.value;
    if (member.key == "errorCode") members.errorCode = member.value;
    if (member.key == "errorMsg") members.errorMsg = member.value;
    if (member.key == "object") members.object = member.value;
  }
  return members;
}

// A member into `field`: absent or null leaves it as it is; false for another kind.
template <typename Field>
bool takeMember(const std::optional<simdjson::dom::element>& member, Field& field) {
  if (!member || member->is_null()) return true;
  return member->get(field) == simdjson::SUCCESS;
}

// The envelope's members of a parsed answer into `fields`, and its object
// into `object` when it has one; false for members of another kind.
bool envelopeOf(simdjson::dom::element root, EnvelopeFields& fields, std::optional<simdjson::dom::element>& object) {
  if (root.is_null()) return true;
  simdjson::dom::object top;
  if (root.get(top) != simdjson::SUCCESS) return false;
  EnvelopeMembers members = envelopeMembers(top);
  std::string_view errorCode, errorMsg;
  if (!takeMember(members.successful, fields.Successful) || !takeMember(members.errorCode, errorCode) ||
      !takeMember(members.errorMsg, errorMsg)) {
    return false;
  }
  fields.ErrorCode = errorCode;
  fields.ErrorMsg = errorMsg;
  fields.HasObject = members.object.has_value();
  object = members.object;
  return true;
}

bool readEnvelope(const std::string& body, EnvelopeFields* fields) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(body).get(root) != simdjson::SUCCESS) return false;
  EnvelopeFields read;
  std::optional<simdjson::dom::element> object;
  if (!envelopeOf(root, read, object)) return false;
  *fields = std::move(read);
  return true;
}

// The wanted members of one step object, in document order.
void fillStep(simdjson::dom::object object, const StepFields& wanted, model::Step& step) {
  for (simdjson::dom::key_value_pair member : object) {
    std::optional<std::size_t> field = WantedStepField(member.key, wanted);
    if (!field) continue;
    simdjson::dom::element value = member.value;
    if (std::string_view text; value.get(text) == simdjson::SUCCESS) {
      if (std::string* target = StepTextField(step, *field)) *target = text;
    } else if (std::int64_t number; value.get(number) == simdjson::SUCCESS) {
      SetStepWholeNumber(step, *field, number);
    }
  }
}

// Steps from a parsed payload: one object at depth 1, else an array of them,
// where an element that is no object is an empty step.
std::vector<model::Step> stepsOf(simdjson::dom::element root, int stepDepth, const StepFields& wanted) {
  std::vector<model::Step> steps;
  if (stepDepth == 1) {
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS) return {};
    fillStep(object, wanted, steps.emplace_back());
    return steps;
  }
  simdjson::dom::array list;
  if (root.get(list) != simdjson::SUCCESS) return {};
  steps.reserve(list.size());
  for (simdjson::dom::element element : list) {
    model::Step& step = steps.emplace_back();
    if (simdjson::dom::object object; element.get(object) == simdjson::SUCCESS) fillStep(object, wanted, step);
  }
  return steps;
}

bool readSteps(std::string* payload, int stepDepth, StepFields wanted, std::vector<model::Step>* steps) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(*payload).get(root) != simdjson::SUCCESS) return false;
  // The parsed document holds its own copy of every text.
  std::string().swap(*payload);
  *steps = stepsOf(root, stepDepth, wanted);
  return true;
}

bool readEnvelopeSteps(std::string* body, int stepDepth, StepFields wanted, EnvelopeFields* fields,
                       std::vector<model::Step>* steps) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(*body).get(root) != simdjson::SUCCESS) return false;
  EnvelopeFields read;
  std::optional<simdjson::dom::element> object;
  if (!envelopeOf(root, read, object)) return false;
  std::string().swap(*body);
  if (read.Successful && object) *steps = stepsOf(*object, stepDepth, wanted);
  *fields = std::move(read);
  return true;
}

constexpr FastJson kReaders{readEnvelope, readSteps, readEnvelopeSteps};

}  // namespace
}  // namespace kestrix::api

extern "C" __attribute__((visibility("default"))) const kestrix::api::FastJson* kestrix_fast_json() {
  return &kestrix::api::kReaders;
}
