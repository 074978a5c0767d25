// The reader against the YAML test suite's cases (tests/data/yaml_suite.json,
// made by scripts/yaml_suite_fixture.mjs), each read as a whole step.yaml.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "util/yaml.h"

namespace kestrix::util {
namespace {

using nlohmann::json;

json LoadSuite() {
  std::ifstream in(std::string(KESTRIX_TEST_DATA_DIR) + "/yaml_suite.json");
  return json::parse(in);
}

// Where `node` first differs from the suite's JSON value, or "" when it does
// not. Only structure and strings count: the reader keeps every scalar as
// text, so numbers, booleans and null match any scalar.
std::string Difference(const YamlNode* node, const json& expected, const std::string& path) {
  if (!node) return expected.is_null() ? "" : path + ": no document";
  if (expected.is_object()) {
    if (node->kind != YamlKind::Mapping) return path + ": expected a mapping";
    if (node->Size() != expected.size()) return path + ": expected " + std::to_string(expected.size()) + " keys";
    for (std::size_t i = 0; i < node->Size(); ++i) {
      const YamlNode& key = node->Key(i);
      if (key.kind != YamlKind::Scalar) return path + ": a key that is not a scalar";
      auto found = expected.find(std::string(key.text));
      if (found == expected.end() && key.IsNull()) found = expected.find("null");
      if (found == expected.end()) return path + ": unexpected key " + std::string(key.text);
      std::string inner = Difference(&node->Value(i), *found, path + "." + std::string(key.text));
      if (!inner.empty()) return inner;
    }
    return "";
  }
  if (expected.is_array()) {
    if (node->kind != YamlKind::Sequence) return path + ": expected a list";
    if (node->Size() != expected.size()) return path + ": expected " + std::to_string(expected.size()) + " items";
    for (std::size_t i = 0; i < node->Size(); ++i) {
      std::string inner = Difference(&node->Item(i), expected[i], path + "[" + std::to_string(i) + "]");
      if (!inner.empty()) return inner;
    }
    return "";
  }
  if (node->kind != YamlKind::Scalar) return path + ": expected a scalar";
  if (expected.is_string() && node->text != expected.get<std::string>()) {
    return path + ": text \"" + std::string(node->text) + "\" instead of " + expected.dump();
  }
  return "";
}

// What reading `c` shows against the suite: "" when it agrees.
std::string Disagreement(const json& c) {
  std::string text = c.at("yaml").get<std::string>();
  YamlBudget budget = YamlBudget::ForDocument(text.size());
  try {
    YamlDocument document = ParseYaml(text, budget);
    if (c.at("error").get<bool>()) return "accepted a text the suite refuses";
    if (c.contains("json")) return Difference(document.Root(), c.at("json"), "root");
    return "";
  } catch (const YamlError& e) {
    return c.at("error").get<bool>() ? "" : std::string("refused: ") + e.what();
  }
}

TEST(YamlSuite, EveryCaseReadsAsTheSuiteSays) {
  json suite = LoadSuite();
  ASSERT_EQ(suite.size(), 402u);
  std::size_t agreed = 0;
  for (const json& c : suite) {
    std::string disagreement = Disagreement(c);
    EXPECT_EQ(disagreement, "") << c.at("name").get<std::string>() << ": " << c.at("yaml").dump();
    if (disagreement.empty()) ++agreed;
  }
  std::cout << agreed << " of " << suite.size() << " suite cases read as the suite says\n";
}

}  // namespace
}  // namespace kestrix::util
