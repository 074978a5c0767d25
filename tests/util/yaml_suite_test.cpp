// The reader against the YAML test suite's cases (tests/data/yaml_suite.json,
// made by scripts/yaml_suite_fixture.mjs), each read as a whole step.yaml.
#include <gtest/gtest.h>

#include <algorithm>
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
    if (node->Size() != expected.size())
      return path + ": expected " + std::to_string(expected.size()) + " keys";
    for (std::size_t i = 0; i < node->Size(); ++i) {
      const YamlNode& key = node->Key(i);
      if (key.kind != YamlKind::Scalar) return path + ": a key that is not a scalar";
      auto found = expected.find(std::string(key.Text()));
      if (found == expected.end() && key.IsNull()) found = expected.find("null");
      if (found == expected.end()) return path + ": unexpected key " + std::string(key.Text());
      std::string inner = Difference(&node->Value(i), *found, path + "." + std::string(key.Text()));
      if (!inner.empty()) return inner;
    }
    return "";
  }
  if (expected.is_array()) {
    if (node->kind != YamlKind::Sequence) return path + ": expected a list";
    if (node->Size() != expected.size())
      return path + ": expected " + std::to_string(expected.size()) + " items";
    for (std::size_t i = 0; i < node->Size(); ++i) {
      std::string inner = Difference(&node->Item(i), expected[i], path + "[" + std::to_string(i) + "]");
      if (!inner.empty()) return inner;
    }
    return "";
  }
  if (node->kind != YamlKind::Scalar) return path + ": expected a scalar";
  if (expected.is_string() && node->Text() != expected.get<std::string>()) {
    return path + ": text \"" + std::string(node->Text()) + "\" instead of " + expected.dump();
  }
  return "";
}

// What reading `c` shows against libyaml's verdict on the same text (the
// fixture's "libyaml"): "" when it agrees. libyaml's refusals are ours; what
// libyaml and the suite both accept is ours to accept, read as the suite says
// wherever libyaml reads the suite's events ("libyamlAsSuite"); where libyaml
// accepts what the suite calls an error, the composer may still refuse (an
// alias that names no anchor, for one), but the parser may not.
bool IsComposerRefusal(const YamlProblem& problem) {
  for (std::string_view composer : {"names no anchor", "the merge key", "nests deeper", "holds more than"}) {
    if (problem.what.find(composer) != std::string::npos) return true;
  }
  return false;
}

std::string Disagreement(const json& c) {
  std::string text = c.at("yaml").get<std::string>();
  YamlBudget budget = YamlBudget::ForDocument(text.size());
  auto document = ParseYaml(text, budget);
  const bool libyamlAccepts = c.at("libyaml").get<bool>();
  const bool suiteAccepts = !c.at("error").get<bool>();
  if (!libyamlAccepts) return document ? "accepted a text libyaml refuses" : "";
  if (!document) {
    if (!suiteAccepts && IsComposerRefusal(document.error())) return "";
    return "refused: " + document.error().Text();
  }
  if (c.at("libyamlAsSuite").get<bool>() && c.contains("json"))
    return Difference(document->Root(), c.at("json"), "root");
  return "";
}

TEST(YamlSuite, EveryCaseReadsAsLibyamlSays) {
  json suite = LoadSuite();
  ASSERT_EQ(suite.size(), 402u);
  std::size_t refused = 0;
  for (const json& c : suite) {
    EXPECT_EQ(Disagreement(c), "") << c.at("name").get<std::string>() << ": " << c.at("yaml").dump();
    if (!c.at("libyaml").get<bool>()) ++refused;
  }
  // The fixture holds libyaml's verdicts, not a copy of the suite's.
  EXPECT_GT(refused, 0u);
  EXPECT_NE(refused, static_cast<std::size_t>(std::count_if(suite.begin(), suite.end(), [](const json& c) {
              return c.at("error").get<bool>();
            })));
}

}  // namespace
}  // namespace kestrix::util
