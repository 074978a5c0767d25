#pragma once
// A step's own test cases: the files tests/*.yaml of its project, each one
// case or a list of cases, read against the step's descriptor so that every
// problem is found, with its place, before anything runs.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "step/params_file.h"
#include "step/step_desc.h"
#include "util/failure.h"
#include "util/yaml.h"

namespace kestrix::step {

// The folder of a project that holds its test files.
inline constexpr const char* kTestsFolderName = "tests";

// Far beyond any real test file; a larger one is refused before it is read.
inline constexpr std::size_t kMaxTestFileBytes = std::size_t(16) << 20;

// Expectations on a text: it holds every `contains` text, a line of it
// matches every `matches` pattern (a Perl-compatible regular expression, "^"
// and "$" at each line's start and end), and it holds no `lacks` text.
struct TextExpectation {
  std::vector<std::string> contains;
  std::vector<std::string> matches;
  std::vector<std::string> lacks;
};

// A file the run leaves, by its path below the folder it is looked for in.
struct FileExpectation {
  std::string path;
  TextExpectation text;
};

struct TestCase {
  std::string name;
  std::uint32_t line = 0;    // where the case starts in its file
  std::uint32_t column = 0;  //
  // What the case's params.env holds: every item's answer (its value in
  // step.yaml unless the case gives one), the credentials and the pipeline's
  // names, `${NAME}` already replaced.
  EnvEntries params;
  // The values of its credentials and of its answers to password items, as
  // hidden in what is shown of the output (step::WithoutSecrets).
  std::vector<std::string> secrets;
  std::string code;  // the code fixture as written, relative to the test file's folder; empty: none
  std::uint32_t codeLine = 0;
  std::uint32_t codeColumn = 0;
  int status = 0;  // the exit status the run must end with
  TextExpectation output;
  std::vector<FileExpectation> files;
  std::optional<std::chrono::milliseconds> within;  // none: no time limit
};

// The keys of each level of a test file.
inline constexpr std::array<std::string_view, 6> kCaseKeys{"name",     "inputs", "credentials",
                                                           "pipeline", "code",   "expect"};
inline constexpr std::array<std::string_view, 4> kExpectKeys{"status", "output", "files", "within"};
inline constexpr std::array<std::string_view, 3> kTextExpectationKeys{"contains", "matches", "lacks"};

// The value of an environment variable, none when it is unset.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The most problems one file reports; the count says how many there were.
inline constexpr std::size_t kListedTestProblems = 20;

// Why a test file cannot run: its first problems in the order of the text,
// each with its place, and how many there were.
struct TestFileFailure {
  std::vector<util::YamlProblem> listed;
  std::size_t count = 0;
};

// Reads the text of one test file against `desc`. In the values of
// "inputs", "credentials" and "pipeline", each `${NAME}` is replaced by the
// variable's value from `variables`. The failure holds every problem: the
// text's syntax, a key that is not known (with the nearest known one), an
// input no item is named, an item left without an answer, a variable that
// is unset, a name "pipeline" does not set, a bad status, pattern, path or
// duration, a case without a name or with the name of an earlier one.
util::Result<std::vector<TestCase>, TestFileFailure> ReadTestCases(std::string_view text,
                                                                   const StepDesc& desc,
                                                                   const VariableLookup& variables);

// A duration as a test file writes it: a whole number and its unit, "ms",
// "s" or "m" ("500ms", "30s", "2m"), more than nothing and at most a day.
util::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// A duration as the tool shows it, in the largest of the three units that
// gives a whole number ("1500ms", "90s", "2m"): ParseDuration reads it back.
std::string ShownDuration(std::chrono::milliseconds duration);

}  // namespace kestrix::step
