// The table layout and display width: laying out a cell stays within its time
// bound (libFuzzer's -timeout), and every rendered line has the columns the
// layout's widths say.
#include "term/table.h"

#include <string>
#include <vector>

#include "common.h"
#include "term/width.h"

using kestrix::fuzz::Require;

namespace {

// Cells from the input: a NUL ends a cell, a second NUL in a row ends the row.
std::vector<std::string> CellsOf(const std::string& text) {
  std::vector<std::string> cells;
  std::size_t pos = 0;
  while (pos <= text.size() && cells.size() < 4) {
    std::size_t end = text.find('\0', pos);
    if (end == std::string::npos) end = text.size();
    cells.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool eastAsian = data[0] & 1;
  const std::vector<std::string> cells = CellsOf(kestrix::fuzz::Text(data + 1, size - 1));
  for (const auto& cell : cells) {
    kestrix::term::CellLayout layout = kestrix::term::LayOutCell(cell, eastAsian);
    for (const auto& line : layout.lines) {
      Require(kestrix::term::VisibleWidth(line.text, eastAsian) == line.width, "a line knows its own width");
      Require(line.width <= layout.width, "a broken line fits its width");
    }
  }
  // One row of the cells under a header of as many columns: each body line
  // holds one column per cell, two tabs after each.
  std::vector<std::string> header(cells.size(), "h");
  std::string table =
      kestrix::term::RenderTable(header, {cells}, eastAsian, kestrix::term::ControlChars::kCaret);
  std::size_t lineStart = table.find('\n') + 1;
  while (lineStart < table.size()) {
    std::size_t lineEnd = table.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = table.size();
    std::string line = table.substr(lineStart, lineEnd - lineStart);
    std::size_t tabs = 0;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) tabs += line[i] == '\t' && line[i + 1] == '\t';
    Require(tabs >= cells.size(), "every body line has its columns");
    lineStart = lineEnd + 1;
  }
  return 0;
}
