// The test-file reader, the expectation checks and the JUnit report of
// `step test`, in-process.
#include "step/test_cases.h"

#include <gtest/gtest.h>

#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "step/descriptor.h"
#include "step/scaffold.h"
#include "step/test_expectations.h"
#include "step/test_report.h"
#include "support/process.h"

namespace kestrix::step {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WriteFile;

// Two items with a value and one without, and a certificate.
StepDesc Greeter() {
  // TARGETS is the one item without a value, so a case that leaves it out is a problem; the other
  // tests answer it for that reason. API_KEY is of type password, which makes its answer, though
  // not its default, a secret.
  StepDesc desc;
  desc.Name = desc.Sign = "greeter";
  desc.Image = "steps/greeter:1";
  desc.Items = {Item{"Greeting", "GREETING", "input", "Hello", {}, {}, {}},
                Item{"Repeat", "REPEAT", "number", "1", {}, {}, {}},
                Item{"Targets", "TARGETS", "addable_group", "", {}, {}, {}},
                Item{"API key", "API_KEY", "password", "none", {}, {}, {}}};
  desc.Certificates = {Certificate{"organization", "docker_registry", "default-registry"}};
  return desc;
}

VariableLookup Variables(std::map<std::string, std::string> set) {
  // The map is moved into the closure, so the lookup owns its values and can outlive the call. It
  // stands in for the process environment, which keeps the tests independent of the machine.
  // nullopt means not set, which differs from set to an empty text.
  return [set = std::move(set)](const std::string& name) -> std::optional<std::string> {
    auto found = set.find(name);
    if (found == set.end()) return std::nullopt;
    return found->second;
  };
}

// "line:column: what" of every listed problem, one per line; "read" when there are none.
std::string Problems(const std::string& text, const VariableLookup& variables = Variables({})) {
  // Always reads against Greeter(), so the item names in the expected messages are the ones
  // defined there.
  auto cases = ReadTestCases(text, Greeter(), variables);
  if (cases) return "read";
  std::string shown;
  // Shows the listed problems alone; those beyond the list limit appear only in the error's count,
  // which has a test of its own.
  for (const auto& problem : cases.error().listed)
    shown += std::to_string(problem.line) + ":" + std::to_string(problem.column) + ": " + problem.what + "\n";
  return shown;
}

TEST(TestCases, ACaseGetsItsAnswersDefaultsSubstitutionsAndExpectations) {
  // The first case uses every key at once, with lists and single texts mixed in expect; the second
  // leaves out all but its name and one input, to show what is filled in.
  const std::string text =
      "- name: greets twice\n"
      "  inputs: {GREETING: \"${WORD}, ${WORD}\", REPEAT: \"2\", TARGETS: world, API_KEY: k3y}\n"
      "  credentials: {REGISTRY_USER: robot, REGISTRY_PASSWORD: \"${PASS}\"}\n"
      "  pipeline: {PIPELINE_ID: \"42\", BUILD_NUMBER: \"7\"}\n"
      "  code: fixtures/small-repo\n"
      "  expect:\n"
      "    status: 3\n"
      "    output: {contains: [\"Hello, world\"], matches: \"^Hello, world$\", lacks: [ERROR, FATAL]}\n"
      "    files: {\"dist/report.txt\": {contains: ok}}\n"
      "    within: 1m\n"
      "- name: defaults\n"
      "  inputs: {TARGETS: \"$HOME ${not-a-name} ${}\"}\n";
  // WORD occurs twice in one input and both places are replaced: "${WORD}, ${WORD}" becomes "Hi,
  // Hi". PASS shows that credentials are substituted too, and the secret list further down holds
  // the replaced text, not the placeholder.
  auto cases = ReadTestCases(text, Greeter(), Variables({{"WORD", "Hi"}, {"PASS", "s3cret"}}));
  ASSERT_TRUE(cases) << Problems(text);
  ASSERT_EQ(cases->size(), 2u);
  const TestCase& first = (*cases)[0];
  EXPECT_EQ(first.name, "greets twice");
  EXPECT_EQ(first.line, 1u);
  // Inputs, credentials and pipeline values end up in one set of variables, since the step sees
  // them all as its environment.
  EXPECT_EQ(first.params, (EnvEntries{{"GREETING", "Hi, Hi"},
                                      {"REPEAT", "2"},
                                      {"TARGETS", "world"},
                                      {"API_KEY", "k3y"},
                                      {"REGISTRY_USER", "robot"},
                                      {"REGISTRY_PASSWORD", "s3cret"},
                                      {"PIPELINE_ID", "42"},
                                      {"BUILD_NUMBER", "7"}}));
  // Hidden in what is shown: the answers to password items and the credentials.
  EXPECT_EQ(first.secrets, (std::vector<std::string>{"k3y", "s3cret", "robot"}));
  EXPECT_EQ(first.code, "fixtures/small-repo");
  // The line of the code key is kept next to its value, so that a problem with the folder found
  // later can still be placed in the file.
  EXPECT_EQ(first.codeLine, 5u);
  EXPECT_EQ(first.status, 3);
  EXPECT_EQ(first.output.contains, std::vector<std::string>{"Hello, world"});
  // A single text where a list is possible is read as a list of one, as with matches here and with
  // contains under files.
  EXPECT_EQ(first.output.matches, std::vector<std::string>{"^Hello, world$"});
  EXPECT_EQ(first.output.lacks, (std::vector<std::string>{"ERROR", "FATAL"}));
  ASSERT_EQ(first.files.size(), 1u);
  EXPECT_EQ(first.files[0].path, "dist/report.txt");
  EXPECT_EQ(first.files[0].text.contains, std::vector<std::string>{"ok"});
  // The limit is held in milliseconds whatever unit the file uses, so 1m compares equal to 1min. A
  // case without the key has no value here rather than zero, as the second case shows.
  EXPECT_EQ(first.within, std::optional<std::chrono::milliseconds>(1min));

  // Items left out get their values; what is no ${NAME} stays as written.
  const TestCase& second = (*cases)[1];
  // A dollar sign without braces, a name with a hyphen and empty braces are no placeholders. They
  // are neither replaced nor reported as unset, so shell text can be passed to a step as it is.
  EXPECT_EQ(second.params, (EnvEntries{{"GREETING", "Hello"},
                                       {"REPEAT", "1"},
                                       {"TARGETS", "$HOME ${not-a-name} ${}"},
                                       {"API_KEY", "none"}}));
  EXPECT_TRUE(second.secrets.empty()) << "a default is no secret";
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.within, std::nullopt);

