#include "term/table.h"

#include <algorithm>
#include <cstdint>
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
void lineStarts(const std::vector<std::size_t>& wordWidths, std::vector<std::size_t>& starts) {
  starts.assign(wordWidths.size() + 1, 0);
  for (std::size_t k = 0; k < wordWidths.size(); ++k) starts[k + 1] = starts[k] + wordWidths[k] + 1;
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

// The lists that breaking one paragraph needs; kept, they serve the next one
// without new allocations.
struct LineBreaking {
  std::vector<std::size_t> starts;
  std::vector<Choice> best;  // for the words from each start on
  std::vector<std::size_t> firstWords;
};

// BreakLines into `work`; returns its list of first words.
const std::vector<std::size_t>& breakLinesInto(const std::vector<std::size_t>& wordWidths, std::size_t limit,
                                               LineBreaking& work) {
  const std::size_t n = wordWidths.size();
  const bool wordsFit =
      std::all_of(wordWidths.begin(), wordWidths.end(), [limit](std::size_t w) { return w <= limit; });
  lineStarts(wordWidths, work.starts);
  const std::vector<std::size_t>& starts = work.starts;
  std::vector<Choice>& best = work.best;
  best.assign(n + 1, Choice{0, n});
  for (std::size_t i = n; i-- > 0;) {
    // The rest is the last line, at no cost, when it fits or cannot be broken.
    if (starts[n] - starts[i] - 1 <= limit || i + 1 == n) continue;
    best[i] = cheapestBreak(i, starts, best, limit, wordsFit);
  }
  work.firstWords.clear();
  for (std::size_t k = 0; k < n; k = best[k].next) work.firstWords.push_back(k);
  return work.firstWords;
}

// What one pass over a cell's text finds.
struct TextScan {
  bool feeds = false;  // a line feed
  bool plain = true;   // printable ASCII and line feeds only: a column a byte
};

TextScan scan(std::string_view text) {
  // Or-ed over bytes rather than stopping at the first unusual one, so that
  // the compiler checks many bytes at a time.
  std::uint8_t unusual = 0;
  for (unsigned char c : text) {
    unusual |= static_cast<std::uint8_t>((static_cast<std::uint8_t>(c - 0x20) >= 0x5F) & (c != '\n'));
  }
  return {text.find('\n') != std::string_view::npos, unusual == 0};
}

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

// Fills `words`, whose lists keep their storage from cell to cell.
void splitWords(std::string_view text, const TextScan& scanned, bool eastAsian, Words& words) {
  const bool coloured = !scanned.plain && text.find('\x1b') != std::string_view::npos;
  words.pieces.clear();
  words.widths.clear();
  words.widestLine = 0;
  constexpr std::size_t none = std::string_view::npos;
  std::size_t lineWidth = 0;
  // The next line feed is kept, so a text of many words is searched once for them.
  std::size_t feed = scanned.feeds ? text.find('\n') : none;
  for (std::size_t start = 0;;) {
    if (feed != none && feed < start) feed = text.find('\n', start);
    const std::size_t end = std::min(text.find(' ', start), feed);
    std::string_view word = text.substr(start, end - start);
    const std::size_t width = scanned.plain ? word.size() : DisplayWidth(word, eastAsian);
    const std::size_t visible = coloured ? VisibleWidth(word, eastAsian) : width;
    words.pieces.push_back({start, word.size(), visible});
    words.widths.push_back(width);
    lineWidth += visible;
    if (end == none || end == feed) {
      words.widestLine = std::max(words.widestLine, lineWidth);
      lineWidth = 0;
    } else {
      lineWidth += 1;
    }
    if (end == none) return;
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

// The storage that laying out one cell needs, kept from cell to cell of a table.
struct LayoutScratch {
  Words words;
  LineBreaking breaking;
};

// Lays out one cell as LayOutCell says, adding its lines to `lines`; returns its width.
std::size_t layOutInto(std::string_view text, const TextScan& scanned, bool eastAsian, LayoutScratch& scratch,
                       std::vector<LineSpan>& lines) {
  // Most cells are one short line: joined and split again it comes back as it
  // is, and it fits its own width. Colour sequences are left to the full rule,
  // where they count in words but not in lines.
  if (!scanned.feeds && (scanned.plain || text.find('\x1b') == std::string_view::npos)) {
    std::size_t width = scanned.plain ? text.size() : DisplayWidth(text, eastAsian);
    if (width <= CELL_LIMIT) {
      lines.push_back({0, text.size(), width});
      return width;
    }
  }
  splitWords(text, scanned, eastAsian, scratch.words);
  const Words& words = scratch.words;
  std::size_t width = std::min(words.widestLine, CELL_LIMIT);
  std::size_t breakAt = std::max(width, *std::max_element(words.widths.begin(), words.widths.end()));
  const std::vector<std::size_t>& firstWords = breakLinesInto(words.widths, breakAt, scratch.breaking);
  for (std::size_t k = 0; k < firstWords.size(); ++k) {
    std::size_t end = k + 1 < firstWords.size() ? firstWords[k + 1] : words.pieces.size();
    const LineSpan line = joinWords(words.pieces, firstWords[k], end);
    width = std::max(width, line.width);
    lines.push_back(line);
  }
  return width;
}

// Writes a line of `text` as shown, its line feeds as spaces, at `at`; returns its end.
char* putLine(char* at, std::string_view text, const LineSpan& line, bool feeds) {
  char* end = std::copy_n(text.data() + line.offset, line.length, at);
  if (feeds) std::replace(at, end, '\n', ' ');
  return end;
}

std::string caretOf(char32_t control) {
  return {'^', control == 0x7F ? '?' : static_cast<char>(control + 0x40)};
}

// How a character that could drive a terminal is shown, or empty text for one
// that is written as it is. A stray byte 0x80..0x9F is a C1 control to a
// terminal that reads bytes, so it is shown like one.
std::string caretForm(const Utf8Char& ch) {
  if (ch.code == '\n' || ch.code == '\t') return "";
  if (ch.code < 0x20 || ch.code == 0x7F) return caretOf(ch.code);
  if (ch.code >= 0x80 && ch.code <= 0x9F) return "M-" + caretOf(ch.code - 0x80);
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
  LayoutScratch scratch;

  std::size_t rows() const { return columns == 0 ? 0 : cells.size() / columns; }
  const LaidOutCell& cell(std::size_t row, std::size_t column) const { return cells[row * columns + column]; }
};

// Line `line` of `cell` as shown.
std::string shownLine(const LaidOutCell& cell, const LineSpan& line) {
  std::string out(line.length, ' ');
  putLine(out.data(), cell.text, line, cell.feeds);
  return out;
}

// Lays out a cell and adds it to the table; its text moves into the layout.
void addCell(TableLayout& table, std::string text, bool eastAsian) {
  const TextScan scanned = scan(text);
  const std::size_t first = table.lines.size();
  const std::size_t width = layOutInto(text, scanned, eastAsian, table.scratch, table.lines);
  table.cells.push_back({std::move(text), first, table.lines.size() - first, width, scanned.feeds});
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
      const std::string shown = headerForm(line < cell.count ? shownLine(cell, header.lines[cell.first + line]) : "");
      out += shown;
      const std::size_t used = VisibleWidth(shown, eastAsian);
      if (used < widths[c]) out.append(widths[c] - used, ' ');
      out += c + 1 < header.columns ? "\t\t" : " ";
    }
    out += '\n';
  }
}

// The most bytes a row's lines take: the lines of a cell are parts of its
// text, and each line of a column, or the two spaces for a missing line, is
// padded to at most the column's width and followed by two tabs.
std::size_t rowBound(const TableLayout& table, std::size_t row, const std::vector<std::size_t>& widths) {
  std::size_t line = 1, texts = 0;
  for (std::size_t c = 0; c < table.columns; ++c) {
    line += 2 + widths[c] + 2;
    texts += table.cell(row, c).text.size();
  }
  return heightOf(table, row) * line + texts;
}

// Written into room made beforehand: a row is hundreds of short pieces, each
// too small to be worth a bounds check and a call of its own.
void appendBodyRow(std::string& out, const TableLayout& table, std::size_t row, const std::vector<std::size_t>& widths) {
  const std::size_t from = out.size();
  out.resize(from + rowBound(table, row, widths));
  char* at = out.data() + from;
  for (std::size_t line = 0, height = heightOf(table, row); line < height; ++line) {
    for (std::size_t c = 0; c < table.columns; ++c) {
      const LaidOutCell& cell = table.cell(row, c);
      std::size_t used = 2;
      if (line < cell.count) {
        const LineSpan& shown = table.lines[cell.first + line];
        at = putLine(at, cell.text, shown, cell.feeds);
        used = shown.width;
      } else {
        at = std::fill_n(at, 2, ' ');
      }
      if (used < widths[c]) at = std::fill_n(at, widths[c] - used, ' ');
      at = std::fill_n(at, 2, '\t');
    }
    *at++ = '\n';
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

// Frees the texts of a row's cells.
void releaseRow(TableLayout& table, std::size_t row) {
  for (std::size_t c = 0; c < table.columns; ++c) std::string().swap(table.cells[row * table.columns + c].text);
}

}  // namespace

std::vector<std::size_t> BreakLines(const std::vector<std::size_t>& wordWidths, std::size_t limit) {
  LineBreaking work;
  breakLinesInto(wordWidths, limit, work);
  return std::move(work.firstWords);
}

CellLayout LayOutCell(std::string text, bool eastAsian) {
  TableLayout table{1, {}, {}, {}};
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
    std::size_t length = ColourSequenceLength(text);
    std::string shown;
    if (length == 0) {
      Utf8Char ch = DecodeUtf8(text);
      length = ch.length;
      shown = caretForm(ch);
    }
    if (shown.empty()) shown = text.substr(0, length);
    out += shown;
    text.remove_prefix(length);
  }
  return out;
}

void WriteTable(std::ostream& os, const std::vector<std::string>& header, std::vector<std::vector<std::string>> rows,
                bool eastAsian, ControlChars controls) {
  std::size_t columns = header.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  TableLayout headerCells{columns, {}, {}, {}};
  addRow(headerCells, header, eastAsian, controls);
  TableLayout body{columns, {}, {}, {}};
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
    // Freed while it is fresh in the cache: at the end, every line would come from memory again.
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
