/*
 * Builds the JUnit document in memory with pugixml and returns it as UTF-8 text. JunitReport sums
 * each file's cases into a testsuite, then has addCase write an element for each case. Names,
 * paths and failure texts pass through xmlText first, because pugixml escapes markup such as "<"
 * when saving but does not replace characters that XML 1.0 forbids. The totals over all files go
 * on the root element last.
 */
#include "step/test_report.h"

#include <cstdio>
#include <pugixml.hpp>
#include <sstream>

#include "util/text.h"

namespace kestrix::step {
namespace {

bool allowedInXml(char32_t point) {
  if (point < 0x20) return point == '\t' || point == '\n' || point == '\r';
  return point != 0xFFFE && point != 0xFFFF;
}

// `text` with what XML 1.0 cannot hold replaced: C0 controls as "^X" (escape
// as "^["), other refused characters and bytes that are not UTF-8 as U+FFFD.
std::string xmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    const std::size_t length = util::Utf8Sequence(text, i, point);
    // Only the one bad byte is replaced and decoding resumes at the next, so "a", 0xFF, "b" keeps
    // both letters around one U+FFFD.
    if (length == 0) {
      util::AppendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    if (allowedInXml(point)) {
      out.append(text, i, length);
    } else if (point < 0x20) {
      out += '^';
      // Adding 0x40 gives the caret letter: 0x1B becomes 0x5B, which is "[", and 0x01 becomes "A".
      out += static_cast<char>(point + 0x40);
    } else {
      util::AppendUtf8(out, 0xFFFD);
    }
    i += length;
  }
  return out;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

void addCase(pugi::xml_node suite, const std::string& path, const ReportedCase& reported) {
  pugi::xml_node testCase = suite.append_child("testcase");
  testCase.append_attribute("name").set_value(xmlText(reported.name).c_str());
  testCase.append_attribute("classname").set_value(xmlText(path).c_str());
  testCase.append_attribute("time").set_value(seconds(reported.seconds).c_str());
  // A passed case gets no child element. A failed one gets a single failure element however many
  // expectations it missed, and front() below relies on the list not being empty.
  if (reported.failures.empty()) return;
  pugi::xml_node failure = testCase.append_child("failure");
  failure.append_attribute("message").set_value(xmlText(reported.failures.front()).c_str());
  failure.append_attribute("type").set_value("expectation");
  std::string text;
  for (const std::string& line : reported.failures) text += line + "\n";
  if (!reported.outputTail.empty()) {
    text += "last lines of the output:\n";
    for (const std::string& line : reported.outputTail) text += line + "\n";
  }
  failure.append_child(pugi::node_pcdata).set_value(xmlText(text).c_str());
}

}  // namespace

std::string JunitReport(const std::vector<ReportedFile>& files) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node suites = document.append_child("testsuites");
  std::size_t allTests = 0, allFailures = 0;
  double allSeconds = 0;
  for (const ReportedFile& file : files) {
    pugi::xml_node suite = suites.append_child("testsuite");
    std::size_t failures = 0;
    double total = 0;
    for (const ReportedCase& reported : file.cases) {
      // Counts failed cases, not failed expectations: a case that missed three adds 1.
      failures += reported.failures.empty() ? 0 : 1;
      // Summed before rounding, so three cases of 0.0004 seconds each show 0.000 while their suite
      // shows 0.001.
      total += reported.seconds;
    }
    suite.append_attribute("name").set_value(xmlText(file.path).c_str());
    suite.append_attribute("tests").set_value(static_cast<unsigned long long>(file.cases.size()));
    suite.append_attribute("failures").set_value(static_cast<unsigned long long>(failures));
    suite.append_attribute("errors").set_value(0);
    suite.append_attribute("skipped").set_value(0);
    suite.append_attribute("time").set_value(seconds(total).c_str());
    for (const ReportedCase& reported : file.cases) addCase(suite, file.path, reported);
    allTests += file.cases.size();
    allFailures += failures;
    allSeconds += total;
  }
  // Attributes appended after the child suites are still written in the root's opening tag, so the
  // totals can wait for the loop to end.
  suites.append_attribute("tests").set_value(static_cast<unsigned long long>(allTests));
  suites.append_attribute("failures").set_value(static_cast<unsigned long long>(allFailures));
  suites.append_attribute("errors").set_value(0);
  suites.append_attribute("time").set_value(seconds(allSeconds).c_str());
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace kestrix::step
