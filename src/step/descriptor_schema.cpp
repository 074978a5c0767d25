#include "step/descriptor_schema.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "step/descriptor.h"
#include "step/descriptor_fields.h"

namespace kestrix::step {

namespace {

using Json = nlohmann::ordered_json;

Json Types(std::initializer_list<const char*> names) {
  Json types = Json::array();
  for (const char* name : names) types.push_back(name);
  return types;
}

template <std::size_t N>
Json Texts(const std::array<std::string_view, N>& table) {
  Json texts = Json::array();
  for (std::string_view text : table) texts.push_back(std::string(text));
  return texts;
}

// The reader takes any scalar as text, as written; null is the empty text.
// (minLength and minimum only ever constrain strings and numbers.)
Json AnyScalar() { return {{"type", Types({"string", "number", "boolean", "null"})}}; }

// A scalar whose text is not empty: neither null nor "".
Json NonEmptyScalar() { return {{"type", Types({"string", "number", "boolean"})}, {"minLength", 1}}; }

// The image is one word of docker's command line: it may not start with "-"
// nor hold white space or control characters (C0, DEL, C1). A number's text
// starts with "-" exactly when it is negative.
Json ImageScalar() {
  Json image = NonEmptyScalar();
  image["minimum"] = 0;
  image["not"] = {{"type", "string"}, {"pattern", R"(^-|[\u0000-\u0020\u007f-\u009f])"}};
  return image;
}

// ASCII letters, "_" and "-" only, and no reserved name. Said as "no other
// character" rather than with "$", which some engines also match before a
// final line break. YAML 1.1 booleans (yes, off...) are letters too.
Json ItemName() {
  Json text = {{"type", "string"}, {"minLength", 1}};
  text["not"] = {{"anyOf", Json::array({{{"pattern", "[^a-zA-Z_-]"}}, {{"enum", Texts(SYSTEM_PARAM)}}})}};
  return {{"anyOf", Json::array({{{"type", "boolean"}}, text})}};
}

Json ItemType() { return {{"type", "string"}, {"enum", Texts(VALID_ITEM_TYPE)}}; }

// A key whose value the checks look at. Absent means empty, which no check
// lets pass, so each of these keys is required.
struct CheckedKey {
  std::string_view key;
  Json (*schema)();
};

constexpr CheckedKey kStepDescChecks[] = {
    {"name", NonEmptyScalar}, {"sign", NonEmptyScalar}, {"image", ImageScalar}};
constexpr CheckedKey kItemChecks[] = {{"label", NonEmptyScalar}, {"name", ItemName}, {"type", ItemType}};

Json Certificates();
Json Items();

// Each entry of "rules" maps rule names to booleans; a null value is off.
Json Rules() {
  Json rule = {{"type", Types({"object", "null"})},
               {"additionalProperties", {{"type", Types({"boolean", "null"})}}}};
  return {{"type", Types({"array", "null"})}, {"items", rule}};
}

// add_button and template: any keys and values.
Json FreeMapSchema() { return {{"type", Types({"object", "null"})}}; }

// The schema of a key from the type of the member it fills.
struct Shape {
  template <class Record>
  Json operator()(std::string Record::*) const {
    return AnyScalar();
  }
  template <class Record>
  Json operator()(std::vector<Certificate> Record::*) const {
    return Certificates();
  }
  template <class Record>
  Json operator()(std::vector<Item> Record::*) const {
    return Items();
  }
  template <class Record>
  Json operator()(std::vector<Rule> Record::*) const {
    return Rules();
  }
  template <class Record>
  Json operator()(FreeMap Record::*) const {
    return FreeMapSchema();
  }
};

// The keys of one mapping level, each with its title and description; no other key.
template <class Record, std::size_t N>
Json Level(const std::array<DescriptorField<Record>, N>& fields, std::span<const CheckedKey> checked) {
  Json properties = Json::object();
  for (const DescriptorField<Record>& field : fields) {
    Json property = {{"title", std::string(field.title)}, {"description", std::string(field.description)}};
    auto rule =
        std::find_if(checked.begin(), checked.end(), [&](const CheckedKey& c) { return c.key == field.key; });
    property.update(rule != checked.end() ? rule->schema() : std::visit(Shape{}, field.member));
    properties[std::string(field.key)] = std::move(property);
  }
  Json level = {{"properties", std::move(properties)}};
  if (!checked.empty()) {
    level["required"] = Json::array();
    for (const CheckedKey& c : checked) level["required"].push_back(std::string(c.key));
  }
  level["additionalProperties"] = false;
  return level;
}

Json Certificates() {
  Json certificate = {{"type", Types({"object", "null"})}};
  certificate.update(Level(kCertificateFields, {}));
  return {{"type", Types({"array", "null"})}, {"items", std::move(certificate)}};
}

// An item; an addable_group also needs an add_button and a template with an entry each.
Json Items() {
  Json item = {{"type", "object"}};
  item.update(Level(kItemFields, kItemChecks));
  item["if"] = {{"properties", {{"type", {{"const", "addable_group"}}}}},
                {"required", Json::array({"type"})}};
  const Json filled = {{"type", "object"}, {"minProperties", 1}};
  item["then"] = {{"required", Json::array({"add_button", "template"})},
                  {"properties", {{"add_button", filled}, {"template", filled}}}};
  // A null entry is an item whose label is empty: never valid.
  return {{"type", Types({"array", "null"})}, {"items", std::move(item)}};
}

}  // namespace

nlohmann::ordered_json DescriptorSchema() {
  Json schema = {
      {"$schema", "http://json-schema.org/draft-07/schema#"},
      {"title", "step.yaml"},
      {"description",
       "The descriptor of a Kestrix step: its name, sign, image, credentials and input items."},
      {"type", "object"},
  };
  schema.update(Level(kStepDescFields, kStepDescChecks));
  return schema;
}

}  // namespace kestrix::step
