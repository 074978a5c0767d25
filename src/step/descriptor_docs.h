#pragma once
// The Markdown page of a step's inputs, credentials and image, and the block
// of a document that holds it between two marker lines.
#include <string>
#include <string_view>
#include <vector>

#include "step/step_desc.h"
#include "util/failure.h"

namespace kestrix::step {

// The lines that open and close the generated block in a document.
inline constexpr std::string_view kDocsBegin = "<!-- kestrix:inputs -->";
inline constexpr std::string_view kDocsEnd = "<!-- kestrix:end -->";

// `text` as one cell of a Markdown table: "|", "\" and the inline-markup
// characters escaped with a backslash, each line break (CR, LF or CR LF) as
// "<br>", so the cell stays on its row and shows the text as written.
std::string EscapeMarkdownCell(std::string_view text);

// The Markdown of `desc`: a table of its items (label, name, type, default,
// required and the other rules), a table of its certificates and its image;
// every line ends with a line feed.
std::string DescriptorDocs(const StepDesc& desc);

// `document` with the lines between its marker lines replaced by `block`,
// every other byte kept; without marker lines, `document` followed by the
// two markers around `block` (after a line feed when it lacks a final one,
// and a blank line). A document with one marker but not the other, or with
// them out of order, is refused: where the block belongs is not known.
util::Result<std::string> WithDocsBlock(std::string_view document, std::string_view block);

// The lines where `found` and `expected` differ, unified style: "@@ line N
// @@" (N the first differing line of `found`), then "-" and each line of
// `found` there, "+" and each line of `expected`. Empty when they are equal.
std::vector<std::string> LineDifferences(std::string_view found, std::string_view expected);

}  // namespace kestrix::step