  // One case may stand alone, without a list.
  auto single = ReadTestCases("name: alone\ninputs: {TARGETS: x}\n", Greeter(), Variables({}));
  // ASSERT, because at(0) below needs a successful result to read from.
  ASSERT_TRUE(single);
  EXPECT_EQ(single->at(0).name, "alone");
}

// What `step init` writes to tests/basic.yaml reads against the template's step.yaml.
TEST(TestCases, TheTemplatesCaseAnswersTheTemplatesItems) {
  // Reads the descriptor from the source tree, before any name is replaced, so a change to the
  // template's items that leaves its test case behind is caught here.
  const std::string descriptor =
      testing::ReadFile(std::string(KESTRIX_SOURCE_DIR) + "/templates/template/step.yaml");
  auto desc = getStepDesc(descriptor);
  ASSERT_TRUE(desc) << desc.error();
  // The lookup knows no variables, so the scaffolded case has to read on any machine without
  // preparation.
  auto cases = ReadTestCases(kTemplateTestCase, *desc, Variables({}));
  ASSERT_TRUE(cases) << (cases.error().listed.empty() ? "" : cases.error().listed[0].Text());
  ASSERT_EQ(cases->size(), 1u);
  EXPECT_EQ(cases->at(0).params.at("TARGETS"), "world, moon");
}

