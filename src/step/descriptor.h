#pragma once
// Reading and checking a step descriptor: reading and decoding in
// descriptor.cpp, the checks in descriptor_checks.cpp, placing a failure in
// the file in descriptor_faults.cpp.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "step/step_desc.h"
#include "util/failure.h"
#include "util/yaml.h"

namespace kestrix::step {

// The item types an item may have, compared exactly.
extern const std::array<std::string_view, 22> VALID_ITEM_TYPE;
// The parameter names the pipeline reserves; no item may use them as its name.
extern const std::array<std::string_view, 14> SYSTEM_PARAM;

// The project folder of a command: its first positional word and "/", or empty.
std::string ProjectFolder(const std::string& firstWord);

// The descriptor's path as the commands form it: the folder, then "step.yaml".
std::string DescriptorPath(const std::string& folderName);

// The bytes of folderName + "step.yaml"; the failure is "cannot read <path>:
// <why>" when it cannot be read, is not a regular file or is larger than
// 64 MiB, and names the encoding when the text is UTF-16 or UTF-32.
util::Result<std::string> readStep(const std::string& folderName);

// Decodes descriptor text; the failure is "error: " and the reader's text on a
// syntax error or type mismatches.
util::Result<step::StepDesc> getStepDesc(const std::string& step);

// No error when the descriptor passes every check, else the first failure's message.
util::Result<> valid(const step::StepDesc& desc);
util::Result<> checkStepDesc(const step::StepDesc& desc);
util::Result<> checkItemName(const step::Item& item);
util::Result<> checkItemType(const step::Item& item);
util::Result<> checkAddableGroup(const step::Item& item);

// A failed check: its message, the field it is about and what is wrong in
// plain words, with the known value the wrong one is near, if any.
struct CheckFault {
  std::string message;              // "Invalid item type inptu"
  std::optional<std::size_t> item;  // the item's place in Items, none for the descriptor's own fields
  std::string_view key;             // "type"
  std::string words;                // "item type \"inptu\" is not one of the 22 item types"
  std::string_view suggestion;      // "input"
};

// The first failed check, in the order valid() tests them.
std::optional<CheckFault> FirstFault(const step::StepDesc& desc);

// Why descriptor text does not pass: the text of the fatal line, and the
// faults behind it that have a place in the file, each as the logger shows
// it before the fatal line ("item type \"inptu\" is not one of ...").
struct DescriptorFailure {
  std::string message;
  std::vector<util::YamlProblem> located;
};

// Reads descriptor text and runs every check, as `step valid`, `step run` and
// `step publish` do. With `strict`, keys the descriptor does not know (at the
// top level, in certificates and in items) are refused too: each is located,
// and when the checks pass the failure is "unknown keys in step.yaml: N".
util::Result<step::StepDesc, DescriptorFailure> CheckDescriptor(const std::string& text, bool strict);

// The descriptor's records with the document they were read from, whose
// nodes know where each value is written.
struct DecodedDescriptor {
  step::StepDesc desc;
  util::YamlDocument document;
};

// Reads descriptor text into its records; the failure of a syntax error or of
// type mismatches, with each place.
util::Result<DecodedDescriptor, DescriptorFailure> DecodeDescriptor(const std::string& text);

// Where in the file the check `fault` points: the offending value, else its
// key, else the mapping that lacks the key; with the plain words and "did you
// mean" the suggestion.
util::YamlProblem LocateFault(const util::YamlNode* root, const CheckFault& fault);

// The keys of the document that the descriptor does not know, in the order
// of the file, each with its place and a suggestion when one is near.
std::vector<util::YamlProblem> UnknownKeys(const util::YamlNode* root);

}  // namespace kestrix::step
