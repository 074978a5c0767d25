#include "term/table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <sstream>

#include "term/width.h"

namespace kestrix::term {
namespace {

using Cost = std::uint64_t;
constexpr Cost MAX_COST = std::numeric_limits<Cost>::max();
constexpr Cost OVERFULL_PENALTY = 100000;
constexpr std::size_t CELL_LIMIT = 30;

Cost addCosts(Cost a, Cost b) { return a > MAX_COST - b ? MAX_COST : a + b; }

// The cost of a line by itself: the squared slack, or the squared excess plus
// the penalty when the line is wider than the limit.
Cost lineCost(std::size_t limit, std::size_t width) {
  Cost gap = width > limit ? width - limit : limit - width;
  Cost square = gap > std::numeric_limits<std::uint32_t>::max() ? MAX_COST : gap * gap;
  return width > limit ? addCosts(square, OVERFULL_PENALTY) : square;
}

// starts[k] is the width of words 0..k-1 plus one space after each, so words
// i..j-1 on one line take starts[j] - starts[i] - 1 columns.
std::vector<std::size_t> lineStarts(const std::vector<std::size_t>& wordWidths) {
  std::vector<std::size_t> starts(wordWidths.size() + 1, 0);
  for (std::size_t k = 0; k < wordWidths.size(); ++k) starts[k + 1] = starts[k] + wordWidths[k] + 1;
  return starts;
}

// With every word within the limit B, the words of a line that exceeds B by e
// also fit on at most 2(B + e)/(B + 1) + 1 lines of at most B, each costing at
// most B^2: together less than 3B^2 + 2eB. Once that is no more than the
// overfull line's 100000 + e^2, which holds for any e when B <= 158 and for
// any e >= 3B, neither that line nor a longer one can win.
bool overfullLinesHopeless(std::size_t excess, std::size_t limit) {
  return limit <= 158 || excess / 3 >= limit;
}

struct Choice {
  Cost cost;
  std::size_t next;
};

// The cheapest first line for the words from i on, whose rest does not fit on
// one line, given the choices already made for every later start.
Choice cheapestBreak(std::size_t i, const std::vector<std::size_t>& starts, const std::vector<Choice>& later,
                     std::size_t limit, bool wordsFit) {
  Choice best{MAX_COST, i + 1};
  for (std::size_t j = i + 1; j + 1 < starts.size(); ++j) {
    std::size_t width = starts[j] - starts[i] - 1;
    Cost own = lineCost(limit, width);
    Cost total = addCosts(own, later[j].cost);
    if (total < best.cost) best = {total, j};
    if (width <= limit) continue;
    // Past the limit, longer lines only get wider and dearer by themselves,
    // and the cost of their rest is never below zero: none can beat `best`.
    if (own >= best.cost || (wordsFit && overfullLinesHopeless(width - limit, limit))) break;
  }
  return best;
}

bool hasFeeds(std::string_view text) { return text.find('\n') != std::string_view::npos; }

// A cell's text split at every space and line feed: what is between them,
// with their widths. Neither separator can be part of a colour sequence or a
// UTF-8 sequence, so words joined by single spaces are as wide as the sum of
// their widths and one column for each space.
struct WordPiece {
  std::size_t start;    // in the cell's text
  std::size_t length;   // in bytes
  std::size_t visible;  // VisibleWidth
};
struct Words {
  std::vector<WordPiece> pieces;
  std::vector<std::size_t> widths;  // DisplayWidth, in which colour sequences count
  std::size_t widestLine = 0;       // VisibleWidth of the widest line between line feeds
};

Words splitWords(std::string_view text, bool eastAsian) {
  Words words;
  std::size_t lineWidth = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find_first_of(" \n", start);
    std::string_view word = text.substr(start, end - start);
    const std::size_t visible = VisibleWidth(word, eastAsian);
    words.pieces.push_back({start, word.size(), visible});
    words.widths.push_back(DisplayWidth(word, eastAsian));
    lineWidth += visible;
    if (end == std::string_view::npos || text[end] == '\n') {
      words.widestLine = std::max(words.widestLine, lineWidth);
      lineWidth = 0;
    } else {
      lineWidth += 1;
    }
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

// One line of a laid-out cell: a stretch of the cell's text, in which the line
// feeds between words show as spaces.
struct LineSpan {
  std::size_t offset;
  std::size_t length;
  std::size_t width;  // the columns it shows
};

// Words first..end-1 on one line, a space between each.
LineSpan joinWords(const std::vector<WordPiece>& pieces, std::size_t first, std::size_t end) {
  const std::size_t from = pieces[first].start;
  LineSpan line{from, pieces[end - 1].start + pieces[end - 1].length - from, end - first - 1};
  for (std::size_t k = first; k < end; ++k) line.width += pieces[k].visible;
  return line;
}

// Lays out one cell as LayOutCell says, adding its lines to `lines`; returns its width.
std::size_t layOutInto(std::string_view text, bool eastAsian, std::vector<LineSpan>& lines) {
  const Words words = splitWords(text, eastAsian);
  std::size_t width = std::min(words.widestLine, CELL_LIMIT);
  std::size_t breakAt = std::max(width, *std::max_element(words.widths.begin(), words.widths.end()));
  const std::vector<std::size_t> firstWords = BreakLines(words.widths, breakAt);
  for (std::size_t k = 0; k < firstWords.size(); ++k) {
    std::size_t end = k + 1 < firstWords.size() ? firstWords[k + 1] : words.pieces.size();
    const LineSpan line = joinWords(words.pieces, firstWords[k], end);
    width = std::max(width, line.width);
    lines.push_back(line);
  }
  return width;
}

std::string caretOf(char32_t control) {
  return {'^', control == 0x7F ? '?' : static_cast<char>(control + 0x40)};
}

// The embeddings, overrides and isolates that reorder the text around them.
bool isBidiControl(char32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// How a character that could drive a terminal is shown, or empty text for one
// that is written as it is. A stray byte 0x80..0x9F is a C1 control to a
// terminal that reads bytes, so it is shown like one.
std::string caretForm(const Utf8Char& ch) {
  if (ch.code == '\n' || ch.code == '\t') return "";
  if (ch.code < 0x20 || ch.code == 0x7F) return caretOf(ch.code);
  if (ch.code >= 0x80 && ch.code <= 0x9F) return "M-" + caretOf(ch.code - 0x80);
  if (isBidiControl(ch.code)) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "<U+%04X>", static_cast<unsigned>(ch.code));
    return shown;
  }
  return "";
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A header line as printed: "_" as space, trimmed, ASCII letters upper case
// except inside colour sequences, whose final letter says what they do.
std::string headerForm(std::string_view line) {
  std::string spaced(line);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::string_view text = spaced;
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  std::string out;
  while (!text.empty()) {
    std::size_t sequence = ColourSequenceLength(text);
    if (sequence > 0) {
      out += text.substr(0, sequence);
      text.remove_prefix(sequence);
      continue;
    }
    char c = text.front();
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    text.remove_prefix(1);
  }
  return out;
}

// A laid-out table: every cell keeps its text, and the lines of all cells,
// cell after cell and row after row, sit in one list, so that a table of
// thousands of rows is not thousands of small lists.
struct LaidOutCell {
  std::string text;
  std::size_t first;  // the cell's first line in TableLayout::lines
  std::size_t count;
  std::size_t width;
  bool feeds;  // whether its lines may hold line feeds to show as spaces
};
struct TableLayout {
  std::size_t columns = 0;
  std::vector<LineSpan> lines;
  std::vector<LaidOutCell> cells;  // `columns` a row

  std::size_t rows() const { return columns == 0 ? 0 : cells.size() / columns; }
  const LaidOutCell& cell(std::size_t row, std::size_t column) const { return cells[row * columns + column]; }
};

// Line `line` of `cell` as shown, its line feeds as spaces.
std::string shownLine(const LaidOutCell& cell, const LineSpan& line) {
  std::string out = cell.text.substr(line.offset, line.length);
  if (cell.feeds) std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Lays out a cell and adds it to the table; its text moves into the layout.
void addCell(TableLayout& table, std::string text, bool eastAsian) {
  const std::size_t first = table.lines.size();
  const std::size_t width = layOutInto(text, eastAsian, table.lines);
  const bool feeds = hasFeeds(text);
  table.cells.push_back({std::move(text), first, table.lines.size() - first, width, feeds});
}

// The cells of a row laid out, as many as the table has columns.
void addRow(TableLayout& table, std::vector<std::string> cells, bool eastAsian, ControlChars controls) {
  cells.resize(table.columns);
  for (std::string& text : cells) {
    if (controls == ControlChars::kCaret) text = CaretControls(text);
    addCell(table, std::move(text), eastAsian);
  }
}

std::size_t heightOf(const TableLayout& table, std::size_t row) {
  std::size_t height = 0;
  for (std::size_t c = 0; c < table.columns; ++c) height = std::max(height, table.cell(row, c).count);
  return height;
}

void widenColumns(std::vector<std::size_t>& widths, const TableLayout& table) {
  for (std::size_t k = 0; k < table.cells.size(); ++k) {
    widths[k % table.columns] = std::max(widths[k % table.columns], table.cells[k].width);
  }
}

void appendHeader(std::string& out, const TableLayout& header, const std::vector<std::size_t>& widths,
                  bool eastAsian) {
  for (std::size_t line = 0, height = heightOf(header, 0); line < height; ++line) {
    for (std::size_t c = 0; c < header.columns; ++c) {
      const LaidOutCell& cell = header.cell(0, c);
      const std::string shown =
          headerForm(line < cell.count ? shownLine(cell, header.lines[cell.first + line]) : "");
      out += shown;
      const std::size_t used = VisibleWidth(shown, eastAsian);
      if (used < widths[c]) out.append(widths[c] - used, ' ');
      out += c + 1 < header.columns ? "\t\t" : " ";
    }
    out += '\n';
  }
}

void appendBodyRow(std::string& out, const TableLayout& table, std::size_t row,
                   const std::vector<std::size_t>& widths) {
  for (std::size_t line = 0, height = heightOf(table, row); line < height; ++line) {
    for (std::size_t c = 0; c < table.columns; ++c) {
      const LaidOutCell& cell = table.cell(row, c);
      std::size_t used = 2;
      if (line < cell.count) {
        const LineSpan& shown = table.lines[cell.first + line];
        out += shownLine(cell, shown);
        used = shown.width;
      } else {
        out += "  ";
      }
      if (used < widths[c]) out.append(widths[c] - used, ' ');
      out += "\t\t";
    }
    out += '\n';
  }
}

// Frees the texts of a row's cells.
void releaseRow(TableLayout& table, std::size_t row) {
  for (std::size_t c = 0; c < table.columns; ++c)
    std::string().swap(table.cells[row * table.columns + c].text);
}

}  // namespace

std::vector<std::size_t> BreakLines(const std::vector<std::size_t>& wordWidths, std::size_t limit) {
  const std::size_t n = wordWidths.size();
  const bool wordsFit =
      std::all_of(wordWidths.begin(), wordWidths.end(), [limit](std::size_t w) { return w <= limit; });
  const std::vector<std::size_t> starts = lineStarts(wordWidths);
  std::vector<Choice> best(n + 1, Choice{0, n});  // for the words from each start on
  for (std::size_t i = n; i-- > 0;) {
    // The rest is the last line, at no cost, when it fits or cannot be broken.
    if (starts[n] - starts[i] - 1 <= limit || i + 1 == n) continue;
    best[i] = cheapestBreak(i, starts, best, limit, wordsFit);
  }
  std::vector<std::size_t> firstWords;
  for (std::size_t k = 0; k < n; k = best[k].next) firstWords.push_back(k);
  return firstWords;
}

CellLayout LayOutCell(std::string text, bool eastAsian) {
  TableLayout table{1, {}, {}};
  addCell(table, std::move(text), eastAsian);
  LaidOutCell& cell = table.cells.front();
  CellLayout layout{{}, cell.width};
  for (const LineSpan& line : table.lines) {
    const bool whole = line.offset == 0 && line.length == cell.text.size() && !cell.feeds;
    layout.lines.push_back({whole ? std::move(cell.text) : shownLine(cell, line), line.width});
  }
  return layout;
}

std::string CaretControls(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const Utf8Char ch = DecodeUtf8(text);
    const std::string shown = caretForm(ch);
    out += shown.empty() ? text.substr(0, ch.length) : std::string_view(shown);
    text.remove_prefix(ch.length);
  }
  return out;
}

void WriteTable(std::ostream& os, const std::vector<std::string>& header,
                std::vector<std::vector<std::string>> rows, bool eastAsian, ControlChars controls) {
  std::size_t columns = header.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  TableLayout headerCells{columns, {}, {}};
  addRow(headerCells, header, eastAsian, controls);
  TableLayout body{columns, {}, {}};
  body.lines.reserve(rows.size() * columns);
  body.cells.reserve(rows.size() * columns);
  for (auto& row : rows) addRow(body, std::move(row), eastAsian, controls);
  rows = {};
  std::vector<std::size_t> widths(columns, 0);
  widenColumns(widths, headerCells);
  widenColumns(widths, body);
  // A block of rows at a time: a table of many thousand lines is never held whole as text.
  constexpr std::size_t block = 64 * 1024;
  std::string out;
  appendHeader(out, headerCells, widths, eastAsian);
  for (std::size_t row = 0; row < body.rows(); ++row) {
    appendBodyRow(out, body, row, widths);
    // Freed once written: the texts of a large table are not all held to the end.
    releaseRow(body, row);
    if (out.size() >= block) {
      os << out;
      out.clear();
    }
  }
  os << out;
}

std::string RenderTable(const std::vector<std::string>& header, std::vector<std::vector<std::string>> rows,
                        bool eastAsian, ControlChars controls) {
  std::ostringstream os;
  WriteTable(os, header, std::move(rows), eastAsian, controls);
  return os.str();
}

}  // namespace kestrix::term
