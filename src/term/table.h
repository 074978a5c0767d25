#pragma once
// Console tables: cells broken into lines of balanced length, columns padded by
// display width and separated by tabs. Knows nothing of what the cells hold.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::term {

// A cell broken into lines, and the columns it asks of its column.
struct CellLine {
  std::string text;
  std::size_t width;  // the columns it shows
};
struct CellLayout {
  std::vector<CellLine> lines;
  std::size_t width;
};

// Least-raggedness breaking of words with the given display widths under the
// limit: the index of the first word of each line, in order (empty for no
// words). A line of words i..j-1 costs (limit - width)^2, plus 100000 when it
// is wider than the limit; ties go to the shorter line; a last line costs
// nothing when it fits or holds a single word. Costs saturate instead of overflowing, and the widths' sum
// must fit in std::size_t (it does for widths measured from text in memory).
std::vector<std::size_t> BreakLines(const std::vector<std::size_t>& wordWidths, std::size_t limit);

// Lays out one cell: its lines (at line feeds) joined into one paragraph,
// split at every space, and broken again with a limit of the widest line
// capped at 30 columns but never narrower than the widest word. A cell that
// needs no breaking becomes its own line, without a copy.
CellLayout LayOutCell(std::string text, bool eastAsian);

// `text` with every character that could drive a terminal shown instead: a
// control character in caret notation (U+0000 as "^@", ESC as "^[", DEL as
// "^?", and a C1 control U+0080..U+009F or a stray byte 0x80..0x9F as "M-" and
// the caret form of its low seven bits, U+009B as "M-^["), so colour and erase
// sequences too; a bidirectional embedding, override or isolate (U+202A..U+202E,
// U+2066..U+2069) as "<U+202E>". Line feeds and tabs are kept.
std::string CaretControls(std::string_view text);

// What RenderTable does with control characters in the cells.
enum class ControlChars {
  kKeep,   // written as they are
  kCaret,  // passed through CaretControls before layout, for a terminal
};

// The table as text. Columns number as many as the longest of the header and
// the rows; missing cells are empty. Header lines are written with "_" as
// spaces, trimmed and in upper case (ASCII), each padded to its column, with
// two tabs between columns and one space after the last. Every body line of a
// cell is padded to its column and followed by two tabs, the last column's
// too; a cell with fewer lines than its row shows two spaces for each line it
// lacks; a line wider than its column is written whole.
// WriteTable writes the same on `os`, a row at a time; the cells' texts move
// into their layout, so a large table does not hold them twice.
void WriteTable(std::ostream& os, const std::vector<std::string>& header,
                std::vector<std::vector<std::string>> rows, bool eastAsian,
                ControlChars controls = ControlChars::kKeep);
std::string RenderTable(const std::vector<std::string>& header, std::vector<std::vector<std::string>> rows,
                        bool eastAsian, ControlChars controls = ControlChars::kKeep);

}  // namespace kestrix::term
