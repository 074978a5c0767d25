#pragma once
// A JSON Schema (draft-07) of step.yaml, for the YAML language servers of
// editors: the keys of each level with their titles and descriptions from
// step/descriptor_fields.h, and the rules the checks apply to them.
#include <nlohmann/json.hpp>

namespace kestrix::step {

// The schema, its members in the order of the descriptor's tables. It refuses
// what `step valid --strict` refuses wherever a schema can tell: the keys of
// the descriptor, its certificates and its items are fixed; the required texts
// are not empty; item names, types and add_button/template follow the checks.
nlohmann::ordered_json DescriptorSchema();

}  // namespace kestrix::step
