#pragma once
// Reading and checking a step descriptor (reading and decoding in
// descriptor.cpp, the checks in valid.cpp).
#include <array>
#include <string>
#include <string_view>

#include "step/step_desc.h"
#include "util/failure.h"

namespace kestrix::step {

// The item types an item may have, compared exactly.
extern const std::array<std::string_view, 22> VALID_ITEM_TYPE;
// The parameter names the pipeline reserves; no item may use them as its name.
extern const std::array<std::string_view, 14> SYSTEM_PARAM;

// The project folder of a command: its first positional word and "/", or empty.
std::string ProjectFolder(const std::string& firstWord);

// The bytes of folderName + "step.yaml"; fatal with "cannot read <path>: <why>"
// when it cannot be read, is not a regular file or is larger than 64 MiB.
std::string readStep(const std::string& folderName);

// Decodes descriptor text; fatal with "error: " and the reader's text on a
// syntax error or type mismatches.
step::StepDesc getStepDesc(const std::string& step);

// No error when the descriptor passes every check, else the first failure's message.
util::Result<> valid(const step::StepDesc& desc);
util::Result<> checkStepDesc(const step::StepDesc& desc);
util::Result<> checkItemName(const step::Item& item);
util::Result<> checkItemType(const step::Item& item);
util::Result<> checkAddableGroup(const step::Item& item);

}  // namespace kestrix::step
