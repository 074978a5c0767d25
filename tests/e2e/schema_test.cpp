// `step schema` end to end: the printed schema decides like `step valid
// --strict`, checked by a real JSON Schema validator on the YAML read as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {
namespace {

// Runs `step valid --strict` on a table of YAML descriptors and checks that the printed schema
// gives the same verdicts. Each row goes into its own folder, where the tool judges it first; one
// Python process then judges all the files against the schema and prints a line per file. Tool
// verdicts, file arguments and output lines are matched by position alone, so all three must keep
// the order of the table. The constant below holds the three keys that make the smallest valid
// descriptor and ends with a line break, so rows can append further top-level keys to it.
const std::string kHead = "name: Echo\nsign: echo\nimage: steps/echo:1\n";

struct Row {
  const char* what;
  std::string yaml;
  // Checked against the tool itself, so a wrong expectation here fails even when tool and schema
  // agree with each other.
  bool valid;  // the tool's verdict
  // The schema cannot decide like the tool on this row (listed in README.md).
  bool schemaDiffers = false;
};

// Valid descriptors, each check's failure, unknown keys at each level, typos,
// type mismatches and syntax errors.
const std::vector<Row>& Rows() {
  // Built on the first call, which also reads the example project from the source tree. Most
  // invalid rows break one thing in an otherwise valid descriptor, so that the verdict hangs on
  // that one point. New rows can go anywhere, since folders and verdicts are numbered from the
  // position in this list.
  static const std::vector<Row> rows = {
      {"the smallest valid one", kHead, true},
      {"the example project", ReadFile(std::string(KESTRIX_SOURCE_DIR) + "/examples/echo-text/step.yaml"),
       true},
      {"every key at every level",
       kHead + "description: |\n  Prints text.\ncertificates:\n  - {scope: org, type: git, certificate: ci}\n"
               "items:\n  - label: Text\n    name: TEXT\n    type: textarea\n    value: hi\n"
               "    rules: [{required: true}]\n    add_button: {}\n    template: ~\n",
       true},
      {"numbers, booleans and dates as text",
       "name: 007\nsign: yes\nimage: 1.0\ndescription: 2024-01-01\nitems: [{label: 12, name: x, type: input, "
       "value: 3.5}]\n",
       true},
      {"an item name that YAML 1.1 reads as a boolean",
       kHead + "items: [{label: L, name: no, type: input}]\n", true},
      {"rules in every boolean spelling and null",
       kHead +
           "items:\n  - {label: L, name: a, type: number, rules: [{required: Y, trim: off, hide: ~}, {x: n},"
           " {y: TRUE, z: On}, ~]}\n",
       true},
      {"null certificate entries and a null items list",
       kHead + "certificates: [~, {scope: org}]\nitems: ~\n", true},
      {"anchors and merge keys",
       kHead + "items:\n  - &first {label: L, name: a, type: checkbox}\n  - {<<: *first, name: b}\n", true},
      {"a reserved name in another case", kHead + "items: [{label: L, name: Name, type: input}]\n", true},
      {"a repeated key: the later value counts", "name:\n" + kHead, true},
      {"later documents are not read", kHead + "---\nversion: 2\n", true},
      {"a non-breaking space in the image", "name: n\nsign: s\nimage: \"steps/\\u00a0echo\"\n", true},
      {"unknown keys inside add_button, template and rules",
       kHead + "items: [{label: L, name: g, type: addable_group, add_button: {lable: x}, template: {a: [1]},"
               " rules: [{anything: yes}]}]\n",
       true},

      {"an empty file", "", false},
      {"Name instead of name", "Name: Echo\nsign: echo\nimage: i\n", false},
      {"name only", "name: Echo\n", false},
      {"an empty sign", "name: Echo\nsign: ''\nimage: i\n", false},
      {"a null image", "name: Echo\nsign: echo\nimage: ~\n", false},
      {"an image that starts with -", "name: Echo\nsign: echo\nimage: -rm\n", false},
      {"a negative number as image", "name: Echo\nsign: echo\nimage: -1\n", false},
      // -0 reads as the number 0: the "-" of its text is lost.
      {"a negative zero as image", "name: Echo\nsign: echo\nimage: -0\n", false, true},
      {"white space in the image", "name: Echo\nsign: echo\nimage: 2001-12-14 21:59:43.10 -5\n", false},
      {"a C1 control in the image", "name: Echo\nsign: echo\nimage: \"steps/echo\\x85\"\n", false},
      {"a blank label", kHead + "items: [{label: '', name: a, type: input}]\n", false},
      {"an empty items entry", kHead + "items:\n  -\n", false},
      {"an item name with a digit", kHead + "items: [{label: L, name: param1, type: input}]\n", false},
      {"a number as item name", kHead + "items: [{label: L, name: 12, type: input}]\n", false},
      {"an item name with a final line break",
       kHead + "items:\n  - label: L\n    name: |\n      abc\n    type: input\n", false},
      {"a reserved item name", kHead + "items: [{label: L, name: WORK_SPACE, type: input}]\n", false},
      {"type Input", kHead + "items: [{label: L, name: a, type: Input}]\n", false},
      {"type inptu", kHead + "items: [{label: L, name: a, type: inptu}]\n", false},
      {"type Checkbox", kHead + "items: [{label: L, name: a, type: Checkbox}]\n", false},
      {"no type", kHead + "items: [{label: L, name: a}]\n", false},
      {"an addable_group without add_button and template",
       kHead + "items: [{label: L, name: g, type: addable_group}]\n", false},
      {"an addable_group with an empty template",
       kHead + "items: [{label: L, name: g, type: addable_group, add_button: {label: x}, template: {}}]\n",
       false},

      {"items as a mapping", kHead + "items: {label: L}\n", false},
      {"name as a list", "name: [Echo]\nsign: echo\nimage: i\n", false},
      {"a rule value maybe",
       kHead + "items: [{label: L, name: a, type: input, rules: [{required: maybe}]}]\n", false},
      {"a rule value quoted true",
       kHead + "items: [{label: L, name: a, type: input, rules: [{required: 'true'}]}]\n", false},
      {"a y quoted in a rule",
       kHead + "items: [{label: L, name: a, type: input, rules: [{required: \"y\"}]}]\n", false},
      {"certificates as text", kHead + "certificates: none\n", false},
      {"an unterminated quote", "name: 'Echo\n", false},
      {"a tab as indentation", kHead + "items:\n\t- label: L\n", false},

      {"an unknown key at the top", kHead + "version: 1\n", false},
      {"itmes for items", kHead + "itmes: []\n", false},
      {"lable beside label", kHead + "items: [{label: L, lable: M, name: a, type: input}]\n", false},
      {"an unknown key in a certificate", kHead + "certificates: [{scope: org, scop: org}]\n", false},
      {"Type in an item", kHead + "items: [{label: L, name: a, type: input, Type: input}]\n", false},
  };
  return rows;
}

// `step schema` prints the schema alone; on each row, a validator's verdict
// on it equals the tool's.
TEST(StepSchema, DecidesLikeStrictValid) {
  TempDir dir;
  // The schema is taken from the tool's own output, so both sides of the comparison come from the
  // same program.
  ProcessResult schema = RunReleasedToolIn(dir.path(), {"step", "schema"});
  ASSERT_EQ(schema.status, 0) << schema.err;
  EXPECT_EQ(schema.err, "");
  // The output has to close with the object's brace and one line break; the parse below throws if
  // other text stands before or after the JSON.
  ASSERT_TRUE(schema.out.ends_with("}\n"));
  EXPECT_EQ(nlohmann::json::parse(schema.out).at("$schema"), "http://json-schema.org/draft-07/schema#");
  WriteFile(dir / "step.schema.json", schema.out);

  const std::vector<Row>& rows = Rows();
  // The script's arguments are the schema first and then one descriptor per row, appended in the
  // loop below.
  std::vector<std::string> args = {std::string(KESTRIX_SOURCE_DIR) + "/tests/support/schema_verdicts.py",
                                   dir / "step.schema.json"};
  std::vector<bool> toolValid;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Folders are named by index, for example row0 and row1, because the descriptions contain
    // spaces and are only meant for failure messages.
    const std::string folder = "row" + std::to_string(i);
    std::filesystem::create_directory(dir / folder);
    WriteFile(dir / folder + "/step.yaml", rows[i].yaml);
    args.push_back(dir / folder + "/step.yaml");
    ProcessResult result = RunReleasedToolIn(dir.path(), {"step", "valid", "--strict", folder});
    // Only 0 and 1 count as verdicts. Without this check a crash or a usage error would pass for
    // "invalid" on the rows that expect a failure.
    EXPECT_TRUE(result.status == 0 || result.status == 1) << rows[i].what << ": status " << result.status;
    // Pushed on every pass, even after a failed expectation, so that toolValid[i] still belongs to
    // rows[i] in the second loop.
    toolValid.push_back(result.status == 0);
    EXPECT_EQ(toolValid.back(), rows[i].valid) << rows[i].what << ": " << result.out << result.err;
  }

  // One interpreter start serves the whole table instead of one per row.
  ProcessResult verdicts = RunProcess("/usr/bin/python3", args);
  // Nothing below can be trusted as a verdict if the script itself failed, so the test ends here
  // and shows its error text.
  ASSERT_EQ(verdicts.status, 0) << verdicts.err;
  std::istringstream lines(verdicts.out);
  std::string line;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "no verdict for " << rows[i].what;
    // Anything but the exact word "valid" counts as a rejection; the whole line is shown when the
    // verdicts differ.
    const bool schemaValid = line == "valid";
    if (rows[i].schemaDiffers) {
      // A marked row must really differ. For the image -0 the tool says invalid, so the schema has
      // to say valid; once both say invalid this fails, and the mark has to go.
      EXPECT_NE(schemaValid, toolValid[i]) << rows[i].what << " is marked but the schema now agrees";
    } else {
      EXPECT_EQ(schemaValid, toolValid[i]) << rows[i].what << ": " << line;
    }
  }
  // A surplus line would mean that lines and rows are not one to one, so the matches made above
  // could belong to the wrong rows.
  EXPECT_FALSE(std::getline(lines, line)) << "more verdicts than rows";
}

}  // namespace
}  // namespace kestrix::testing
