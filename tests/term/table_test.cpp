/*
 * Checks how tables are laid out and printed, from single line breaks up to whole rendered text.
 * Small tables are compared byte for byte with written-out expectations, and line breaking also
 * with a slow, plain implementation on random input. Very large and random cells are checked for
 * properties instead: joining a cell's lines gives its text back, and reported widths match what
 * the lines show.
 */
#include "term/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "term/width.h"

namespace kestrix::term {
namespace {

using Cells = std::vector<std::string>;

// `spaces` is the number added, not a target width: pad("log", 27) is 30 columns wide.
std::string pad(const std::string& text, std::size_t spaces) { return text + std::string(spaces, ' '); }

const Cells CATALOGUE_HEADER{"SIGN", "NAME", "STATUS", "CREATE_TIME", "MODIFIED_TIME", "DESCRIPTION"};
const std::string TIME = "2020-03-17 14:05:09";

// Header cells are joined by two tabs and end with a space, while in body rows two tabs follow
// every cell. A column is as wide as its longest source line, at most 30 unless a single word is
// wider. So "a\nbb cc" gets width 5 from "bb cc" and is then broken afresh into "a bb" and "cc". A
// body cell with fewer lines than its row is filled with two spaces, padded to the column: pad("
// ", 7) for width 9.
TEST(RenderTable, CatalogueExamples) {
  struct Case {
    const char* what;
    Cells header;
    std::vector<Cells> rows;
    bool eastAsian;
    std::string table;
  } cases[] = {
      {"empty catalogue",
       CATALOGUE_HEADER,
       {},
       false,
       "SIGN\t\tNAME\t\tSTATUS\t\tCREATE TIME\t\tMODIFIED TIME\t\tDESCRIPTION \n"},
      {"one step, columns 9 9 10 19 19 13",
       CATALOGUE_HEADER,
       {{"echo-text", "Echo text", "PROCESSING", TIME, TIME, "Prints a text"}},
       false,
       "SIGN     \t\tNAME     \t\tSTATUS    \t\tCREATE TIME        \t\tMODIFIED TIME      \t\tDESCRIPTION   "
       "\n"
       "echo-text\t\tEcho text\t\tPROCESSING\t\t" +
           TIME + "\t\t" + TIME + "\t\tPrints a text\t\t\n"},
      {"a 33-character description takes two lines in a column 30 wide",
       CATALOGUE_HEADER,
       {{"echo-text", "Echo text", "PROCESSING", TIME, TIME, "Prints a text in the pipeline log"}},
       false,
       "SIGN     \t\tNAME     \t\tSTATUS    \t\tCREATE TIME        \t\tMODIFIED TIME      \t\t" +
           pad("DESCRIPTION", 19) + " \n" + "echo-text\t\tEcho text\t\tPROCESSING\t\t" + TIME + "\t\t" +
           TIME + "\t\tPrints a text in the pipeline \t\t\n" + pad("  ", 7) + "\t\t" + pad("  ", 7) + "\t\t" +
           pad("  ", 8) + "\t\t" + pad("  ", 17) + "\t\t" + pad("  ", 17) + "\t\t" + pad("log", 27) +
           "\t\t\n"},
      {"lines of a cell are broken again as one paragraph",
       {"D"},
       {{"a\nbb cc"}},
       false,
       "D     \n"
       "a bb \t\t\n"
       "cc   \t\t\n"},
      {"Chinese characters count two columns",
       {"NAME", "SIGN"},
       {{"回显文本", "echo"}, {"ab", "x"}},
       false,
       "NAME    \t\tSIGN \n"
       "回显文本\t\techo\t\t\n"
       "ab      \t\tx   \t\t\n"},
      {"colour sequences count nothing in the padding",
       {"STATUS"},
       {{"\x1b[32mOK\x1b[0m"}},
       false,
       "STATUS \n"
       "\x1b[32mOK\x1b[0m    \t\t\n"},
      {"Ambiguous characters narrow", {"NO"}, {{"①"}}, false, "NO \n① \t\t\n"},
      {"Ambiguous characters wide in East Asian mode", {"NO"}, {{"①"}}, true, "NO \n①\t\t\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderTable(c.header, c.rows, c.eastAsian), c.table) << c.what;
}

// Column widths come from the header as given, before trimming: " sign_x " is 8 wide and prints as
// "SIGN X" plus 2 spaces. The long word has 33 columns, so "ID" is padded by 31.
TEST(RenderTable, HeaderFormAndMissingCells) {
  struct Case {
    const char* what;
    Cells header;
    std::vector<Cells> rows;
    std::string table;
  } cases[] = {
      {"underscores, trimming and upper case",
       {" sign_x ", "create_time", "_id_"},
       {},
       "SIGN X  \t\tCREATE TIME\t\tID   \n"},
      {"colour sequences keep their case", {"\x1b[1mid\x1b[0m"}, {}, "\x1b[1mID\x1b[0m \n"},
      {"a header of two lines; the shorter cell pads an empty line",
       {"a_b\nc", "id"},
       {},
       "A B\t\tID \n"
       "C  \t\t   \n"},
      {"a short row gets empty cells",
       {"A", "B", "C"},
       {{"x"}},
       "A\t\tB\t\tC \n"
       "x\t\t \t\t \t\t\n"},
      {"a long row adds a column with an empty header",
       {"A"},
       {{"x", "yy"}},
       "A\t\t   \n"
       "x\t\tyy\t\t\n"},
      {"a word wider than 30 columns widens its column",
       {"ID"},
       {{"word-longer-than-thirty-columns-x"}},
       pad("ID", 31) + " \n" + "word-longer-than-thirty-columns-x\t\t\n"},
      {"the two spaces of a missing line are written whole",
       {"A", "B"},
       {{"x", "aa\nbb\ncc"}},
       "A\t\tB  \n"
       "x\t\taa\t\t\n"
       "  \t\tbb\t\t\n"
       "  \t\tcc\t\t\n"},
      {"empty cells", {""}, {{""}}, " \n\t\t\n"},
      {"no columns", {}, {{}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderTable(c.header, c.rows, false), c.table) << c.what;
}

// A table far larger than one write to the stream: every row once, in order.
TEST(RenderTable, LargeTableHoldsEveryRowOnceInOrder) {
  const Cells header{"SIGN", "DESCRIPTION"};
  // Every sign has 10 characters and every description reaches the 30-column cap, so a row has the
  // same column widths alone as in the full table. Only therefore can the expected text be put
  // together from one-row tables.
  auto row = [](std::size_t i) {
    char sign[16];
    std::snprintf(sign, sizeof sign, "step-%05zu", i);
    return Cells{sign, "Prints the text it is given in the pipeline log " + std::string(sign)};
  };
  auto withoutHeader = [](const std::string& table) { return table.substr(table.find('\n') + 1); };
  const std::string first = RenderTable(header, {row(0)}, false);
  std::string expected = first.substr(0, first.find('\n') + 1);
  std::vector<Cells> rows;
  for (std::size_t i = 0; i < 3000; ++i) {
    rows.push_back(row(i));
    expected += withoutHeader(RenderTable(header, {row(i)}, false));
  }
  // Each row takes two lines of 45 bytes, 270,000 for 3000 rows, just above the 262,144 required;
  // fewer rows or shorter text would fail here.
  ASSERT_GT(expected.size(), 4u * 64 * 1024);
  EXPECT_EQ(RenderTable(header, rows, false), expected);
}

TEST(RenderTable, CaretControlsApplyToEveryCellBeforeLayout) {
  Cells header{"T\x1b]0;x\x07"};
  // Once converted, the first cell is 14 columns wide and sets the column; the header takes 9 and
  // the second cell 12, hence pads of 5 and 2.
  std::vector<Cells> rows{{"\x1b]52;c;aGk=\x07"}, {"\x1b[1mok\x1b[0m"}};
  EXPECT_EQ(RenderTable(header, rows, false, ControlChars::kCaret),
            pad("T^[]0;X^G", 5) + " \n" + "^[]52;c;aGk=^G\t\t\n" + pad("^[[1mok^[[0m", 2) + "\t\t\n");
  // Widths follow what is shown: a right-to-left override takes the eight columns of its name.
  EXPECT_EQ(
      RenderTable({"A", "B"}, {{"x\u202Ey", "z"}, {"long cell", "w"}}, false, ControlChars::kCaret),
      pad("A", 9) + "\t\tB \n" + pad("x<U+202E>y", 0) + "\t\tz\t\t\n" + pad("long cell", 1) + "\t\tw\t\t\n");
  EXPECT_EQ(RenderTable({"T"}, {{"a\rb"}}, false, ControlChars::kKeep), "T  \na\rb\t\t\n");
}

// A control is shown as ^ and the character 0x40 above it, so 0x0D becomes ^M; 0x7F becomes ^?.
// The control 0x9B becomes M-^[ both as a lone byte and as a two-byte UTF-8 sequence. Some
// literals are split because a hex escape would take the following 2 as another digit.
TEST(TableCaretControls, TerminalControlsShownInCaretForm) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc", "a\tb\nc"},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},  // colour is the service's to ask for only through the tool
      {"\x1b[2K", "^[[2K"},
      {"\x1b[2J", "^[[2J"},
      {"\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G"},
      {"\x1b]0;title\x1b\\", "^[]0;title^[\\"},
      {std::string("a\0b", 3), "a^@b"},
      {"\r\x08\x1f\x7f", "^M^H^_^?"},
      {"\xc2\x9b"
       "2J",
       "M-^[2J"},
      {"\x9b"
       "2J",
       "M-^[2J"},
      {"\xc2\x85", "M-^E"},
      {"\xc2\x80", "M-^@"},
      {"\xc2\xa0\xc3\xa9\xe4\xb8\xad\xff", "\xc2\xa0\xc3\xa9\xe4\xb8\xad\xff"},
      // Bidirectional embeddings, overrides and isolates, and their neighbours that stay.
      {"\u202Aa\u202B\u202C\u202D\u202E", "<U+202A>a<U+202B><U+202C><U+202D><U+202E>"},
      {"\u2066\u2067\u2068\u2069", "<U+2066><U+2067><U+2068><U+2069>"},
      {"\u2029\u202F\u2065\u206A\u200F", "\u2029\u202F\u2065\u206A\u200F"},
  };
  for (const auto& c : cases) EXPECT_EQ(CaretControls(c.text), c.shown) << c.shown;
}

// The line-breaking rule written plainly, without pruning, for comparison.
std::vector<std::size_t> referenceBreaks(const std::vector<std::size_t>& widths, std::size_t limit) {
  const std::size_t n = widths.size();
  // Both ends are included, with one space between neighbours: for widths 1, 2, 2 the words 0 and
  // 1 take 1 + 1 + 2 = 4.
  auto width = [&](std::size_t first, std::size_t last) {
    std::size_t sum = last - first;
    for (std::size_t k = first; k <= last; ++k) sum += widths[k];
    return static_cast<std::int64_t>(sum);
  };
  const auto b = static_cast<std::int64_t>(limit);
  // cost[i] is the least cost of laying out the words from i on, and next[i] the first word of the
  // following line, n when there is none. The loop runs backwards because it needs cost[j] of
  // later words.
  std::vector<std::int64_t> cost(n + 1, 0);
  std::vector<std::size_t> next(n + 1, n);
  for (std::size_t i = n; i-- > 0;) {
    // What fits on one line is the last line and costs nothing, whatever its slack; a single last
    // word ends the text even when it is too wide.
    if (width(i, n - 1) <= b || i + 1 == n) continue;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (std::size_t j = i + 1; j < n; ++j) {
      std::int64_t w = width(i, j - 1);
      // The cost is the squared slack, plus a penalty when the line is too wide. With widths 1, 2,
      // 2 and limit 5, breaking before word 1 costs 4 * 4 = 16 and before word 2 only 1 * 1 = 1,
      // so the latter is taken.
      std::int64_t candidate = (b - w) * (b - w) + cost[j] + (w > b ? 100000 : 0);
      // Of equal costs the earliest break wins; BreakLines has to settle ties the same way for the
      // comparison to hold.
      if (candidate < best) {
        best = candidate;
        next[i] = j;
      }
    }
    cost[i] = best;
  }
  std::vector<std::size_t> firstWords;
  for (std::size_t k = 0; k < n; k = next[k]) firstWords.push_back(k);
  return firstWords;
}

TEST(TableLineBreaking, KnownBreaks) {
  using Starts = std::vector<std::size_t>;
  constexpr std::size_t VERY_WIDE = std::size_t{1} << 40;
  struct Case {
    const char* what;
    std::vector<std::size_t> widths;
    std::size_t limit;
    Starts firstWords;
  } cases[] = {
      {"no words", {}, 5, {}},
      {"one word", {3}, 3, {0}},
      {"a bb cc under 5", {1, 2, 2}, 5, {0, 2}},
      {"Prints a text in the pipeline log under 30", {6, 1, 4, 2, 3, 8, 3}, 30, {0, 6}},
      {"empty words take their spaces", {0, 0, 0, 0}, 2, {0, 3}},
      // Every break but one costs more than the overfull line's penalty.
      {"huge widths saturate instead of overflowing", {VERY_WIDE, 1, 1, VERY_WIDE}, VERY_WIDE, {0, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(BreakLines(c.widths, c.limit), c.firstWords) << c.what;
}

TEST(TableLineBreaking, PruningKeepsTheAnswerOfThePlainRule) {
  // A slack of 317 columns costs 100489, more than the penalty for an overfull line, so only the
  // second sweep reaches limits where overfilling pays.
  struct Sweep {
    std::size_t maxWords, maxWidth, minLimit, maxLimit;
  } sweeps[] = {
      {40, 12, 0, 24},      // small limits, some words wider than the limit
      {30, 400, 150, 400},  // limits around where overfull lines can win
  };
  std::mt19937 random(42);
  for (const auto& sweep : sweeps) {
    for (int round = 0; round < 20000; ++round) {
      std::vector<std::size_t> widths(random() % (sweep.maxWords + 1));
      std::size_t limit = sweep.minLimit + random() % (sweep.maxLimit - sweep.minLimit + 1);
      // Widths stop at the limit: with limit 5 and maxWidth 12 they run from 0 to 5, so a line
      // becomes overfull only by joining words.
      for (auto& w : widths) w = random() % (std::min(limit, sweep.maxWidth) + 1);
      ASSERT_EQ(BreakLines(widths, limit), referenceBreaks(widths, limit))
          << "limit " << limit << " widths " << ::testing::PrintToString(widths);
    }
  }
}

TEST(TableCellLayout, HugeCellsLayOutWithoutQuadraticWork) {
  // Ten words of 2 with nine spaces make 29 columns and an eleventh would make 32, so 200000 words
  // fill 20000 lines.
  std::string uniform;
  for (int k = 0; k < 200000; ++k) uniform += k ? " ab" : "ab";
  CellLayout cell = LayOutCell(uniform, false);
  ASSERT_EQ(cell.lines.size(), 20000u);
  for (const auto& line : cell.lines) {
    ASSERT_EQ(line.text, "ab ab ab ab ab ab ab ab ab ab");
    ASSERT_EQ(line.width, 29u);
  }
  EXPECT_EQ(cell.width, 30u);

  // Words of 16 columns leave much slack, so costs grow large along the cell.
  std::mt19937 random(3);
  std::string mixed;
  for (int k = 0; k < 200000; ++k) {
    if (k) mixed += ' ';
    // About a third of the words are 16 wide and the others 0 to 5; a width of 0 puts spaces side
    // by side, which the rejoined text must keep.
    mixed += std::string(random() % 3 ? random() % 6 : 16, 'w');
  }
  cell = LayOutCell(mixed, false);
  std::string rejoined;
  for (const auto& line : cell.lines) {
    ASSERT_LE(DisplayWidth(line.text, false), 30u);
    ASSERT_EQ(line.width, DisplayWidth(line.text, false));
    rejoined += (rejoined.empty() ? "" : " ") + line.text;
  }
  EXPECT_EQ(rejoined, mixed);
}

// True when the only control characters in `text` are line feeds, tabs and
// the ESC that opens a colour sequence.
bool onlySafeControls(const std::string& text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and count as below 0x20.
    unsigned char c = text[k];
    // Only the ESC of a colour sequence is stepped over; the rest of it is printable and passes
    // the check by itself.
    if (c == '\n' || c == '\t' || ColourSequenceLength(text.substr(k)) > 0) continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

TEST(TableCellLayout, AnyBytesLayOutAndRenderWithoutHarm) {
  std::mt19937 random(11);
  const std::string alphabet = "\x1b[0123;mK|a  \n\n\t\x07\x7f\x80\x9b\xa7\xc2\xe4\xb8\xad\xed\xf4\xff";
  auto randomText = [&] {
    std::string text(random() % 48, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = randomText();
    CellLayout cell = LayOutCell(text, round % 2);
    std::string rejoined, paragraph = text;
    for (const auto& line : cell.lines) {
      // The first line is told by its address, because it may be empty and leave `rejoined` empty
      // after it.
      rejoined += (&line == &cell.lines[0] ? "" : " ") + line.text;
      ASSERT_EQ(line.width, VisibleWidth(line.text, round % 2)) << text;
    }
    for (char& c : paragraph) c = c == '\n' ? ' ' : c;
    ASSERT_EQ(rejoined, paragraph);

    ASSERT_TRUE(onlySafeControls(CaretControls(text))) << text;
    // The second row is one cell short, so the filling in of missing cells is exercised too.
    std::vector<Cells> rows{{randomText(), randomText()}, {randomText()}};
    std::string table = RenderTable({randomText(), text}, rows, round % 2, ControlChars::kCaret);
    ASSERT_TRUE(onlySafeControls(table)) << table;
  }
}

}  // namespace
}  // namespace kestrix::term
