/*
 * Judges one run against its test case and holds two separate text helpers. FailedExpectations
 * compares the exit status, then the printed output, then each expected file, and collects a line
 * for each miss instead of stopping at the first. The same text checks serve output and files.
 * WithoutSecrets masks given strings, and LastLines cuts out the end of a text.
 */
#include "step/test_expectations.h"

#include <algorithm>

#include "util/files.h"
#include "util/pattern.h"
#include "util/text.h"

namespace kestrix::step {
namespace {

// The most of a file the checks read; a larger one fails its expectation.
constexpr std::size_t kMaxCheckedFileBytes = std::size_t(64) << 20;

// Whether a line of `text` matches `pattern`; a pattern that does not
// compile (the reader has refused those) matches nothing.
bool lineMatches(const std::string& pattern, std::string_view text) {
  util::Result<util::LinePattern> compiled = util::LinePattern::Compile(pattern);
  return compiled && compiled->FoundIn(text);
}

// `contains` and `lacks` search the text as a whole, even across line ends, while `matches` needs
// one line that fits. Each miss adds its own entry, and an empty list adds none.
void checkText(const TextExpectation& expected, std::string_view text, const std::string& what,
               std::vector<std::string>& failed) {
  for (const std::string& part : expected.contains) {
    if (text.find(part) == std::string_view::npos) failed.push_back(what + ": lacks " + util::Quote(part));
  }
  for (const std::string& pattern : expected.matches) {
    if (!lineMatches(pattern, text)) failed.push_back(what + ": no line matches " + util::Quote(pattern));
  }
  for (const std::string& part : expected.lacks) {
    if (text.find(part) != std::string_view::npos) failed.push_back(what + ": holds " + util::Quote(part));
  }
}

}  // namespace

std::vector<std::string> FailedExpectations(const TestCase& testCase, const CaseRun& run,
                                            const std::string& folder) {
  if (!run.status) return {run.failure};
  std::vector<std::string> failed;
  if (*run.status != testCase.status) {
    failed.push_back("status: expected " + std::to_string(testCase.status) + ", got " +
                     std::to_string(*run.status));
  }
  checkText(testCase.output, run.output, "output", failed);
  for (const FileExpectation& file : testCase.files) {
    const std::string what = "files." + file.path;
    // A file that cannot be read gives one failure with the reader's reason, and the remaining
    // files are still checked.
    auto text = util::ReadWholeFile(folder + file.path, kMaxCheckedFileBytes);
    if (!text) {
      failed.push_back(what + ": " + text.error().reason);
      continue;
    }
    checkText(file.text, *text, what, failed);
  }
  return failed;
}

std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  constexpr std::string_view kHidden = "******";
  // The longest first: a secret inside another would leave the rest of that one.
  std::vector<std::string> longestFirst = secrets;
  std::sort(longestFirst.begin(), longestFirst.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : longestFirst) {
    // This also skips an empty secret, which would be found at every position and keep the loop
    // below running for ever.
    if (secret.size() < kShortestHiddenSecret) continue;
    // The search resumes after the stars just written, so a secret such as "****" is not found
    // again in its own mask.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kHidden.size()))
      text.replace(at, secret.size(), kHidden);
  }
  return text;
}

std::vector<std::string> LastLines(std::string_view output, std::size_t count) {
  if (output.ends_with('\n')) output.remove_suffix(1);
  std::vector<std::string> lines;
  if (output.empty()) return lines;
  std::size_t end = output.size();
  // Walks backwards: for "a\nb\nc" and a count of 2 it takes "c", then puts "b" in front of it.
  while (lines.size() < count) {
    // `end` is 0 when the text starts with a line feed; `end - 1` would then wrap round and search
    // the whole text again.
    const std::size_t newline = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
    const std::size_t first = newline == std::string_view::npos ? 0 : newline + 1;
    std::string line(output.substr(first, end - first));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.insert(lines.begin(), std::move(line));
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  return lines;
}

}  // namespace kestrix::step
