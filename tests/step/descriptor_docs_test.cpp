/*
 * The generated Markdown page for a step is checked from its smallest part upwards: escaping of
 * one cell, one table row, the whole page, then placing that page between marker lines in an
 * existing document. The last test covers the line report that tells a found text from an expected
 * one. Tables of cases drive most tests, and each failure prints the name or text of its case.
 * Nothing touches the disk; texts go in and come out as strings.
 */
#include "step/descriptor_docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step/descriptor.h"

namespace kestrix::step {
namespace {

// A cell must stay on one table line and show its text literally. Markup characters therefore get
// a backslash, while a line break becomes a break tag, since a raw line feed would end the row. CR
// LF counts as one break, but two line feeds give two. Parentheses stay as they are, because
// escaping the square brackets already stops a link.
TEST(EscapeMarkdownCell, Cases) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain text", "Text to print", "Text to print"},
      {"a table bar", "a|b", "a\\|b"},
      {"backticks", "`code`", "\\`code\\`"},
      {"a backslash", "C:\\dir", "C:\\\\dir"},
      {"emphasis", "*a* _b_", "\\*a\\* \\_b\\_"},
      {"a link", "[x](y)", "\\[x\\](y)"},
      {"an HTML tag", "<b>", "\\<b\\>"},
      {"strike-through and an entity", "~a~ &amp;", "\\~a\\~ \\&amp;"},
      {"a line feed", "a\nb", "a<br>b"},
      {"a carriage return", "a\rb", "a<br>b"},
      {"CR LF is one break", "a\r\nb", "a<br>b"},
      {"two line feeds are two", "a\n\nb", "a<br><br>b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeMarkdownCell(c.text), c.expected) << c.what;
}

// Heading and column lines that precede the first row. The row tests search for this exact text,
// so changing a column here affects them and the whole-page test.
const std::string kItemsHead =
    "### Inputs\n\n"
    "| Label | Name | Type | Default | Required | Rules |\n"
    "|---|---|---|---|---|---|\n";

// The inputs table's row for the one item of `desc`.
std::string RowOf(const std::string& docs) {
  const std::size_t start = docs.find(kItemsHead);
  // Returning the page in place of a row makes the caller's comparison fail with the full text in
  // view.
  if (start == std::string::npos) return "no table: " + docs;
  const std::size_t rowStart = start + kItemsHead.size();
  // The length is counted so that the row keeps its line feed: a row starting at 100 with its line
  // feed at 130 gives 31 characters.
  return docs.substr(rowStart, docs.find('\n', rowStart) + 1 - rowStart);
}

// The required rule has a column of its own and is left out of the Rules column, whichever rule it
// stands in. Other rules are listed by name when true and with ": no" when false. So {required:
// false, trim: true} followed by {hide: false} gives "no" under Required and "trim, hide: no"
// under Rules.
TEST(DescriptorDocs, ItemRows) {
  struct Case {
    const char* what;
    // The initialisers start with label, name, type and value, then the list of rules; each rule
    // is itself a list of key and flag pairs.
    Item item;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"no rules",
       {"Text", "ECHO_TEXT", "input", "", {}, {}, {}},
       "| Text | ECHO\\_TEXT | input |  | no |  |\n"},
      {"required and a default",
       {"Text", "ECHO_TEXT", "input", "hello", {{{"required", true}}}, {}, {}},
       "| Text | ECHO\\_TEXT | input | hello | yes |  |\n"},
      {"required false, other rules on and off",
       {"T", "n", "input", "", {{{"required", false}, {"trim", true}}, {{"hide", false}}}, {}, {}},
       "| T | n | input |  | no | trim, hide: no |\n"},
      {"required in a later rule",
       {"T", "n", "input", "", {{{"trim", true}}, {{"required", true}}}, {}, {}},
       "| T | n | input |  | yes | trim |\n"},
      {"markup in the label and the value",
       {"a|b `c`", "n", "input", "x*y\r\nz<w>", {}, {}, {}},
       "| a\\|b \\`c\\` | n | input | x\\*y<br>z\\<w\\> | no |  |\n"},
      {"markup in a rule's name",
       {"T", "n", "input", "", {{{"a|b", true}}}, {}, {}},
       "| T | n | input |  | no | a\\|b |\n"},
  };
  for (const Case& c : cases) {
    // The descriptor holds just this one item, so the first row after the table head is the one
    // under test.
    StepDesc desc{"Echo", "echo", "", "steps/echo:1", {}, {c.item}};
    EXPECT_EQ(RowOf(DescriptorDocs(desc)), c.row) << c.what;
  }
}

TEST(DescriptorDocs, WholePage) {
  const StepDesc desc{"Echo",
                      "echo",
                      "",
                      "steps/echo_text:1",
                      {{"org", "ssh", "deploy|key"}},
                      {{"Text", "ECHO_TEXT", "input", "hi", {{{"required", true}}}, {}, {}},
                       {"Count", "COUNT", "number", "", {}, {}, {}}}};
  // The sections come in a fixed order with a blank line between them. Escaping also reaches the
  // certificate and the image name, and the step's own name and sign do not appear.
  EXPECT_EQ(DescriptorDocs(desc), kItemsHead +
                                      "| Text | ECHO\\_TEXT | input | hi | yes |  |\n"
                                      "| Count | COUNT | number |  | no |  |\n"
                                      "\n### Credentials\n\n"
                                      "| Scope | Type | Certificate |\n"
                                      "|---|---|---|\n"
                                      "| org | ssh | deploy\\|key |\n"
                                      "\n### Image\n\n"
                                      "steps/echo\\_text:1\n");
}

// An empty list gives a sentence in place of a table, so no section shows a head without rows.
TEST(DescriptorDocs, NoItemsNoCertificates) {
  const StepDesc desc{"Echo", "echo", "", "steps/echo:1", {}, {}};
  EXPECT_EQ(DescriptorDocs(desc),
            "### Inputs\n\nThis step has no inputs.\n"
            "\n### Credentials\n\nThis step needs no credentials.\n"
            "\n### Image\n\nsteps/echo:1\n");
}

// Markers count only as whole lines, with either line ending. Without them the block goes at the
// end after a blank line, and an empty document gets no blank line before it. One marker without
// the other is refused, as is an end before its begin, because the extent to replace would be
// unknown. Text outside the first block is kept as it is, including the line endings of the marker
// lines.
TEST(WithDocsBlock, Cases) {
  const std::string block = "new 1\nnew 2\n";
  const std::string begin = std::string(kDocsBegin) + "\n";
  const std::string end = std::string(kDocsEnd) + "\n";
  const std::string placed = begin + block + end;
  struct Case {
    const char* what;
    std::string document;
    std::string expected;  // "fail: " and the failure's text when refused
  };
  const std::vector<Case> cases = {
      {"an empty document", "", placed},
      {"no markers", "# Title\n", "# Title\n\n" + placed},
      {"no markers nor final line feed", "# Title", "# Title\n\n" + placed},
      {"the block replaced, the rest kept", "# T\n" + begin + "old\n" + end + "tail\n",
       "# T\n" + begin + block + end + "tail\n"},
      {"an empty block replaced", begin + end, placed},
      {"the end marker last, without a line feed", "a\n" + begin + "old\n" + std::string(kDocsEnd),
       "a\n" + begin + block + std::string(kDocsEnd)},
      {"CR LF marker lines",
       "a\r\n" + std::string(kDocsBegin) + "\r\nold\r\n" + std::string(kDocsEnd) + "\r\nz\r\n",
       "a\r\n" + std::string(kDocsBegin) + "\r\n" + block + std::string(kDocsEnd) + "\r\nz\r\n"},
      {"only the first block is replaced", begin + "old\n" + end + begin + "other\n" + end,
       placed + begin + "other\n" + end},
      {"a marker inside a line is not a marker", "x " + std::string(kDocsBegin) + "\n",
       "x " + std::string(kDocsBegin) + "\n\n" + placed},
      {"no end marker", begin + "old\n",
       "fail: the line <!-- kestrix:end --> is missing after <!-- kestrix:inputs -->"},
      {"no begin marker", "old\n" + end,
       "fail: the line <!-- kestrix:inputs --> is missing before <!-- kestrix:end -->"},
      {"the end before the begin", end + begin,
       "fail: the line <!-- kestrix:end --> is missing after <!-- kestrix:inputs -->"},
  };
  for (const Case& c : cases) {
    util::Result<std::string> result = WithDocsBlock(c.document, block);
    // Folds success and failure into one string, so a single table column can state both outcomes.
    EXPECT_EQ(result ? *result : "fail: " + result.error(), c.expected) << c.what;
  }
}

// Placing the same block again must give the same text, otherwise each run would grow the
// document, for instance by one more blank line. The three documents cover empty, appended and
// replaced.
TEST(WithDocsBlock, SecondPlacingChangesNothing) {
  for (const std::string document :
       {"", "# T", "# T\n<!-- kestrix:inputs -->\nold\n<!-- kestrix:end -->\n"}) {
    const std::string once = WithDocsBlock(document, "b\n").value();
    EXPECT_EQ(WithDocsBlock(once, "b\n").value(), once) << document;
  }
}

TEST(LineDifferences, Cases) {
  struct Case {
    const char* what;
    std::string found;
    std::string expected;
    std::vector<std::string> differences;
  };
  const std::vector<Case> cases = {
      {"equal", "a\nb\n", "a\nb\n", {}},
      {"one line changed", "a\nb\nc\n", "a\nB\nc\n", {"@@ line 2 @@", "-b", "+B"}},
      {"lines added at the end", "a\n", "a\nb\nc\n", {"@@ line 2 @@", "+b", "+c"}},
      {"a line removed", "a\nb\nc\n", "a\nc\n", {"@@ line 2 @@", "-b"}},
      {"from an empty text", "", "a\n", {"@@ line 1 @@", "+a"}},
      {"only the final line feed", "a", "a\n", {"@@ line 2 @@", "+"}},
      {"the first and last changed",
       "x\nb\ny\n",
       "X\nb\nY\n",
       {"@@ line 1 @@", "-x", "-b", "-y", "+X", "+b", "+Y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LineDifferences(c.found, c.expected), c.differences) << c.what;
}

}  // namespace
}  // namespace kestrix::step