TEST(TestCases, EveryProblemIsPlacedInTheOrderOfTheText) {
  // Lines and columns count from 1 and point at the key or value in question: in "inputs:
  // {TARGETS: x, GRETING: hi}" the misspelled key starts at column 22. A missing answer has no
  // text of its own, so it is placed at the inputs mapping, or at the case if there is none. An
  // unset variable is placed where its value starts, even if the placeholder comes later in it.
  // Reading goes on after a problem, which is why some rows expect two.
  struct Case {
    const char* what;
    std::string text;
    std::string problems;
  } cases[] = {
      {"unknown input", "name: a\ninputs: {TARGETS: x, GRETING: hi}\n",
       "2:22: no item of step.yaml is named \"GRETING\"; did you mean \"GREETING\"?\n"},
      {"missing answer", "name: a\ninputs:\n  GREETING: hi\n",
       "3:3: item \"TARGETS\" is not answered: it has no value in step.yaml, so the case's inputs must give "
       "one\n"},
      {"missing answer, no inputs", "- name: a\n",
       "1:3: item \"TARGETS\" is not answered: it has no value in step.yaml, so the case's inputs must give "
       "one\n"},
      {"unset variable", "name: a\ninputs: {TARGETS: \"${NOPE}\"}\ncredentials:\n  TOKEN: x${ALSO_NOT}\n",
       "2:19: input TARGETS: the environment variable NOPE of ${NOPE} is not set\n"
       "4:10: credential TOKEN: the environment variable ALSO_NOT of ${ALSO_NOT} is not set\n"},
      {"bad keys", "name: a\ninputs: {TARGETS: x}\nexpcet:\n  status: 1\n",
       "3:1: unknown key \"expcet\" in a test case; did you mean \"expect\"?\n"},
      {"bad key in expect", "name: a\ninputs: {TARGETS: x}\nexpect: {stauts: 1, output: {contain: x}}\n",
       "3:10: unknown key \"stauts\" in expect; did you mean \"status\"?\n"
       "3:30: unknown key \"contain\" in output; did you mean \"contains\"?\n"},
      {"bad durations",
       "- {name: a, inputs: {TARGETS: x}, expect: {within: 10h}}\n"
       "- {name: b, inputs: {TARGETS: x}, expect: {within: 0s}}\n",
       "1:52: within: \"10h\" is no duration: write a whole number and ms, s or m (500ms, 30s, 2m)\n"
       "2:52: within: \"0s\": a time limit must be more than nothing\n"},
      {"bad status", "name: a\ninputs: {TARGETS: x}\nexpect: {status: -1}\n",
       "3:18: status: expected an exit status from 0 to 255, found \"-1\"\n"},
      {"bad pattern", "name: a\ninputs: {TARGETS: x}\nexpect: {output: {matches: \"(\"}}\n",
       "3:28: output.matches: \"(\" is no regular expression: missing closing parenthesis at offset 1\n"},
      {"path outside", "name: a\ninputs: {TARGETS: x}\nexpect: {files: {../x: {contains: a}}}\n",
       "3:18: files: expected a relative path without \"..\", found \"../x\"\n"},
      {"pipeline names", "name: a\ninputs: {TARGETS: x}\npipeline: {BUILD_NUMBR: 1, WORK_SPACE: /x}\n",
       "3:12: the pipeline sets no name \"BUILD_NUMBR\"; did you mean \"BUILD_NUMBER\"?\n"
       "3:28: WORK_SPACE is the code folder: give the fixture as \"code\"\n"},
      {"reserved input", "name: a\ninputs: {TARGETS: x, BUILD_NUMBER: 3}\n",
       "2:22: input \"BUILD_NUMBER\" is a name the pipeline sets: give it under \"pipeline\"\n"},
      {"credential names", "name: a\ninputs: {TARGETS: x}\ncredentials: {GREETING: x, 9LIVES: y}\n",
       "3:15: credential \"GREETING\" has the name of an item: give it under \"inputs\"\n"
       "3:28: credential \"9LIVES\" is not a name an environment variable can have (letters, digits and "
       "\"_\")\n"},
      {"names",
       "- {inputs: {TARGETS: x}}\n- {name: b, inputs: {TARGETS: x}}\n- {name: b, inputs: {TARGETS: x}}\n",
       "1:3: the case has no name\n3:10: name: an earlier case is named \"b\"\n"},
      {"a text where a list was", "name: [a]\ninputs: {TARGETS: {x: 1}}\n",
       "1:7: name: expected a text, found a list\n2:19: input TARGETS: expected a text, found a mapping\n"},
      {"inputs as a list", "name: a\ninputs: [TARGETS]\n", "2:9: inputs: expected a mapping, found a list\n"},
      {"no case", "# nothing yet\n",
       "1:1: the file holds no test case: write a case (a mapping with a name) or a list of them\n"},
      {"not a case", "- just words\n", "1:3: expected a test case (a mapping), found \"just words\"\n"},
      {"syntax", "name: a\n  inputs: [\n", "2:9: mapping values are not allowed in this context\n"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since all rows share the one check below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Problems(c.text), c.problems);
  }
}

