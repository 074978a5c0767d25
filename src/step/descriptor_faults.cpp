// Where in step.yaml a failure is: the place of a failed check, and the keys
// the descriptor does not know.
#include <algorithm>
#include <string_view>
#include <tuple>

#include "step/descriptor.h"
#include "step/descriptor_fields.h"
#include "util/text.h"

namespace kestrix::step {
namespace {

using util::YamlKind;
using util::YamlNode;
using util::YamlProblem;

// The keys of a table, for suggestions.
template <class Record, std::size_t N>
std::array<std::string_view, N> KeysOf(const std::array<DescriptorField<Record>, N>& fields) {
  std::array<std::string_view, N> keys;
  std::transform(fields.begin(), fields.end(), keys.begin(), [](const auto& field) { return field.key; });
  return keys;
}

const auto kStepDescKeys = KeysOf(kStepDescFields);
const auto kCertificateKeys = KeysOf(kCertificateFields);
const auto kItemKeys = KeysOf(kItemFields);

bool IsKey(const YamlNode& key, std::string_view text) {
  return key.kind == YamlKind::Scalar && key.AsText() == text;
}

// The entry of `key` in a mapping, as a position, or none.
std::optional<std::size_t> EntryOf(const YamlNode* mapping, std::string_view key) {
  if (!mapping || mapping->kind != YamlKind::Mapping) return std::nullopt;
  for (std::size_t i = 0; i < mapping->Size(); ++i) {
    if (IsKey(mapping->Key(i), key)) return i;
  }
  return std::nullopt;
}

// The mapping (or other node) that holds the record the fault is about.
const YamlNode* RecordNode(const YamlNode* root, const CheckFault& fault) {
  if (!fault.item) return root;
  std::optional<std::size_t> items = EntryOf(root, "items");
  if (!items) return root;
  const YamlNode& list = root->Value(*items);
  if (list.kind != YamlKind::Sequence || *fault.item >= list.Size()) return &list;
  return &list.Item(*fault.item);
}

std::string Suggesting(std::string words, std::string_view suggestion) {
  if (!suggestion.empty()) words += "; did you mean \"" + std::string(suggestion) + "\"?";
  return words;
}

// A key of `mapping` that is not in `known` but near `wanted`: what the
// writer probably meant as `wanted`.
const YamlNode* Misspelling(const YamlNode& mapping, std::string_view wanted,
                            std::span<const std::string_view> known) {
  for (std::size_t i = 0; i < mapping.Size(); ++i) {
    const YamlNode& key = mapping.Key(i);
    if (key.kind != YamlKind::Scalar) continue;
    const std::string_view text = key.AsText();
    if (std::find(known.begin(), known.end(), text) != known.end()) continue;
    if (util::NearestWord(text, known) == wanted) return &key;
  }
  return nullptr;
}

YamlProblem At(const YamlNode& node, std::string words) {
  return YamlProblem{node.line, node.column, std::move(words)};
}

// A missing key: placed at a key that looks like a misspelling of it, else
// at the mapping that lacks it.
YamlProblem Missing(const YamlNode& record, const CheckFault& fault) {
  const std::string missing = "\"" + std::string(fault.key) + "\" is missing";
  std::span<const std::string_view> known = fault.item ? std::span<const std::string_view>(kItemKeys)
                                                       : std::span<const std::string_view>(kStepDescKeys);
  if (record.kind == YamlKind::Mapping) {
    if (const YamlNode* key = Misspelling(record, fault.key, known)) {
      return At(*key,
                Suggesting(missing + "; the key " + util::Quote(key->AsText()) + " is not known", fault.key));
    }
  }
  return At(record, missing);
}

// The key of an unknown entry as the message shows it.
std::string ShownKey(const YamlNode& key) {
  return key.kind == YamlKind::Scalar ? util::Quote(key.AsText()) : util::DescribeYamlNode(key);
}

void AddUnknown(const YamlNode& mapping, std::span<const std::string_view> known, std::string_view level,
                std::vector<YamlProblem>& unknown) {
  if (mapping.kind != YamlKind::Mapping) return;
  for (std::size_t i = 0; i < mapping.Size(); ++i) {
    const YamlNode& key = mapping.Key(i);
    const std::string_view text = key.kind == YamlKind::Scalar ? key.AsText() : std::string_view();
    if (key.kind == YamlKind::Scalar && std::find(known.begin(), known.end(), text) != known.end()) continue;
    std::string words = "unknown key " + ShownKey(key) + " " + std::string(level);
    unknown.push_back(At(key, Suggesting(std::move(words), util::NearestWord(text, known))));
  }
}

void AddUnknownInList(const YamlNode* root, std::string_view key, std::span<const std::string_view> known,
                      std::string_view level, std::vector<YamlProblem>& unknown) {
  std::optional<std::size_t> entry = EntryOf(root, key);
  if (!entry) return;
  const YamlNode& list = root->Value(*entry);
  if (list.kind != YamlKind::Sequence) return;
  for (std::size_t i = 0; i < list.Size(); ++i) AddUnknown(list.Item(i), known, level, unknown);
}

}  // namespace

util::YamlProblem LocateFault(const YamlNode* root, const CheckFault& fault) {
  const std::string words = Suggesting(fault.words, fault.suggestion);
  const YamlNode* record = RecordNode(root, fault);
  if (!record) return YamlProblem{1, 1, "\"" + std::string(fault.key) + "\" is missing"};
  std::optional<std::size_t> entry = EntryOf(record, fault.key);
  if (!entry) return Missing(*record, fault);
  const YamlNode& value = record->Value(*entry);
  // A value left out ("name:") has no place of its own: its key has.
  const bool leftOut = value.kind == YamlKind::Scalar && value.IsNull() && value.Text().empty();
  return At(leftOut ? record->Key(*entry) : value, words);
}

std::vector<util::YamlProblem> UnknownKeys(const YamlNode* root) {
  std::vector<YamlProblem> unknown;
  if (!root) return unknown;
  AddUnknown(*root, kStepDescKeys, "at the top level", unknown);
  AddUnknownInList(root, "certificates", kCertificateKeys, "in a certificate", unknown);
  AddUnknownInList(root, "items", kItemKeys, "in an item", unknown);
  // Items that share one mapping through an alias share its keys too.
  auto place = [](const YamlProblem& problem) {
    return std::tie(problem.line, problem.column, problem.what);
  };
  std::sort(unknown.begin(), unknown.end(),
            [&](const auto& a, const auto& b) { return place(a) < place(b); });
  unknown.erase(std::unique(unknown.begin(), unknown.end(),
                            [&](const auto& a, const auto& b) { return place(a) == place(b); }),
                unknown.end());
  return unknown;
}

util::Result<StepDesc, DescriptorFailure> CheckDescriptor(const std::string& text, bool strict) {
  auto decoded = DecodeDescriptor(text);
  if (!decoded) return tl::unexpected(std::move(decoded.error()));
  const YamlNode* root = decoded->document.Root();
  DescriptorFailure failure;
  if (strict) failure.located = UnknownKeys(root);
  if (std::optional<CheckFault> fault = FirstFault(decoded->desc)) {
    failure.located.push_back(LocateFault(root, *fault));
    failure.message = fault->message;
    return tl::unexpected(std::move(failure));
  }
  if (!failure.located.empty()) {
    failure.message = "unknown keys in step.yaml: " + std::to_string(failure.located.size());
    return tl::unexpected(std::move(failure));
  }
  return std::move(decoded->desc);
}

}  // namespace kestrix::step
