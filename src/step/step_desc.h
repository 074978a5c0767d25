#pragma once
// The records of a step descriptor, step.yaml.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrix::step {

// One credential the step needs; passed to the service to fetch its values.
struct Certificate {
  std::string Scope;        // "scope"
  std::string Type;         // "type"
  std::string Certificate;  // "certificate"
};

// One input item that a pipeline user fills in.
struct Item {
  std::string Label;                                 // "label"
  std::string Name;                                  // "name"
  std::string Type;                                  // "type"
  std::string Value;                                 // "value"
  std::vector<std::map<std::string, bool>> Rules;    // "rules"
  std::map<std::string, nlohmann::json> Add_Button;  // "add_button": any YAML values
  std::map<std::string, nlohmann::json> Template;    // "template": any YAML values
};

struct StepDesc {
  std::string Name;                       // "name"
  std::string Sign;                       // "sign"
  std::string Description;                // "description"
  std::string Image;                      // "image"
  std::vector<Certificate> Certificates;  // "certificates"
  std::vector<Item> Items;                // "items"
};

}  // namespace kestrix::step
