/*
 * Turns the YAML text of one test file into test cases checked against a step's descriptor, and
 * converts their time limits from and to text. ReadTestCases parses the text, then a Reader walks
 * the tree and takes a case through name, inputs, credentials, pipeline, code and expect. A method
 * that meets bad content notes a problem and returns instead of stopping the walk, so one pass can
 * gather many problems. The cases are handed out only when none was noted, which is why
 * half-filled ones may exist in between. Parser and reader spend from the same work budget.
 */
#include "step/test_cases.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <span>
#include <tuple>

#include "step/descriptor.h"
#include "util/pattern.h"
#include "util/text.h"

namespace kestrix::step {
namespace {

using util::YamlKind;
using util::YamlNode;
using util::YamlProblem;

// The longest pattern a case may give; real ones are a line at most.
constexpr std::size_t kMaxPatternBytes = 4096;

// The problems kept while reading, of which the first in the text are listed.
constexpr std::size_t kKeptProblems = 10000;

// The code folder: given by "code", never as a pipeline name.
constexpr std::string_view kCodeFolderName = "WORK_SPACE";

// Plain ranges keep names to ASCII whatever the locale, and a negative char, for which
// std::isalpha is undefined, is simply no match.
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameCharacter(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// A name local.sh turns into an environment variable.
bool isVariableName(std::string_view name) {
  // The empty test must come first, since name[0] is read next. "_A1" passes, "1A" fails on its
  // first character, and the empty name that Substituted builds for an unclosed "${" fails too.
  return !name.empty() && isNameStart(name[0]) && std::all_of(name.begin(), name.end(), isNameCharacter);
}

std::string suggesting(std::string words, std::string_view suggestion) {
  if (!suggestion.empty()) words += "; did you mean \"" + std::string(suggestion) + "\"?";
  return words;
}

// Reads the composed tree of one file, collecting every problem.
class Reader {
 public:
  // The name lists hold views into the descriptor, and the three arguments are kept by reference,
  // so all of them must outlive the Reader. WORK_SPACE is left out of pipelineNames_ so that it is
  // neither accepted under "pipeline" nor suggested there.
  Reader(const StepDesc& desc, const VariableLookup& variables, util::YamlBudget& budget)
      : desc_(desc), variables_(variables), budget_(budget) {
    for (const Item& item : desc.Items) itemNames_.push_back(item.Name);
    for (std::string_view name : SYSTEM_PARAM) {
      if (name != kCodeFolderName) pipelineNames_.push_back(name);
    }
  }

  std::vector<TestCase> Cases(const YamlNode* root) {
    std::vector<TestCase> cases;
    // An empty document may have no node to take a place from, so the problem is put at the start
    // of the text.
    if (!root || root->IsNull()) {
      Problem(1, 1, "the file holds no test case: write a case (a mapping with a name) or a list of them");
      return cases;
    }
    if (root->kind == YamlKind::Mapping) {
      Case(*root, cases);
    } else if (root->kind == YamlKind::Sequence) {
      if (root->Size() == 0) Problem(*root, "the list holds no test case");
      // The size is tested before Visit, so a finished list spends nothing more. An element costs
      // one unit here and another in Case.
      for (std::size_t i = 0; i < root->Size() && Visit(); ++i) Case(root->Item(i), cases);
    } else {
      Problem(*root,
              "expected a test case (a mapping) or a list of them, found " + util::DescribeYamlNode(*root));
    }
    return cases;
  }

  // The first problems in the order of the text.
  TestFileFailure Failure() && {
    std::stable_sort(listed_.begin(), listed_.end(), [](const YamlProblem& a, const YamlProblem& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    // Cutting must follow the sort, or the list would hold the first problems noted rather than
    // the first in the text. The count is not cut: 25 problems give 20 listed and a count of 25.
    if (listed_.size() > kListedTestProblems) listed_.resize(kListedTestProblems);
    return TestFileFailure{std::move(listed_), count_};
  }
  bool Failed() const { return count_ > 0; }

 private:
  void Problem(std::uint32_t line, std::uint32_t column, std::string what) {
    // Counted even when the list is full, so the total stays right while a file full of mistakes
    // cannot make the list grow without limit.
    ++count_;
    if (listed_.size() < kKeptProblems) listed_.push_back(YamlProblem{line, column, std::move(what)});
  }
  void Problem(const YamlNode& node, std::string what) { Problem(node.line, node.column, std::move(what)); }

  // Spends one unit of work; false, with the problem noted once, when the
  // document's aliases would make reading it take far more than its size.
  bool Visit() {
    // Loops over the tree ask this before going on to the next entry; without it, aliases that
    // repeat a large node would be walked again for each use. The flag is needed because several
    // nested loops can each see the budget run out.
    if (budget_.Spend()) return true;
    if (!exhaustedNoted_) Problem(0, 0, std::string(util::kYamlBudgetExhausted));
    exhaustedNoted_ = true;
    return false;
  }

  // The keys of `mapping` that `known` lacks, each placed with the nearest
  // known key; true when every key is a known text.
  bool KnownKeys(const YamlNode& mapping, std::span<const std::string_view> known, std::string_view level) {
    // A bad key does not end the check, and callers go on to read the keys they know by name, so a
    // misspelt key hides no problem elsewhere in the mapping.
    bool allKnown = true;
    for (std::size_t i = 0; i < mapping.Size() && Visit(); ++i) {
      const YamlNode& key = mapping.Key(i);
      if (key.kind != YamlKind::Scalar) {
        Problem(key, "expected a text key " + std::string(level) + ", found " + util::DescribeYamlNode(key));
        allKnown = false;
        continue;
      }
      if (std::find(known.begin(), known.end(), key.AsText()) != known.end()) continue;
      Problem(key, suggesting("unknown key " + util::Quote(key.AsText()) + " " + std::string(level),
                              util::NearestWord(key.AsText(), known)));
      allKnown = false;
    }
    return allKnown;
  }

  // Null means that the key is absent; a key written without a value gives a node whose IsNull
  // holds. Inputs relies on telling these apart. The first of equal keys is the one found, and the
  // pointer lives as long as the tree.
  static const YamlNode* ValueOf(const YamlNode& mapping, std::string_view key) {
    for (std::size_t i = 0; i < mapping.Size(); ++i) {
      if (mapping.Key(i).kind == YamlKind::Scalar && mapping.Key(i).AsText() == key) return &mapping.Value(i);
    }
    return nullptr;
  }

  // A text value; none, with the problem noted, for a list or a mapping.
  std::optional<std::string> Text(const YamlNode& node, std::string_view what) {
    // Any scalar passes, so a number or a boolean need not be quoted to serve as a text.
    if (node.kind == YamlKind::Scalar) return std::string(node.AsText());
    Problem(node, std::string(what) + ": expected a text, found " + util::DescribeYamlNode(node));
    return std::nullopt;
  }

  // A mapping, or null for none; anything else is a problem.
  const YamlNode* Mapping(const YamlNode* node, std::string_view what) {
    if (!node || node->IsNull()) return nullptr;
    if (node->kind == YamlKind::Mapping) return node;
    Problem(*node, std::string(what) + ": expected a mapping, found " + util::DescribeYamlNode(*node));
    return nullptr;
  }

  // `text` with each ${NAME} replaced by the variable's value; an unset
  // variable is a problem at the value. Any other "$" stays as written.
  std::string Substituted(const YamlNode& node, std::string text, std::string_view what) {
    // With B set to "x", "a${B}c" has start 1 and close 4: "a" is copied, "x" added, and i becomes
    // 5, leaving "c" for the final append. The result is "axc".
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t start = text.find("${", i);
      if (start == std::string::npos) break;
      const std::size_t close = text.find('}', start + 2);
      const std::string name =
          close == std::string::npos ? std::string() : text.substr(start + 2, close - start - 2);
      if (!isVariableName(name)) {
        // Only the "${" is passed over, not the text up to "}", so a variable further in is still
        // found: "${${A}}" keeps its outer braces and has the inner ${A} replaced.
        out.append(text, i, start + 2 - i);
        i = start + 2;
        continue;
      }
      out.append(text, i, start - i);
      // The value goes straight to the output and is not scanned again, so a "${" inside a
      // variable's value stays as it is and replacement cannot loop. After an unset variable the
      // scan goes on, so one text can report several.
      if (std::optional<std::string> value = variables_(name)) {
        out += *value;
      } else {
        Problem(node,
                std::string(what) + ": the environment variable " + name + " of ${" + name + "} is not set");
      }
      i = close + 1;
    }
    out.append(text, i, std::string::npos);
    return out;
  }

  // The entries of a mapping of names to texts, each name checked by `check`
  // (which notes the problem and says false when it is not acceptable).
  template <class Check>
  void Entries(const YamlNode* mapping, std::string_view what, EnvEntries& into, Check check) {
    if (!mapping) return;
    for (std::size_t i = 0; i < mapping->Size() && Visit(); ++i) {
      const YamlNode& key = mapping->Key(i);
      if (key.kind != YamlKind::Scalar) {
        Problem(key, std::string(what) + ": expected a name, found " + util::DescribeYamlNode(key));
        continue;
      }
      const std::string name(key.AsText());
      const std::string shown = std::string(what) + " " + name;
      // The value is read before the name is checked, so that an entry wrong in both gets both
      // problems.
      std::optional<std::string> value = Text(mapping->Value(i), shown);
      if (!check(key, name) || !value) continue;
      // Reached only by accepted entries, so a refused name does not also bring a complaint about
      // an unset variable. A later entry of the same name replaces the earlier one.
      into[name] = Substituted(mapping->Value(i), std::move(*value), shown);
    }
  }

  bool IsItem(std::string_view name) const {
    return std::find(itemNames_.begin(), itemNames_.end(), name) != itemNames_.end();
  }
  // Unlike pipelineNames_, this includes WORK_SPACE, so that Inputs and Credentials recognise it
  // and can explain where it belongs.
  bool IsPipelineName(std::string_view name) const {
    return std::find(SYSTEM_PARAM.begin(), SYSTEM_PARAM.end(), name) != SYSTEM_PARAM.end();
  }

  void Inputs(const YamlNode& record, TestCase& testCase) {
    // Both pointers are needed: `inputs` is null for an absent key, an empty value and a wrong
    // kind alike, and `written` tells the last one from the others.
    const YamlNode* written = ValueOf(record, "inputs");
    const YamlNode* inputs = Mapping(written, "inputs");
    // Inputs that are no mapping are one problem, not one for each item.
    if (written && !inputs && !written->IsNull()) return;
    EnvEntries given;
    Entries(inputs, "input", given, [&](const YamlNode& key, const std::string& name) {
      // Items are tried first, so an item that shares its name with a pipeline name can still be
      // answered here.
      if (IsItem(name)) return true;
      if (IsPipelineName(name)) {
        Problem(key, "input " + util::Quote(name) +
                         " is a name the pipeline sets: give it under \"pipeline\"" +
                         (name == kCodeFolderName ? std::string(" (the code folder is \"code\")") : ""));
        return false;
      }
      Problem(key, suggesting("no item of step.yaml is named " + util::Quote(name),
                              util::NearestWord(name, itemNames_)));
      return false;
    });
    for (const Item& item : desc_.Items) {
      // An answer counts by being present, not by its text: an item answered with "" gets the
      // empty text and not its value from step.yaml.
      if (auto answer = given.find(item.Name); answer != given.end()) {
        testCase.params[item.Name] = answer->second;
        if (item.Type == "password") testCase.secrets.push_back(answer->second);
      } else if (inputs && ValueOf(*inputs, item.Name)) {
        // Answered, but with a value that is a problem of its own.
      } else if (!item.Value.empty()) {
        // The descriptor's value is taken as written; ${NAME} is replaced only in what the test
        // file gives.
        testCase.params[item.Name] = item.Value;
      } else {
        // An unanswered item has no line of its own, so the problem points at the inputs mapping,
        // or at the case when there is none.
        const YamlNode& place = inputs ? *inputs : record;
        Problem(place,
                "item " + util::Quote(item.Name) +
                    " is not answered: it has no value in step.yaml, so the case's inputs must give one");
      }
    }
  }

  void Credentials(const YamlNode& record, TestCase& testCase) {
    const YamlNode* credentials = Mapping(ValueOf(record, "credentials"), "credentials");
    // Gathered apart from params because a value must reach both the secrets and the params.
    EnvEntries values;
    Entries(credentials, "credential", values, [&](const YamlNode& key, const std::string& name) {
      if (!isVariableName(name)) {
        Problem(key, "credential " + util::Quote(name) +
                         " is not a name an environment variable can have (letters, digits and \"_\")");
        return false;
      }
      // Names of items and of the pipeline are refused because all three groups share one params
      // map, where a credential would silently replace the item's answer.
      if (IsItem(name) || IsPipelineName(name)) {
        Problem(key, "credential " + util::Quote(name) + " has the name of " +
                         (IsItem(name) ? "an item: give it under \"inputs\"" : "a pipeline name"));
        return false;
      }
      return true;
    });
    for (auto& [name, value] : values) {
      // The copy must come before the move below, or the secret would be recorded as a moved-from
      // text and not be hidden.
      testCase.secrets.push_back(value);
      testCase.params[name] = std::move(value);
    }
  }

  void Pipeline(const YamlNode& record, TestCase& testCase) {
    const YamlNode* pipeline = Mapping(ValueOf(record, "pipeline"), "pipeline");
    // Writes directly into the case's params, after Inputs has filled them, so for a name that is
    // also an item's the value given here stays.
    Entries(pipeline, "pipeline name", testCase.params, [&](const YamlNode& key, const std::string& name) {
      if (name == kCodeFolderName) {
        Problem(key, "WORK_SPACE is the code folder: give the fixture as \"code\"");
        return false;
      }
      if (std::find(pipelineNames_.begin(), pipelineNames_.end(), name) != pipelineNames_.end()) return true;
      Problem(key, suggesting("the pipeline sets no name " + util::Quote(name),
                              util::NearestWord(name, pipelineNames_)));
      return false;
    });
  }

  void Code(const YamlNode& record, TestCase& testCase) {
    const YamlNode* code = ValueOf(record, "code");
    if (!code || code->IsNull()) return;
    std::optional<std::string> path = Text(*code, "code");
    if (!path) return;
    // An empty path is noted but still stored; that does no harm, since one problem is enough to
    // withhold the cases.
    if (path->empty()) Problem(*code, "code: expected the path of a folder");
    testCase.code = std::move(*path);
    // The folder is not looked for here. Its place is kept so that a later problem with it can
    // still point into the test file.
    testCase.codeLine = code->line;
    testCase.codeColumn = code->column;
  }

  // A text, or a list of texts.
  std::vector<std::string> Texts(const YamlNode& node, std::string_view what) {
    std::vector<std::string> texts;
    if (node.kind == YamlKind::Scalar) {
      // A single text becomes a list of one, and an empty value a list of none, so the checks have
      // one shape to deal with.
      if (!node.IsNull()) texts.emplace_back(node.AsText());
      return texts;
    }
    if (node.kind != YamlKind::Sequence) {
      Problem(node, std::string(what) + ": expected a text or a list of texts, found " +
                        util::DescribeYamlNode(node));
      return texts;
    }
    for (std::size_t i = 0; i < node.Size() && Visit(); ++i) {
      if (std::optional<std::string> text = Text(node.Item(i), what)) texts.push_back(std::move(*text));
    }
    return texts;
  }

  void Pattern(const YamlNode& node, const std::string& pattern, std::string_view what) {
    // Tested before compiling, so an overlong pattern does not reach the regular expression
    // compiler: 4096 bytes pass, 4097 do not.
    if (pattern.size() > kMaxPatternBytes) {
      Problem(node,
              std::string(what) + ": a pattern is at most " + std::to_string(kMaxPatternBytes) + " bytes");
      return;
    }
    // Compiled only to find mistakes before anything runs; the result is dropped and the case
    // keeps the pattern's text.
    if (auto compiled = util::LinePattern::Compile(pattern); !compiled) {
      Problem(node, std::string(what) + ": " + util::Quote(pattern) +
                        " is no regular expression: " + compiled.error());
    }
  }

  TextExpectation TextChecks(const YamlNode* node, std::string_view what) {
    TextExpectation expected;
    const YamlNode* checks = Mapping(node, what);
    // No mapping means three empty lists, an expectation that asks nothing of the text.
    if (!checks) return expected;
    KnownKeys(*checks, kTextExpectationKeys, "in " + std::string(what));
    if (const YamlNode* contains = ValueOf(*checks, "contains"))
      expected.contains = Texts(*contains, std::string(what) + ".contains");
    if (const YamlNode* matches = ValueOf(*checks, "matches")) {
      const std::string shown = std::string(what) + ".matches";
      expected.matches = Texts(*matches, shown);
      // A bad pattern in a list is placed at the whole "matches" value, as Texts returns the texts
      // without their nodes; the quoted pattern tells which one it is.
      for (const std::string& pattern : expected.matches) Pattern(*matches, pattern, shown);
    }
    if (const YamlNode* lacks = ValueOf(*checks, "lacks"))
      expected.lacks = Texts(*lacks, std::string(what) + ".lacks");
    return expected;
  }

  // A path below the folder files are looked for in: relative, without "..".
  bool InsideFolder(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    // Compares whole segments, so "a/../b" is refused while "a..b/c" passes. The bound includes
    // path.size() so that a last segment after a final "/" is looked at too; there it is empty and
    // start then moves past the end.
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      if (path.substr(start, end - start) == "..") return false;
      start = end + 1;
    }
    return true;
  }

  void Files(const YamlNode* node, TestCase& testCase) {
    const YamlNode* files = Mapping(node, "files");
    if (!files) return;
    for (std::size_t i = 0; i < files->Size() && Visit(); ++i) {
      const YamlNode& key = files->Key(i);
      if (key.kind != YamlKind::Scalar || !InsideFolder(key.AsText())) {
        Problem(key, "files: expected a relative path without \"..\", found " + util::DescribeYamlNode(key));
        continue;
      }
      const std::string path(key.AsText());
      // A file with an empty value is still recorded, with no conditions on its text.
      testCase.files.push_back(FileExpectation{path, TextChecks(&files->Value(i), "files." + path)});
    }
  }

  void Status(const YamlNode& node, TestCase& testCase) {
    // Anything but a scalar becomes an empty text, which from_chars refuses, so the one test below
    // covers it.
    const std::string_view text = node.kind == YamlKind::Scalar ? node.AsText() : std::string_view();
    int status = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
    // The end must be reached, or "1x" would pass as 1. "-1" and "256" are read as numbers and
    // then fail the range.
    if (node.kind != YamlKind::Scalar || error != std::errc() || end != text.data() + text.size() ||
        status < 0 || status > 255) {
      Problem(node, "status: expected an exit status from 0 to 255, found " + util::DescribeYamlNode(node));
      return;
    }
    testCase.status = status;
  }

  void Within(const YamlNode& node, TestCase& testCase) {
    std::optional<std::string> text = Text(node, "within");
    if (!text) return;
    util::Result<std::chrono::milliseconds> within = ParseDuration(*text);
    if (!within) {
      Problem(node, "within: " + within.error());
      return;
    }
    testCase.within = *within;
  }

  void Expect(const YamlNode& record, TestCase& testCase) {
    const YamlNode* expect = Mapping(ValueOf(record, "expect"), "expect");
    // Without expectations the case keeps its defaults: exit status 0, no conditions on output or
    // files, and no time limit.
    if (!expect) return;
    KnownKeys(*expect, kExpectKeys, "in expect");
    if (const YamlNode* status = ValueOf(*expect, "status")) Status(*status, testCase);
    testCase.output = TextChecks(ValueOf(*expect, "output"), "output");
    Files(ValueOf(*expect, "files"), testCase);
    // An empty "within" means no limit, whereas an empty text would be refused by ParseDuration.
    if (const YamlNode* within = ValueOf(*expect, "within"); within && !within->IsNull())
      Within(*within, testCase);
  }

  void Name(const YamlNode& record, TestCase& testCase) {
    const YamlNode* name = ValueOf(record, "name");
    if (!name || name->IsNull()) {
      Problem(record, "the case has no name");
      return;
    }
    std::optional<std::string> text = Text(*name, "name");
    if (!text) return;
    // A name of spaces and tabs alone counts as empty, but one with other characters keeps its
    // surrounding blanks.
    if (text->find_first_not_of(" \t") == std::string::npos) {
      Problem(*name, "name: the case's name is empty");
      return;
    }
    // Inserted as a copy before the text is moved into the case. The comparison is exact, so names
    // differing in case or blanks are distinct.
    if (!names_.insert(*text).second) Problem(*name, "name: an earlier case is named " + util::Quote(*text));
    testCase.name = std::move(*text);
  }

  void Case(const YamlNode& record, std::vector<TestCase>& cases) {
    if (!Visit()) return;
    if (record.kind != YamlKind::Mapping) {
      Problem(record, "expected a test case (a mapping), found " + util::DescribeYamlNode(record));
      return;
    }
    TestCase testCase;
    testCase.line = record.line;
    testCase.column = record.column;
    KnownKeys(record, kCaseKeys, "in a test case");
    Name(record, testCase);
    // Inputs, Credentials and Pipeline fill the same params in this order, and the last writer of
    // a name wins.
    Inputs(record, testCase);
    Credentials(record, testCase);
    Pipeline(record, testCase);
    Code(record, testCase);
    Expect(record, testCase);
    cases.push_back(std::move(testCase));
  }

  const StepDesc& desc_;
  const VariableLookup& variables_;
  util::YamlBudget& budget_;
  std::vector<std::string_view> itemNames_;
  std::vector<std::string_view> pipelineNames_;
  // Lives as long as the Reader, so a repeated name is found across the whole list of one file,
  // not between files.
  std::set<std::string> names_;
  std::vector<YamlProblem> listed_;
  std::size_t count_ = 0;
  bool exhaustedNoted_ = false;
};

}  // namespace

util::Result<std::vector<TestCase>, TestFileFailure> ReadTestCases(std::string_view text,
                                                                   const StepDesc& desc,
                                                                   const VariableLookup& variables) {
  try {
    // The allowance follows from the length of the text. Parsing draws on it first and the reader
    // gets what is left.
    util::YamlBudget budget = util::YamlBudget::ForDocument(text.size());
    auto document = util::ParseYaml(text, budget);
    // A syntax error leaves no tree to read, so it is the single problem reported.
    if (!document) return tl::unexpected(TestFileFailure{{document.error()}, 1});
    Reader reader(desc, variables, budget);
    std::vector<TestCase> cases = reader.Cases(document->Root());
    // Failure moves the list out of the reader, which must not be used afterwards.
    if (reader.Failed()) return tl::unexpected(std::move(reader).Failure());
    return cases;
  } catch (const std::bad_alloc&) {
    // Memory running out becomes an ordinary failure of this file, so the caller has one kind of
    // result to handle. It has no place in the text, hence line and column 0.
    return tl::unexpected(TestFileFailure{{YamlProblem{0, 0, "not enough memory to read the file"}}, 1});
  }
}

util::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  constexpr std::chrono::milliseconds kMost = std::chrono::hours(24);
  const std::string shown = util::Quote(text);
  const auto digitsEnd = std::find_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; });
  const std::string_view digits(text.data(), static_cast<std::size_t>(digitsEnd - text.begin()));
  const std::string_view unit = text.substr(digits.size());
  long long count = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // False as well for a count too large for long long, so a number of thirty digits is reported as
  // no duration rather than as too long.
  const bool number = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  std::chrono::milliseconds duration{0};
  if (number && unit == "ms") {
    // Needs no bound, as nothing is multiplied; the day's limit is tested at the end. For s and m
    // the count is compared first, against 86400 and 1440, because the conversion to milliseconds
    // could overflow.
    duration = std::chrono::milliseconds(count);
  } else if (number && unit == "s" && count <= kMost.count() / 1000) {
    duration = std::chrono::seconds(count);
  } else if (number && unit == "m" && count <= kMost.count() / 60000) {
    duration = std::chrono::minutes(count);
  } else if (!number || (unit != "ms" && unit != "s" && unit != "m")) {
    return util::Failed(shown + " is no duration: write a whole number and ms, s or m (500ms, 30s, 2m)");
  } else {
    // A sound number and unit beyond the bound, such as "1441m", gets a value just over the limit,
    // so that it ends in the message about a day and not in the one about spelling.
    duration = kMost + std::chrono::milliseconds(1);
  }
  // "0s" is well formed and gets this far; a minus sign does not, since it is no digit and leaves
  // the number empty.
  if (duration.count() <= 0) return util::Failed(shown + ": a time limit must be more than nothing");
  if (duration > kMost) return util::Failed(shown + ": a time limit is at most a day (1440m)");
  return duration;
}

std::string ShownDuration(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  // 90000 divides by 1000 but not by 60000 and gives "90s". Two hours give "120m", as
  // ParseDuration knows no larger unit.
  if (ms % 1000 != 0) return std::to_string(ms) + "ms";
  if (ms % 60000 != 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms / 60000) + "m";
}

}  // namespace kestrix::step
