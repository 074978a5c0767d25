#pragma once
// The keys of step.yaml at each level whose keys are fixed (the descriptor, a
// certificate, an item): the field each key fills, and the title and the
// description an editor shows for it. Reading, the strict check of unknown
// keys and the JSON Schema all work from these tables.
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "step/step_desc.h"

namespace kestrix::step {

// One entry of an item's "rules": rule names mapped to on or off.
using Rule = std::map<std::string, bool>;
// "add_button" and "template": any YAML values by their keys.
using FreeMap = std::map<std::string, nlohmann::json>;

// The member a key fills; its type says how the key's value is read.
template <class Record>
using FieldMember = std::variant<std::string Record::*, std::vector<Certificate> Record::*,
                                 std::vector<Item> Record::*, std::vector<Rule> Record::*, FreeMap Record::*>;

template <class Record>
struct DescriptorField {
  std::string_view key;
  FieldMember<Record> member;
  std::string_view title;
  std::string_view description;
};

extern const std::array<DescriptorField<StepDesc>, 6> kStepDescFields;
extern const std::array<DescriptorField<Certificate>, 3> kCertificateFields;
extern const std::array<DescriptorField<Item>, 7> kItemFields;

// The field of `key` (compared exactly), or null.
template <class Record, std::size_t N>
const DescriptorField<Record>* FindField(const std::array<DescriptorField<Record>, N>& fields,
                                         std::string_view key) {
  for (const DescriptorField<Record>& field : fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

}  // namespace kestrix::step