TEST(TestCases, ProblemsBeyondTheListedOnesAreCounted) {
  std::string text = "name: a\ninputs: {TARGETS: x}\n";
  // Each round adds one unknown key on its own line, so 30 problems follow two lines without any.
  for (int i = 0; i < 30; ++i) text += "bad" + std::to_string(i) + ": 1\n";
  auto cases = ReadTestCases(text, Greeter(), Variables({}));
  ASSERT_FALSE(cases);
  EXPECT_EQ(cases.error().count, 30u);
  ASSERT_EQ(cases.error().listed.size(), kListedTestProblems);
  EXPECT_EQ(cases.error().listed.front().line, 3u);
}

TEST(TestCases, Durations) {
  // An empty duration means the text must be refused. The longest accepted limit is a day: 1440m
  // is exactly 24 hours, while 1441m and 86401s are just over it. Zero, fractions, signs, a space
  // before the unit and a missing unit or number are refused as well. The row of twenty nines is
  // too large for a 64-bit integer and must fail instead of wrapping to a small value.
  struct Case {
    const char* text;
    std::optional<std::chrono::milliseconds> duration;
  } cases[] = {
      {"500ms", 500ms},
      {"30s", 30s},
      {"2m", 2min},
      {"1440m", 1440min},
      {"1441m", {}},
      {"0ms", {}},
      {"86401s", {}},
      {"1.5s", {}},
      {"s", {}},
      {"10", {}},
      {"10 s", {}},
      {"-3s", {}},
      {"99999999999999999999ms", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDuration(c.text);
    // Turned into an optional so that a refusal and a value can be compared with one check; the
    // error text plays no part here.
    EXPECT_EQ(parsed ? std::optional(*parsed) : std::nullopt, c.duration);
  }
  // The largest unit that divides the time evenly is used: 90s is no whole number of minutes and
  // stays in seconds, 120s becomes 2m, and 1500ms is no whole number of seconds.
  EXPECT_EQ(ShownDuration(90s), "90s");
  EXPECT_EQ(ShownDuration(120s), "2m");
  EXPECT_EQ(ShownDuration(1500ms), "1500ms");
}

TEST(TestExpectations, EachFailedExpectationIsNamed) {
  TempDir folder;
  WriteFile(folder / "report.txt", "all ok\n");
  // The expected status is not set, so it keeps its default of 0, the value the "status" row
  // reports as expected.
  TestCase base;
  base.output.contains = {"Hello, world"};
  base.output.matches = {"^Hello, world$"};
  base.output.lacks = {"ERROR"};
  TestCase withFiles = base;
  // The three lists are contains, matches and lacks. report.txt meets all of them and yields
  // nothing; missing.txt cannot be read and yields one message, not one for each of its
  // expectations.
  withFiles.files = {FileExpectation{"report.txt", {{"ok"}, {"^all"}, {"fail"}}},
                     FileExpectation{"missing.txt", {{"x"}, {}, {}}}};
  // A run is its status, the reason if it has none, and its output. Patterns are matched line by
  // line, so "say Hello, world" contains the text but fails "^Hello, world$". Without a status,
  // the reason is the sole message, even though the output ERROR would break all three
  // expectations. The row with the NUL gives its length, 14, since the literal would otherwise end
  // at once; this also leaves off the last line feed, so an unfinished line must match too.
  struct Case {
    const char* what;
    TestCase testCase;
    CaseRun run;
    std::vector<std::string> failed;
  } cases[] = {
      {"passes", base, {0, "", "[INFO] start\nHello, world\n"}, {}},
      {"status", base, {3, "", "Hello, world\n"}, {"status: expected 0, got 3"}},
      {"on one line only",
       base,
       {0, "", "say Hello, world\n"},
       {"output: no line matches \"^Hello, world$\""}},
      {"everything",
       base,
       {0, "", "ERROR\n"},
       {"output: lacks \"Hello, world\"", "output: no line matches \"^Hello, world$\"",
        "output: holds \"ERROR\""}},
      {"after a NUL byte", base, {0, "", std::string("\0\nHello, world\n", 14)}, {}},
      {"no status",
       base,
       {std::nullopt, "stopped after its time limit of 1s (within)", "ERROR"},
       {"stopped after its time limit of 1s (within)"}},
      {"files", withFiles, {0, "", "Hello, world\n"}, {"files.missing.txt: No such file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is handed over with a slash at its end, and the messages name the file by its
    // relative path from the case, not by its place on disk.
    EXPECT_EQ(FailedExpectations(c.testCase, c.run, folder.path() + "/"), c.failed);
  }
}

TEST(TestExpectations, SecretsAreHiddenLongestFirst) {
  // With "abcd" replaced first, "abcdef" would become "******ef" and give away its end, so longer
  // secrets go first. The three characters of k3y stay visible, as does the text beside an empty
  // secret, whereas "***x" with four is hidden. In that last row the secret starts at the fourth
  // character, so three stars stay and six are added, nine in all.
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string shown;
  } cases[] = {
      {"user robot, password s3cret\n", {"robot", "s3cret"}, "user ******, password ******\n"},
      {"s3cret-s3cret", {"s3cret"}, "******-******"},
      {"abc, abcdef", {"abcd", "abcdef"}, "abc, ******"},
      {"key k3y stays", {"k3y", ""}, "key k3y stays"},
      {"******x", {"***x"}, "*********"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutSecrets(c.text, c.secrets), c.shown) << c.text;
}

TEST(TestExpectations, LastLines) {
  // A line feed ends a line and does not start another, so "one\n" is one line. Empty lines count,
  // a carriage return before the line feed is dropped, and asking for more lines than there are
  // returns them all.
  struct Case {
    std::string output;
    std::size_t count;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 3, {}},
      {"one\n", 3, {"one"}},
      {"a\nb\nc\nd", 2, {"c", "d"}},
      {"\nb\n", 5, {"", "b"}},
      {"a\r\n\r\nb\r\n", 5, {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(LastLines(c.output, c.count), c.lines) << c.output;
}

TEST(TestReport, JunitHoldsTheCountsAndOnlyWhatXmlCanCarry) {
  // Two files, so that the totals at the top and the counts of each suite differ. The failing case
  // has characters XML must escape in its name, and output that XML 1.0 cannot hold even when
  // escaped: control characters and a byte that is not UTF-8.
  const std::vector<ReportedFile> files{{"greeter/tests/basic.yaml", {{"passes", 0.25, {}, {}}}},
                                        {"greeter/tests/more.yaml",
                                         {{"fails <on> \"purpose\"",
                                           1.5,
                                           {"status: expected 0, got 1", "output: lacks \"x\""},
                                           {"\x1b[31mred\x1b[0m & \x01", "bad byte \xff end"}},
                                          {"passes too", 0.5, {}, {}}}}};
  const std::string xml = JunitReport(files);
  pugi::xml_document document;
  // Reading the report back with a parser checks the escaping without depending on the exact
  // layout of the text.
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  pugi::xml_node suites = document.child("testsuites");
  EXPECT_EQ(std::string(suites.attribute("tests").value()), "3");
  EXPECT_EQ(std::string(suites.attribute("failures").value()), "1");
  std::vector<std::string> seen;
  for (pugi::xml_node suite : suites.children("testsuite")) {
    // The first operand is made a std::string because attribute values are plain char pointers,
    // which cannot be added to each other.
    seen.push_back(std::string(suite.attribute("name").value()) + " " + suite.attribute("tests").value() +
                   " " + suite.attribute("failures").value());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"greeter/tests/basic.yaml 1 0", "greeter/tests/more.yaml 2 1"}));
  // Finding the case by its unescaped name shows that the angle brackets and quotes survived
  // writing and reading. If it is not found, pugixml gives an empty node, which the ASSERT below
  // turns into a clear failure.
  pugi::xml_node failed = suites.find_child_by_attribute("testsuite", "name", "greeter/tests/more.yaml")
                              .find_child_by_attribute("testcase", "name", "fails <on> \"purpose\"");
  ASSERT_TRUE(failed);
  // Seconds with three decimals, so 1.5 is written as 1.500.
  EXPECT_EQ(std::string(failed.attribute("time").value()), "1.500");
  pugi::xml_node failure = failed.child("failure");
  // The attribute carries the first failed expectation alone; the element's text has all of them,
  // followed by the last lines of output.
  EXPECT_EQ(std::string(failure.attribute("message").value()), "status: expected 0, got 1");
  // Control characters are shown in caret form, so the escape character becomes ^[ and byte 1
  // becomes ^A. The byte 0xff, which cannot occur in UTF-8, is replaced by U+FFFD, the three bytes
  // ef bf bd.
  EXPECT_EQ(std::string(failure.text().get()),
            "status: expected 0, got 1\noutput: lacks \"x\"\nlast lines of the output:\n"
            "^[[31mred^[[0m & ^A\nbad byte \xef\xbf\xbd end\n");
}

}  // namespace
}  // namespace kestrix::step
