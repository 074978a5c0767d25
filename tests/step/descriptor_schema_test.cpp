// The schema's shape: what editors show on hover comes from the key tables.
#include "step/descriptor_schema.h"

#include <gtest/gtest.h>

#include "step/descriptor_fields.h"

namespace kestrix::step {
namespace {

using Json = nlohmann::ordered_json;

// The level holds exactly the table's keys, each with the table's title and
// description, and refuses any other key.
template <class Record, std::size_t N>
void ExpectLevel(const Json& level, const std::array<DescriptorField<Record>, N>& fields, const char* where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(level.at("additionalProperties"), false);
  const Json& properties = level.at("properties");
  ASSERT_EQ(properties.size(), N);
  std::size_t i = 0;
  for (const auto& [key, property] : properties.items()) {
    const DescriptorField<Record>& field = fields[i++];
    EXPECT_EQ(key, field.key);
    EXPECT_EQ(property.at("title"), field.title) << key;
    EXPECT_EQ(property.at("description"), field.description) << key;
  }
}

TEST(DescriptorSchema, EachLevelHasItsTableKeysTitledAndNoOthers) {
  const Json schema = DescriptorSchema();
  EXPECT_EQ(schema.at("$schema"), "http://json-schema.org/draft-07/schema#");
  ExpectLevel(schema, kStepDescFields, "top level");
  ExpectLevel(schema.at("properties").at("certificates").at("items"), kCertificateFields, "certificate");
  ExpectLevel(schema.at("properties").at("items").at("items"), kItemFields, "item");
}

}  // namespace
}  // namespace kestrix::step
