/*
 * Renders a step's inputs, credentials and image as Markdown, places such a block in a document
 * and lists how two texts differ. DescriptorDocs joins the sections, whose builders escape
 * descriptor text before it enters a table row. WithDocsBlock looks for the two marker lines and
 * replaces what lies between them, appends a new block, or fails. LineDifferences splits both
 * texts into lines and leaves out what they share at either end.
 */
#include "step/descriptor_docs.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace kestrix::step {
namespace {

// The characters a backslash keeps from being read as table or inline markup.
constexpr std::string_view kMarkupCharacters = "\\`*_[]<>|~&";

// Cells go in as they are, so the caller must escape them: a raw "|" would start another column.
// The cells "a" and "b" give "| a | b |".
std::string tableRow(const std::vector<std::string>& cells) {
  std::string row = "|";
  for (const std::string& cell : cells) row += " " + cell + " |";
  return row + "\n";
}

std::string tableHead(const std::vector<std::string>& titles) {
  std::string rule = "|";
  for (std::size_t i = 0; i < titles.size(); ++i) rule += "---|";
  return tableRow(titles) + rule + "\n";
}

struct ItemRules {
  bool required = false;
  std::vector<std::string> others;  // "trim", "hide: no", each escaped
};

ItemRules readRules(const Item& item) {
  ItemRules rules;
  for (const auto& rule : item.Rules) {
    for (const auto& [key, on] : rule) {
      if (key == "required") {
        // One true entry decides, whatever other rules say; the key stays out of `others` because
        // it has its own column.
        rules.required = rules.required || on;
      } else {
        rules.others.push_back(EscapeMarkdownCell(key) + (on ? "" : ": no"));
      }
    }
  }
  return rules;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
  return text;
}

std::string inputsSection(const std::vector<Item>& items) {
  std::string text = "### Inputs\n\n";
  if (items.empty()) return text + "This step has no inputs.\n";
  text += tableHead({"Label", "Name", "Type", "Default", "Required", "Rules"});
  for (const Item& item : items) {
    const ItemRules rules = readRules(item);
    // `rules.others` was escaped by readRules; escaping the joined text again would make the
    // backslashes visible.
    text += tableRow({EscapeMarkdownCell(item.Label), EscapeMarkdownCell(item.Name),
                      EscapeMarkdownCell(item.Type), EscapeMarkdownCell(item.Value),
                      rules.required ? "yes" : "no", joined(rules.others, ", ")});
  }
  return text;
}

std::string credentialsSection(const std::vector<Certificate>& certificates) {
  std::string text = "### Credentials\n\n";
  if (certificates.empty()) return text + "This step needs no credentials.\n";
  text += tableHead({"Scope", "Type", "Certificate"});
  for (const Certificate& certificate : certificates) {
    text += tableRow({EscapeMarkdownCell(certificate.Scope), EscapeMarkdownCell(certificate.Type),
                      EscapeMarkdownCell(certificate.Certificate)});
  }
  return text;
}

// One line of a document: where it starts, where its text ends (before the
// line feed) and where the next line starts.
struct Line {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// The first line at or after `from` that reads `marker`, a carriage return
// before its line feed allowed.
std::optional<Line> findLine(std::string_view document, std::string_view marker, std::size_t from) {
  for (std::size_t start = from; start < document.size();) {
    const std::size_t feed = document.find('\n', start);
    // A last line without a line feed has both `end` and `next` at the document's size, so a
    // search that goes on from there finds nothing.
    Line line{start, feed == std::string_view::npos ? document.size() : feed, 0};
    line.next = feed == std::string_view::npos ? document.size() : feed + 1;
    std::string_view text = document.substr(line.start, line.end - line.start);
    // Only the compared text loses its carriage return; the offsets still count it, so the marker
    // lines keep their line ends.
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text == marker) return line;
    start = line.next;
  }
  return std::nullopt;
}

std::string withBlockAppended(std::string_view document, std::string_view block) {
  std::string text(document);
  // "abc" gets two line feeds and "abc" with a final line feed gets one, so either way one blank
  // line precedes the marker.
  if (!text.empty()) text += text.ends_with('\n') ? "\n" : "\n\n";
  // `block` must end with a line feed, or the closing marker would share its last line and
  // findLine would not match it later.
  return text + std::string(kDocsBegin) + "\n" + std::string(block) + std::string(kDocsEnd) + "\n";
}

// The lines of `text`, split at each line feed; a text that ends with one
// has an empty last line, so that a missing final line feed is a difference.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

}  // namespace

std::string EscapeMarkdownCell(std::string_view text) {
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one break: skipping the LF keeps it from adding a second "<br>".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      escaped += "<br>";
      continue;
    }
    if (kMarkupCharacters.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string DescriptorDocs(const StepDesc& desc) {
  return inputsSection(desc.Items) + "\n" + credentialsSection(desc.Certificates) + "\n### Image\n\n" +
         EscapeMarkdownCell(desc.Image) + "\n";
}

util::Result<std::string> WithDocsBlock(std::string_view document, std::string_view block) {
  const std::optional<Line> begin = findLine(document, kDocsBegin, 0);
  // The search starts after the opening marker, so a closing marker that stands only before it
  // counts as missing and the document is refused.
  const std::optional<Line> end = findLine(document, kDocsEnd, begin ? begin->next : 0);
  if (!begin && !end) return withBlockAppended(document, block);
  if (!begin || !end) {
    return util::Failed("the line " + std::string(begin ? kDocsEnd : kDocsBegin) + " is missing " +
                        (begin ? "after " : "before ") + std::string(begin ? kDocsBegin : kDocsEnd));
  }
  // Both marker lines stay, so a second run with the same block changes nothing.
  return std::string(document.substr(0, begin->next)) + std::string(block) +
         std::string(document.substr(end->start));
}

std::vector<std::string> LineDifferences(std::string_view found, std::string_view expected) {
  if (found == expected) return {};
  const std::vector<std::string_view> foundLines = splitLines(found);
  const std::vector<std::string_view> expectedLines = splitLines(expected);
  const std::size_t shorter = std::min(foundLines.size(), expectedLines.size());
  std::size_t same = 0;
  while (same < shorter && foundLines[same] == expectedLines[same]) ++same;
  std::size_t sameAtEnd = 0;
  while (sameAtEnd < shorter - same && foundLines[foundLines.size() - 1 - sameAtEnd] ==
                                           expectedLines[expectedLines.size() - 1 - sameAtEnd]) {
    ++sameAtEnd;
  }
  std::vector<std::string> differences = {"@@ line " + std::to_string(same + 1) + " @@"};
  // What lies between the shared ends is one block: lines that match inside it are still listed as
  // removed and added.
  for (std::size_t i = same; i < foundLines.size() - sameAtEnd; ++i) {
    differences.push_back("-" + std::string(foundLines[i]));
  }
  for (std::size_t i = same; i < expectedLines.size() - sameAtEnd; ++i) {
    differences.push_back("+" + std::string(expectedLines[i]));
  }
  return differences;
}

}  // namespace kestrix::step
