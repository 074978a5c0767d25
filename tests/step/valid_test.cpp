/*
 * Tests the path from the text of a step.yaml to a verdict. Most cases hand YAML to getStepDesc,
 * which decodes it into a StepDesc, and then to valid, which stops at the first broken rule; a
 * decoding failure ends the path before valid runs. CheckDescriptor is tested apart, since it also
 * gives each fault a line and column and can list unknown keys. The last tests write real files
 * and go through readStep and the Valid command. Expected messages are compared in full in nearly
 * all cases, so a change of wording in the checked code shows up here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "step/descriptor.h"
#include "support/process.h"
#include "support/result.h"
#include "support/runtime.h"
#include "util/failure.h"

namespace kestrix::step {
namespace {

using testing::TempDir;
using testing::WriteFile;

// What reading and checking `yaml` ends with: "pass", the first failed
// check's message, or the failure of reading it.
std::string Outcome(const std::string& yaml) {
  // Decoding errors come back before any check runs, so a table entry expecting "error: line ..."
  // proves that the text was refused while it was read, and one expecting a bare message such as
  // "Step sign is blank!" proves that it decoded.
  util::Result<StepDesc> desc = getStepDesc(yaml);
  if (!desc) return desc.error();
  std::optional<std::string> failure = kestrix::testing::FailureOf(valid(*desc));
  return failure ? *failure : "pass";
}

// The failure of getStepDesc, or "no error".
std::string DecodeError(const std::string& yaml) {
  // Skips valid, so the result depends on decoding alone. A descriptor that decodes but breaks a
  // rule gives "no error" here.
  return kestrix::testing::FailureOf(getStepDesc(yaml)).value_or("no error");
}

const std::string kHead = "name: Echo\nsign: echo\nimage: steps/echo:1\n";

// The cases pin the order of the checks as well as their wording: blank name, blank sign, blank
// image, the form of the image, then the items one after another. Within an item the label comes
// before the name, and an addable_group has its add_button looked at before its template. A case
// with several faults therefore expects just the message of the earliest check.
TEST(ValidDescriptor, Cases) {
  struct Case {
    const char* what;
    std::string yaml;
    // A failed check gives one message, while type mismatches found in decoding are gathered: one
    // "error: " prefix, then a line for each in document order. The "every mismatch with its line"
    // case expects seven of them from a single text.
    std::string expected;
  } cases[] = {
      {"empty file", "", "Step name is blank!"},
      {"comments only", "# nothing\n\n# yet\n", "Step name is blank!"},
      {"null document", "~\n", "Step name is blank!"},
      {"key Name is not name", "Name: Echo\nsign: echo\nimage: i\n", "Step name is blank!"},
      {"name without sign and image", "name: Echo\n", "Step sign is blank!"},
      {"image is null", "name: Echo\nsign: echo\nimage: ~\n", "Step image is blank!"},
      {"spaces are not empty", "name: ' '\nsign: ' '\nimage: i\n", "pass"},
      // An image reaches docker's argument list as one word; these would not
      // stay an image reference there. Tested after the blank check.
      {"image of a space", "name: ' '\nsign: ' '\nimage: ' '\n", "Invalid image  "},
      {"image as an option", "name: n\nsign: s\nimage: --privileged\n", "Invalid image --privileged"},
      {"image as a mount", "name: n\nsign: s\nimage: -v=/:/host\n", "Invalid image -v=/:/host"},
      {"image with a space", "name: n\nsign: s\nimage: 'a b:1'\n", "Invalid image a b:1"},
      {"image with a tab", "name: n\nsign: s\nimage: \"a\\tb\"\n", "Invalid image a\tb"},
      {"image with a line break", "name: n\nsign: s\nimage: |\n  a:1\n", "Invalid image a:1\n"},
      {"image with DEL", "name: n\nsign: s\nimage: \"a\\x7f\"\n", "Invalid image a\x7f"},
      {"image with a C1 control", "name: n\nsign: s\nimage: \"a\\x85\"\n", "Invalid image a\xc2\x85"},
      {"image with a hyphen inside", "name: n\nsign: s\nimage: my-reg.io/team-a/step-x:1.0-rc\n", "pass"},
      {"image with non-ASCII text", "name: n\nsign: s\nimage: caf\xc3\xa9:1\n", "pass"},
      {"blank image before the image check", "name: n\nsign: s\nimage: ''\n", "Step image is blank!"},
      {"quoted null is text", "name: 'null'\nsign: \"null\"\nimage: null\n", "Step image is blank!"},
      {"no items and no certificates", kHead, "pass"},
      {"unknown keys ignored",
       kHead + "version: 2\nitems:\n  - label: L\n    name: n\n    type: input\n    placeholder: p\n",
       "pass"},
      {"empty label before bad name", kHead + "items:\n  - label: ''\n    name: param1\n",
       "Item label is blank!"},
      {"empty entry", kHead + "items:\n  -\n", "Item label is blank!"},
      {"digits in name", kHead + "items:\n  - {label: L, name: param1, type: input}\n",
       "Invalid item name param1"},
      {"letters, hyphen, underscore", kHead + "items:\n  - {label: L, name: my-param_X, type: input}\n",
       "pass"},
      {"empty name", kHead + "items:\n  - {label: L, name: '', type: input}\n", "Invalid item name "},
      {"null name", kHead + "items:\n  - {label: L, name: ~, type: input}\n", "Invalid item name "},
      {"dot in name", kHead + "items:\n  - {label: L, name: a.b, type: input}\n", "Invalid item name a.b"},
      {"non-ASCII letter", kHead + "items:\n  - {label: L, name: caf\xc3\xa9, type: input}\n",
       "Invalid item name caf\xc3\xa9"},
      {"trailing line break", kHead + "items:\n  - label: L\n    name: |\n      abc\n    type: input\n",
       "Invalid item name abc\n"},
      {"reserved WORK_SPACE", kHead + "items:\n  - {label: L, name: WORK_SPACE, type: input}\n",
       "Item name WORK_SPACE already been taken"},
      {"reserved name", kHead + "items:\n  - {label: L, name: name, type: input}\n",
       "Item name name already been taken"},
      {"reserved sign", kHead + "items:\n  - {label: L, name: sign, type: input}\n",
       "Item name sign already been taken"},
      {"Name, NAME, Type are free",
       kHead + "items:\n  - {label: L, name: Name, type: input}\n  - {label: L, name: NAME, type: input}\n"
               "  - {label: L, name: Type, type: input}\n",
       "pass"},
      {"type Input", kHead + "items:\n  - {label: L, name: n, type: Input}\n", "Invalid item type Input"},
      {"no type", kHead + "items:\n  - {label: L, name: n}\n", "Invalid item type "},
      {"addable_group bare", kHead + "items:\n  - {label: L, name: n, type: addable_group}\n",
       "Invalid add_button in addable_group"},
      {"addable_group null add_button",
       kHead + "items:\n  - {label: L, name: n, type: addable_group, add_button: ~, template: {a: 1}}\n",
       "Invalid add_button in addable_group"},
      {"addable_group empty template",
       kHead +
           "items:\n  - {label: L, name: n, type: addable_group, add_button: {label: Add}, template: {}}\n",
       "Invalid template in addable_group"},
      {"empty add_button on input", kHead + "items:\n  - {label: L, name: n, type: input, add_button: {}}\n",
       "pass"},
      {"second item fails before third",
       kHead + "items:\n  - {label: L, name: a, type: input}\n  - {label: L, name: b, type: nope}\n"
               "  - {label: L, name: c1, type: input}\n",
       "Invalid item type nope"},
      {"same name twice",
       kHead + "items:\n  - {label: L, name: a, type: input}\n  - {label: L, name: a, type: input}\n",
       "pass"},
      {"later repeated key wins", "name: ''\nsign: s\nimage: i\nname: Echo\n", "pass"},
      {"fields from a merge key",
       "base: &b {sign: s, image: i}\nname: Echo\n<<: *b\nitems:\n  - &it {label: L, name: n, type: input}\n "
       " - *it\n",
       "pass"},
      {"items as a mapping", kHead + "items:\n  label: L\n",
       "error: line 5, column 3: items: expected a list, found a mapping"},
      {"name as a list", "name:\n  - a\nsign: s\nimage: i\n",
       "error: line 2, column 3: name: expected a text, found a list"},
      {"every mismatch with its line",
       "name: [a]\nsign: {b: 1}\nimage: i\nitems:\n  - label: [x]\n    rules:\n      - required: maybe\n"
       "        trim: 'true'\n  - 7\ncertificates: nope\n",
       "error: line 1, column 7: name: expected a text, found a list\n"
       "line 2, column 7: sign: expected a text, found a mapping\n"
       "line 5, column 12: items[0].label: expected a text, found a list\n"
       "line 7, column 19: items[0].rules[0].required: expected true or false, found \"maybe\"\n"
       "line 8, column 15: items[0].rules[0].trim: expected true or false, found the quoted text \"true\"\n"
       "line 9, column 5: items[1]: expected a mapping, found \"7\"\n"
       "line 10, column 15: certificates: expected a list, found \"nope\""},
      {"top level is a text", "just words\n",
       "error: line 1, column 1: the descriptor: expected a mapping, found \"just words\""},
      {"unterminated quote", "name: \"Echo\nsign: s\n",
       "error: line 3, column 1: found unexpected end of stream, while scanning a quoted scalar starting on "
       "line 1 at column 7"},
      {"binary junk",
       std::string("\x7f"
                   "ELF\x02\x01\x01\x00\x00",
                   9),
       "error: line 1, column 1: control characters are not allowed (#7F)"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows each failing case, and the
    // streamed name tells which entry it was.
    EXPECT_EQ(Outcome(c.yaml), c.expected) << c.what;
  }
}

TEST(ValidDescriptor, ExampleProjectPasses) {
  // The example is read from the source tree, so the test does not depend on the working
  // directory. Here testing means kestrix::testing: lookup goes outward from kestrix::step and
  // finds it before GoogleTest's global namespace of the same name.
  std::string text = testing::ReadFile(std::string(KESTRIX_SOURCE_DIR) + "/examples/echo-text/step.yaml");
  EXPECT_EQ(Outcome(text), "pass");
}

// Checks how scalars are typed. The same plain word is text or a boolean depending on the field
// that receives it: "name: yes" must stay the text "yes", while "required: Yes" in a rule must
// become true.
TEST(GetStepDesc, DecodesEveryField) {
  step::StepDesc desc = getStepDesc(
                            "name: yes\n"
                            "sign: 007\n"
                            "description: |\n"
                            "  two\n"
                            "  lines\n"
                            "image: 1.0\n"
                            "certificates:\n"
                            "  - scope: org\n"
                            "    type: git\n"
                            "    certificate: main-key\n"
                            "  -\n"
                            "items:\n"
                            "  - label: Text\n"
                            "    name: TEXT\n"
                            "    type: input\n"
                            "    value: 'null'\n"
                            "    rules:\n"
                            "      - {required: Yes, trim: off, strict: ~}\n"
                            "      - {other: Y}\n"
                            "    add_button: {label: Add, count: 3, ratio: 0.5, keep: 0123, on: true, none: "
                            "~, list: [a, {b: c}]}\n"
                            "    template: ~\n")
                            .value();
  EXPECT_EQ(desc.Name, "yes");
  // The text is kept as written: read as a number, 007 would lose its zeros, and the image 1.0
  // below could come back as "1".
  EXPECT_EQ(desc.Sign, "007");
  EXPECT_EQ(desc.Description, "two\nlines\n");
  EXPECT_EQ(desc.Image, "1.0");
  // ASSERT rather than EXPECT, because the lines below index into the list; with a wrong size the
  // test has to stop before it reads past the end. The sizes of Items and Rules are guarded the
  // same way.
  ASSERT_EQ(desc.Certificates.size(), 2u);
  EXPECT_EQ(desc.Certificates[0].Scope, "org");
  EXPECT_EQ(desc.Certificates[0].Type, "git");
  EXPECT_EQ(desc.Certificates[0].Certificate, "main-key");
  // The bare "-" in the list is a null entry. It still counts as a certificate, with blank fields,
  // and is not dropped.
  EXPECT_EQ(desc.Certificates[1].Scope, "");
  ASSERT_EQ(desc.Items.size(), 1u);
  const step::Item& item = desc.Items[0];
  // The quotes make this the text "null"; a plain null would leave the field blank, as the table
  // above shows for image.
  EXPECT_EQ(item.Value, "null");
  ASSERT_EQ(item.Rules.size(), 2u);
  // A rule's keys are free, and its values accept the YAML words for booleans: Yes is true, off is
  // false, and a null counts as false.
  EXPECT_EQ(item.Rules[0],
            (std::map<std::string, bool>{{"required", true}, {"trim", false}, {"strict", false}}));
  EXPECT_EQ(item.Rules[1], (std::map<std::string, bool>{{"other", true}}));
  // add_button has no fixed shape, so its scalars choose their own types. 3 and 0.5 become
  // numbers, but 0123 stays text, since as a number it would lose its leading zero, and the key
  // "on" stays a word and is not turned into a boolean. Comparing as JSON tells the string "0123"
  // from a number and does not depend on the order of the keys.
  EXPECT_EQ(nlohmann::json(item.Add_Button),
            nlohmann::json::parse(R"({"label": "Add", "count": 3, "ratio": 0.5,
      "keep": "0123", "on": true, "none": null, "list": ["a", {"b": "c"}]})"));
  EXPECT_TRUE(item.Template.empty());
}

TEST(GetStepDesc, HostileDocumentsEndWithAnError) {
  // Nine levels of ten aliases each: a billion nodes once expanded.
  std::string laughs = "a0: &a0 [lol]\n";
  // Round 1 writes "a1: &a1 [*a0, *a0, ...]" with ten aliases, round 2 does the same with *a1, and
  // so on. The text grows by one short line a round while the expanded size grows tenfold, giving
  // 10^9 copies of a0 under a9.
  for (int i = 1; i <= 9; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *a" : "*a") + std::to_string(i - 1);
    laughs += "]\n";
  }
  // The anchors sit under top-level keys the decoder ignores. It is add_button, whose free content
  // has to be decoded in full, that pulls in *a9 and sets off the expansion.
  std::string bomb = laughs +
                     "name: n\nsign: s\nimage: i\nitems:\n  - {label: L, name: n, type: addable_group, "
                     "add_button: {x: *a9}, template: {x: 1}}\n";
  EXPECT_EQ(DecodeError(bomb), "error: the document expands far beyond its own size through its aliases");
  // Unused, the same anchors cost nothing.
  EXPECT_EQ(Outcome(laughs + kHead), "pass");

  // Each anchor nests 600 levels around the one before: shallow in the text, deep through aliases.
  std::string deep = "d0: &d0 x\n";
  // Each line holds 600 brackets, below the limit of 1000 for nesting in the text itself. Followed
  // through the aliases, d1 is 600 levels deep, d2 1200 and d3 1800, so only a count that carries
  // on across aliases catches it.
  for (int i = 1; i <= 3; ++i) {
    deep += "d" + std::to_string(i) + ": &d" + std::to_string(i) + " " + std::string(600, '[') + "*d" +
            std::to_string(i - 1) + std::string(600, ']') + "\n";
  }
  // The item is an input, which needs no template, yet the template is decoded all the same: the
  // limit has to hold whatever the item's type is.
  deep += kHead + "items:\n  - {label: L, name: n, type: input, template: {x: *d3}}\n";
  EXPECT_NE(DecodeError(deep).find("nests deeper than 1000 levels through its aliases"), std::string::npos);

  // The 50000 brackets are never closed, so the text is a syntax error too. The expected message
  // shows that the depth limit is reached first, before the parser gets to the end of the text and
  // misses the closing brackets.
  std::string nested = kHead + "description: " + std::string(50000, '[');
  EXPECT_NE(DecodeError(nested).find("the document nests deeper than 1000 levels"), std::string::npos);
}

// An empty word stays empty, so that a file name appended to it is relative to the current
// directory; "/" would point to the root instead. A slash already there is not looked for, and the
// doubled one names the same folder on POSIX systems.
TEST(ProjectFolder, WordAndSlashOrEmpty) {
  EXPECT_EQ(ProjectFolder(""), "");
  EXPECT_EQ(ProjectFolder("myproj"), "myproj/");
  EXPECT_EQ(ProjectFolder("myproj/"), "myproj//");
}

TEST(ReadStep, ReturnsTheBytesUnchanged) {
  TempDir dir;
  // The explicit length is needed because the text holds a zero byte, where construction from a
  // plain C string would stop. The byte order mark, the carriage return and the zero byte must all
  // come through: readStep hands on raw bytes and leaves judging them to the decoder.
  const std::string bytes = std::string("\xef\xbb\xbfname: a\r\nsign: b\0c\n", 21);
  WriteFile(dir / "step.yaml", bytes);
  EXPECT_EQ(readStep(dir.path() + "/"), bytes);
}

TEST(ReadStep, UnreadableFileFailsWithTheReason) {
  TempDir dir;
  // A directory takes the place of the file, so the path exists but reading it fails. This works
  // for root as well, which a file without read permission would not.
  std::filesystem::create_directories(dir / "folder/step.yaml");
  std::filesystem::create_directory(dir / "wide");
  // The bytes FF FE are the little-endian UTF-16 mark, followed by "a: b" in two bytes a
  // character: 2 + 4 * 2 = 10. The literal is split after \xfe because a hex escape takes in as
  // many hex digits as follow, and the letter "a" is one.
  WriteFile(dir / "wide/step.yaml", std::string("\xff\xfe"
                                                "a\0:\0 \0b\0",
                                                10));
  struct Case {
    std::string folder;
    std::string expected;
  } cases[] = {
      {dir / "missing/", "cannot read " + dir.path() + "/missing/step.yaml: No such file or directory"},
      {dir / "folder/", "cannot read " + dir.path() + "/folder/step.yaml: Is a directory"},
      {dir / "wide/", dir.path() + "/wide/step.yaml is UTF-16; save it as UTF-8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kestrix::testing::FailureOf(readStep(c.folder)), c.expected) << c.folder;
}

// What CheckDescriptor gives for `yaml`: "pass", or each located fault as
// "line:column: what" and then the fatal line.
std::vector<std::string> Checked(const std::string& yaml, bool strict = false) {
  // On failure the error has two parts: the located faults, which can be put at a place in the
  // text, and the message that ends the run. The message goes last and is there even when no fault
  // has a place, as for UTF-16 text, where it is the only line.
  auto checked = CheckDescriptor(yaml, strict);
  if (checked) return {"pass"};
  std::vector<std::string> lines;
  for (const util::YamlProblem& fault : checked.error().located) {
    lines.push_back(std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " + fault.what);
  }
  lines.push_back(checked.error().message);
  return lines;
}

using Lines = std::vector<std::string>;

// The cases settle where a fault is placed. A bad value is marked at the value, a key with nothing
// after it at the key, a misspelt key at that key, and a field with no trace at the start of the
// mapping that lacks it. A suggestion appears only when a known word is close: "inptu" gets one
// and "zzzzzz" does not.
TEST(CheckDescriptor, PlacesEachFaultAndSuggestsWhatWasMeant) {
  const std::string twoItems =
      kHead + "items:\n  - {label: A, name: a, type: input}\n  - {label: B, name: b, type: input}\n";
  struct Case {
    const char* what;
    std::string yaml;
    Lines expected;
  } cases[] = {
      {"wrong type in the third item",
       twoItems + "  - label: C\n    name: c\n    type: inptu\n",
       {"9:11: item type \"inptu\" is not one of the 22 item types; did you mean \"input\"?",
        "Invalid item type inptu"}},
      {"a type that differs in case",
       kHead + "items:\n  - {label: L, name: n, type: Checkbox}\n",
       {"5:31: item type \"Checkbox\" is not one of the 22 item types; did you mean \"checkbox\"?",
        "Invalid item type Checkbox"}},
      {"a type far from every one",
       kHead + "items:\n  - {label: L, name: n, type: zzzzzz}\n",
       {"5:31: item type \"zzzzzz\" is not one of the 22 item types", "Invalid item type zzzzzz"}},
      {"blank label",
       kHead + "items:\n  - label: ''\n    name: n\n",
       {"5:12: \"label\" is blank", "Item label is blank!"}},
      {"label left out: its key",
       kHead + "items:\n  - label:\n    name: n\n",
       {"5:5: \"label\" is blank", "Item label is blank!"}},
      {"label misspelt",
       kHead + "items:\n  - name: n\n    lable: L\n",
       {"6:5: \"label\" is missing; the key \"lable\" is not known; did you mean \"label\"?",
        "Item label is blank!"}},
      {"label absent: the item's mapping",
       kHead + "items:\n  - name: n\n    type: input\n",
       {"5:5: \"label\" is missing", "Item label is blank!"}},
      {"an empty entry",
       kHead + "items:\n  - {label: L, name: n, type: input}\n  - ~\n",
       {"6:5: \"label\" is missing", "Item label is blank!"}},
      {"reserved name",
       kHead + "items:\n  - {label: L, name: WORK_SPACE, type: input}\n",
       {"5:22: item name \"WORK_SPACE\" is reserved by the pipeline",
        "Item name WORK_SPACE already been taken"}},
      {"name outside the pattern",
       kHead + "items:\n  - {label: L, name: \"p 1\", type: input}\n",
       {"5:22: item name \"p 1\" may hold only ASCII letters, \"_\" and \"-\"", "Invalid item name p 1"}},
      {"addable_group without a template",
       kHead + "items:\n  - label: L\n    name: n\n    type: addable_group\n    add_button: {label: Add}\n",
       {"5:5: \"template\" is missing", "Invalid template in addable_group"}},
      {"addable_group with an empty add_button",
       kHead + "items:\n  - {label: L, name: n, type: addable_group, add_button: {}, template: {a: 1}}\n",
       {"5:58: an addable_group needs at least one entry in \"add_button\"",
        "Invalid add_button in addable_group"}},
      {"Name for name",
       "Name: Echo\nsign: s\nimage: i\n",
       {"1:1: \"name\" is missing; the key \"Name\" is not known; did you mean \"name\"?",
        "Step name is blank!"}},
      {"an empty file", "", {"1:1: \"name\" is missing", "Step name is blank!"}},
      {"image that reads as an option",
       "name: n\nsign: s\nimage: --privileged\n",
       {"3:8: image \"--privileged\" starts with \"-\", so docker would take it for an option",
        "Invalid image --privileged"}},
      {"a type mismatch",
       kHead + "items:\n  - label: [x]\n",
       {"5:12: items[0].label: expected a text, found a list",
        "error: line 5, column 12: items[0].label: expected a text, found a list"}},
      {"a syntax error",
       "name: n\nsign: s\n  image: i\n",
       {"3:8: mapping values are not allowed in this context",
        "error: line 3, column 8: mapping values are not allowed in this context"}},
      {"no place for a problem of the whole text",
       std::string("\xff\xfen\0", 4),
       {"error: the text is UTF-16; save it as UTF-8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Checked(c.yaml), c.expected) << c.what;
}

// Only places with a fixed set of keys are searched: the top level, certificates and items. The
// keys inside rules and template are free, so "anything" and "free" are not reported. The second
// item is an alias of the first, and its "lable" is listed once, at the place where it is written.
TEST(CheckDescriptor, StrictListsEveryUnknownKeyInOneRun) {
  const std::string yaml =
      "name: n\nsign: s\nimage: i\nversoin: 2\n"
      "certificates:\n  - {scope: org, typ: git, certificate: c}\n"
      "items:\n"
      "  - &item\n    label: L\n    lable: L\n    name: n\n    type: input\n"
      "    rules: [{required: yes, anything: no}]\n"
      "    template: {free: 1}\n"
      "  - *item\n"
      "  - {label: L, name: m, type: input, [a]: b}\n";
  EXPECT_EQ(Checked(yaml), Lines{"pass"}) << "unknown keys pass without --strict";
  // The final line counts the faults above it, here four. The last of them is a key that is itself
  // a list, so it is described by its kind because it has no name to quote.
  EXPECT_EQ(Checked(yaml, true),
            (Lines{"4:1: unknown key \"versoin\" at the top level",
                   "6:18: unknown key \"typ\" in a certificate; did you mean \"type\"?",
                   "10:5: unknown key \"lable\" in an item; did you mean \"label\"?",
                   "16:38: unknown key a list in an item", "unknown keys in step.yaml: 4"}));
  // A failed check still ends the run with its own line, after the unknown keys.
  EXPECT_EQ(
      Checked("name: n\nsign: s\nimage: i\nitems: [{label: L, name: n, type: inptu, lable: x}]\n", true),
      (Lines{"4:42: unknown key \"lable\" in an item; did you mean \"label\"?",
             "4:35: item type \"inptu\" is not one of the 22 item types; did you mean \"input\"?",
             "Invalid item type inptu"}));
  // Strict mode adds nothing when the known keys are the only ones present.
  EXPECT_EQ(Checked(kHead, true), Lines{"pass"});
}

TEST(ValidAction, ReadsTheFolderOfTheFirstWord) {
  TempDir dir;
  WriteFile(dir / "step.yaml", kHead);
  testing::TestRuntime runtime;
  // The folder is given without a trailing slash and the second word is not a folder at all, so
  // success shows that the first word alone is used and that the slash is supplied on the way.
  EXPECT_EQ(kestrix::testing::FailureOf(cmd::Valid(runtime.Context({dir.path(), "ignored"}))), std::nullopt);

  // Replaces the valid file in the same folder, leaving sign and image out. The sign is checked
  // first, so its message is the one expected below.
  WriteFile(dir / "step.yaml", "name: Echo\n");
  // A failed check leaves the command as a thrown ExitRequest, which the test can catch and
  // inspect without the process ending. ADD_FAILURE is reached only if Valid returns normally;
  // without it a missing exception would pass unnoticed.
  try {
    cmd::Valid(runtime.Context({dir.path()}));
    ADD_FAILURE() << "a failing check must end the process";
  } catch (const util::ExitRequest& exit) {
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.shown, util::Shown::LogLine);
    EXPECT_EQ(exit.text, "Step sign is blank!");
  }
}

}  // namespace
}  // namespace kestrix::step
