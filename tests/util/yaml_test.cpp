/*
 * Short YAML texts go through ParseYaml, and the resulting node tree, or the wording of the
 * refusal, is compared with what is expected. Parse serves the texts that must be accepted and
 * ParseError those that must be refused; both build a new budget from the length of the text, so
 * one parse cannot use up the allowance of another. Find and Keys then read mappings by position,
 * which lets the tests check key order as well as content. The key index, the budget and the
 * mismatch list are also driven directly, without a parse, or with one only to obtain nodes.
 */
#include "util/yaml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "util/yaml_key_index.h"

namespace kestrix::util {
namespace {

// The document of `text`; a test failure (and an empty document) when it is refused.
YamlDocument Parse(const std::string& text) {
  YamlBudget budget = YamlBudget::ForDocument(text.size());
  auto document = ParseYaml(text, budget);
  if (!document) {
    ADD_FAILURE() << "refused: " << document.error().Text();
    return YamlDocument();
  }
  // The dereferenced result is an lvalue, so the explicit move is what hands the document over
  // instead of asking for a copy.
  return std::move(*document);
}

// The failure ParseYaml gives for `text`, or "no error".
std::string ParseError(const std::string& text) {
  YamlBudget budget = YamlBudget::ForDocument(text.size());
  auto document = ParseYaml(text, budget);
  return document ? "no error" : document.error().Text();
}

// The value under `key` in a mapping, or null.
const YamlNode* Find(const YamlNode& mapping, std::string_view key) {
  // A linear scan that stops at the first match is enough, because the reader keeps a repeated key
  // only once. The returned pointer leads into the document, so the document must stay alive while
  // it is used.
  for (std::size_t i = 0; i < mapping.Size(); ++i) {
    if (mapping.Key(i).Text() == key) return &mapping.Value(i);
  }
  return nullptr;
}

std::vector<std::string> Keys(const YamlNode& mapping) {
  // The keys are copied into strings, so the list stays valid after a temporary document is gone.
  // Their order is that of the mapping, and tests rely on it.
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < mapping.Size(); ++i) keys.emplace_back(mapping.Key(i).Text());
  return keys;
}

TEST(YamlReader, ScalarsKeepTextStyleAndLine) {
  YamlDocument doc = Parse(
      "# comment\n"
      "plain: 007\n"
      "quoted: \"a\\tb\"\n"
      "single: 'it''s'\n"
      "block: |\n"
      "  one\n"
      "  two\n"
      "folded: >\n"
      "  one\n"
      "  two\n");
  const YamlNode& root = *doc.Root();
  ASSERT_EQ(root.kind, YamlKind::Mapping);
  EXPECT_EQ(root.line, 2u);
  // The leading zeros survive because a scalar is kept as written, not turned into a number.
  EXPECT_EQ(Find(root, "plain")->Text(), "007");
  EXPECT_EQ(Find(root, "plain")->style, YamlStyle::Plain);
  EXPECT_EQ(Find(root, "plain")->line, 2u);
  EXPECT_EQ(Find(root, "quoted")->Text(), "a\tb");
  EXPECT_EQ(Find(root, "quoted")->style, YamlStyle::Quoted);
  EXPECT_EQ(Find(root, "single")->Text(), "it's");
  EXPECT_EQ(Find(root, "block")->Text(), "one\ntwo\n");
  EXPECT_EQ(Find(root, "block")->style, YamlStyle::Block);
  // A block scalar is placed at its "|" sign, not at its first line of text: "block: " fills
  // columns 1 to 7, so the sign stands in column 8.
  EXPECT_EQ(Find(root, "block")->line, 5u);
  EXPECT_EQ(Find(root, "block")->column, 8u);
  EXPECT_EQ(root.column, 1u);
  EXPECT_EQ(Find(root, "plain")->column, 8u);
  EXPECT_EQ(root.Key(1).line, 3u);
  EXPECT_EQ(root.Key(1).column, 1u);
  // Folding turns the break between the two lines into a blank, while the final break stays.
  EXPECT_EQ(Find(root, "folded")->Text(), "one two\n");
}

// Inside single quotes a doubled quote stands for one. A single line break folds to a blank and
// drops the blanks around it, and a run of n breaks gives n - 1 newlines. In the fourth case the
// first two breaks each give a blank, and the three after the second quote give two newlines,
// hence " ' '\n\n".
TEST(YamlReader, SingleQuotedScalarsUnquotedAndFolded) {
  struct Case {
    const char* what;
    std::string text;
    std::string value;
  } cases[] = {
      {"two quotes in a row", "k: 'x''''y'\n", "x''y"},
      {"nothing but quotes", "k: ''''''''''''\n", "'''''"},
      {"blanks kept at the ends, folded between lines", "k: '  a \n   b\n\n  c  '\n", "  a b\nc  "},
      {"quotes on several lines", "k: '\n  ''\n  ''\n\n\n '\n", " ' '\n\n"},
      {"CR LF is one line break", "k: 'a\r\n\r\n  b\r\n  '\r\n", "a\nb "},
      {"in a flow sequence", "k: ['a''''b']\n", "a''b"},
  };
  for (const auto& c : cases) {
    YamlDocument doc = Parse(c.text);
    const YamlNode* value = Find(*doc.Root(), "k");
    ASSERT_NE(value, nullptr) << c.what;
    // The flow sequence case wraps its scalar in a list, so its first item is compared instead of
    // the value itself.
    EXPECT_EQ(value->kind == YamlKind::Sequence ? value->Item(0).Text() : value->Text(), c.value) << c.what;
  }
  // Keys are unquoted by the same rule as values.
  EXPECT_EQ(Keys(*Parse("'a''''b': 1\n").Root()), std::vector<std::string>{"a''b"});
}

TEST(YamlReader, PlacesCountCharactersAndEveryLineBreak) {
  // A byte-order mark is not a column; CR alone, CR LF and LF each end a line;
  // a column counts characters, not bytes.
  YamlDocument doc = Parse(
      "\xef\xbb\xbf"
      "a: 1\rb:\r\n  - x\n  - {\xc3\xa9: [y]}\n");
  const YamlNode& root = *doc.Root();
  EXPECT_EQ(root.Key(0).line, 1u);
  EXPECT_EQ(root.Key(0).column, 1u);
  const YamlNode& list = *Find(root, "b");
  EXPECT_EQ(list.line, 3u);
  EXPECT_EQ(list.column, 3u);
  const YamlNode& inner = list.Item(1);
  EXPECT_EQ(inner.line, 4u);
  EXPECT_EQ(inner.column, 5u);
  // The two-byte letter takes column 6 alone, then the colon 7, the blank 8 and the bracket 9.
  // Counting bytes would give 10.
  EXPECT_EQ(inner.Value(0).column, 9u);
}

TEST(YamlReader, NullScalars) {
  YamlDocument doc = Parse(
      "- \n"
      "- ~\n"
      "- null\n"
      "- Null\n"
      "- NULL\n"
      "- !!null x\n"
      "- 'null'\n"
      "- \"~\"\n"
      "- nULL\n"
      "- !!str null\n"
      "- ''\n");
  const YamlNode& list = *doc.Root();
  ASSERT_EQ(list.Size(), 11u);
  // The first six entries are null: nothing at all, the four plain spellings, and the !!null tag
  // whatever its text. Quotes, the !!str tag and the mixed spelling "nULL" each make an ordinary
  // text, and so does an empty quoted scalar.
  const bool expected[] = {true, true, true, true, true, true, false, false, false, false, false};
  for (std::size_t i = 0; i < list.Size(); ++i) {
    EXPECT_EQ(list.Item(i).IsNull(), expected[i]) << "entry " << i << ": " << list.Item(i).Text();
  }
  // A null reads as empty text even when it was written "null"; the quoted word below keeps its
  // letters.
  EXPECT_EQ(list.Item(2).AsText(), "");
  EXPECT_EQ(list.Item(6).AsText(), "null");
}

TEST(YamlReader, Yaml11Booleans) {
  // The temporary document lives until the end of the full expression, so the node is still valid
  // when AsBool reads it.
  auto read = [](const std::string& value) { return Find(*Parse("v: " + value).Root(), "v")->AsBool(); };
  for (std::string word :
       {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON", "!!bool yes"}) {
    EXPECT_EQ(read(word), true) << word;
  }
  for (std::string word : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    EXPECT_EQ(read(word), false) << word;
  }
  // None of these is a boolean: quotes, a block scalar or !!str make a text, and other spellings
  // or numbers are not accepted. The result is then empty, which differs from false.
  for (std::string word : {"tRUE", "maybe", "1", "'true'", "\"no\"", "!!str yes", "~", "|\n  yes"}) {
    EXPECT_EQ(read(word), std::nullopt) << word;
  }
}

TEST(YamlReader, AnchorsAreSharedNodes) {
  YamlDocument doc = Parse(
      "base: &b {x: 1}\n"
      "copy: *b\n"
      "text: &t hello\n"
      "again: *t\n");
  const YamlNode& root = *doc.Root();
  // An alias shares the content of the anchored node but keeps its own place, so a message can
  // point at the line where the alias is used.
  EXPECT_EQ(Find(root, "base")->data, Find(root, "copy")->data);
  EXPECT_EQ(Find(root, "copy")->line, 2u);
  EXPECT_EQ(Find(root, "copy")->column, 7u);
  EXPECT_EQ(Find(root, "again")->Text(), "hello");
}

TEST(YamlReader, MergeKeysOwnKeysWinEarlierMergesWin) {
  YamlDocument doc = Parse(
      "a: &a {x: from-a, y: from-a}\n"
      "b: &b {y: from-b, z: from-b}\n"
      "one:\n"
      "  <<: *a\n"
      "  x: own\n"
      "list:\n"
      "  <<: [*a, *b]\n"
      "  w: own\n"
      "quoted:\n"
      "  \"<<\": *a\n");
  const YamlNode& root = *doc.Root();
  const YamlNode& one = *Find(root, "one");
  EXPECT_EQ(Keys(one), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Find(one, "x")->Text(), "own");
  EXPECT_EQ(Find(one, "y")->Text(), "from-a");
  const YamlNode& list = *Find(root, "list");
  // Own keys come first, then merged ones in the order of the merge list: w, then x and y from a,
  // then z from b. The y of b is dropped because a already supplied one.
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"w", "x", "y", "z"}));
  EXPECT_EQ(Find(list, "y")->Text(), "from-a");
  EXPECT_EQ(Find(list, "z")->Text(), "from-b");
  // A quoted "<<" is an ordinary key.
  EXPECT_EQ(Keys(*Find(root, "quoted")), (std::vector<std::string>{"<<"}));
}

TEST(YamlReader, RepeatedKeyLaterValueWins) {
  YamlDocument doc = Parse(
      "k: first\n"
      "other: 1\n"
      "k: [second]\n");
  const YamlNode& root = *doc.Root();
  // The repeated key keeps its first position but takes the later value along with that value's
  // line.
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"k", "other"}));
  EXPECT_EQ(Find(root, "k")->kind, YamlKind::Sequence);
  EXPECT_EQ(Find(root, "k")->line, 3u);
}

TEST(YamlReader, RepeatedKeysInLargeMapping) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "k" + std::to_string(i) + ": a\n";
  for (int i = 0; i < 100; ++i) text += "k" + std::to_string(i) + ": b\n";
  YamlDocument doc = Parse(text);
  // The 200 lines must shrink to 100 entries. A missed repeat would leave more entries, and a
  // repeat that did not replace the value would leave an "a".
  ASSERT_EQ(doc.Root()->Size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(doc.Root()->Value(i).Text(), "b");
}

TEST(YamlReader, OnlyTheFirstDocumentIsRead) {
  YamlDocument doc = Parse("a: 1\n---\nb: [2, 3]\n...\n--- c\n");
  EXPECT_EQ(Keys(*doc.Root()), (std::vector<std::string>{"a"}));
}

// Reading only the first document must not hide a mistake in the text. In the first case the root
// is indented by two, so "image" at column 1 falls outside it; without the refusal that key would
// be lost silently.
TEST(YamlReader, BrokenTextAfterTheFirstDocumentIsRefused) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"indented root, then keys at column 0", "  name: demo\n  sign: s\nimage: i\n",
       "line 3, column 1: did not find expected <document start>"},
      {"extra closing brace, then keys", "{name: demo}}\nsign: s\nimage: i\n",
       "line 1, column 13: did not find expected <document start>"},
      {"broken second document", "a: 1\n---\nb: [\n",
       "line 4, column 1: did not find expected node content, while parsing a flow node starting on line 4 "
       "at column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.expected) << c.what;
}

TEST(YamlReader, DiagnosticsAreNotPrinted) {
  ::testing::internal::CaptureStderr();
  // The parse must run between the start of the capture and its collection, or output on standard
  // error would escape the check.
  std::string error = ParseError("a: [1\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(error, "no error");
}

TEST(YamlReader, EmptyOrCommentOnlyTextHasNoRoot) {
  // No document gives a null root pointer, unlike a document whose root is a null scalar, so
  // callers must test the pointer first.
  EXPECT_EQ(Parse("").Root(), nullptr);
  EXPECT_EQ(Parse("# nothing here\n\n# at all\n").Root(), nullptr);
}

TEST(YamlReader, ErrorsNameTheirLine) {
  struct Case {
    std::string text;
    // Only the beginning of the message, so a case may leave out the part that says what was being
    // parsed.
    std::string expected;
  } cases[] = {
      {"name: \"open\nsign: x\n",
       "line 3, column 1: found unexpected end of stream, while scanning a quoted scalar starting on line 1 "
       "at "
       "column 7"},
      {"a: 1\n b: 2\n", "line 2, column 3: mapping values are not allowed in this context"},
      {"a:\n  - x\n  y: 1\n",
       "line 3, column 3: did not find expected '-' indicator, while parsing a block collection starting on "
       "line 2 at column 3"},
      {"? a:\t?", "line 1, column 6: mapping keys are not allowed in this context"},
      {"a: 1\r\rb: [\r", "line 4, column 1: did not find expected node content"},
      {"a: *nowhere\n", "line 1, column 4: the alias *nowhere names no anchor defined before it"},
      {"a: &self [*self]\n", "line 1, column 11: the alias *self names no anchor defined before it"},
      {"x: 1\n<<: 5\n",
       "line 2, column 5: the merge key \"<<\" takes a mapping or a list of mappings, found \"5\""},
      {"a: ok\nb: \x01\n", "line 2, column 4: control characters are not allowed"},
      {"a: \xff\xfe\xfd\n", "line 1, column 4: invalid leading UTF-8 octet"},
  };
  for (const auto& c : cases) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(ParseError(c.text).rfind(c.expected, 0), 0u) << c.text << " gave: " << ParseError(c.text);
  }
}

TEST(YamlReader, TextMustBePrintableUtf8) {
  // Some literals are split after a hex escape because the next letter is itself a hex digit:
  // "\x7f" directly followed by "E" would be read as one longer escape.
  struct Case {
    const char* what;
    // Texts with zero bytes are built with an explicit length, since construction from a plain
    // literal would stop at the first zero.
    std::string text;
    // The full message. The number in brackets is the offending octet or code point in
    // hexadecimal: "x" after a leading octet gives #78, and the octets ED A0 80 decode to #D800.
    std::string expected;
  } cases[] = {
      {"tab, CR LF, NEL, BOM and astral letters",
       "\xef\xbb\xbf"
       "a:\t'x\xc2\x85y'\r\nb: \xf0\x9f\x90\x8d\n",
       "no error"},
      {"control character in quotes", "a: ok\nb: \"x\x01y\"\n",
       "line 2, column 6: control characters are not allowed (#1)"},
      {"DEL",
       "\x7f"
       "ELF\n",
       "line 1, column 1: control characters are not allowed (#7F)"},
      {"C1 control", "a: \xc2\x80\n", "line 1, column 4: control characters are not allowed (#80)"},
      {"NUL", std::string("a: b\0c\n", 7), "line 1, column 5: control characters are not allowed (#0)"},
      {"bad leading octet", "a: 1\nb: \xff\n", "line 2, column 4: invalid leading UTF-8 octet (#FF)"},
      {"bad trailing octet", "a: \xc3x\n", "line 1, column 5: invalid trailing UTF-8 octet (#78)"},
      {"cut at the end", "a: \xe2\x82", "line 1, column 4: incomplete UTF-8 octet sequence"},
      {"overlong", "a: \xc0\xaf\n", "line 1, column 4: invalid length of a UTF-8 sequence"},
      {"surrogate", "a: \xed\xa0\x80\n", "line 1, column 4: invalid Unicode character (#D800)"},
      {"UTF-16 with its mark",
       std::string("\xff\xfe"
                   "a\0:\0 \0b\0",
                   10),
       "the text is UTF-16; save it as UTF-8"},
      {"UTF-16 without a mark", std::string("\0a\0:\0 \0b", 8), "the text is UTF-16; save it as UTF-8"},
      {"UTF-32 with its mark", std::string("\xff\xfe\0\0a\0\0\0", 8), "the text is UTF-32; save it as UTF-8"},
      {"UTF-32 without a mark", std::string("a\0\0\0:\0\0\0", 8), "the text is UTF-32; save it as UTF-8"},
      {"a zero byte first, then no pattern", std::string("\0\xff\x01\x02", 4),
       "line 1, column 1: control characters are not allowed (#0)"},
      {"a second byte-order mark", "\xef\xbb\xbf\xef\xbb\xbfname: x\n",
       "line 1, column 1: a second byte-order mark (#FEFF)"},
      {"beyond Unicode", "a: \xf4\x90\x80\x80\n", "line 1, column 4: invalid Unicode character (#110000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.expected) << c.what;
}

TEST(YamlReader, KeysOfOneMappingNeverMatchInAnother) {
  std::string text = "first:\n";
  for (int i = 0; i < 50; ++i) text += "  k" + std::to_string(i) + ": first\n";
  text += "second:\n";
  for (int i = 0; i < 12; ++i) text += "  k" + std::to_string(i) + ": second\n";
  text += "  k3: again\n";
  YamlDocument doc = Parse(text);
  const YamlNode& second = *Find(*doc.Root(), "second");
  // The second mapping reuses k0 to k11 from the first and repeats only its own k3. Positions left
  // over from the first mapping would make its keys look repeated.
  ASSERT_EQ(second.Size(), 12u);
  for (std::size_t i = 0; i < second.Size(); ++i) {
    EXPECT_EQ(second.Key(i).Text(), "k" + std::to_string(i));
    EXPECT_EQ(second.Value(i).Text(), i == 3 ? "again" : "second") << i;
  }
  EXPECT_EQ(Find(*doc.Root(), "first")->Size(), 50u);
}

// A huge mapping before very many small ones: clearing must cost what the
// last mapping held, or the work grows with the product of the two counts.
TEST(YamlKeyIndex, ClearCostsWhatTheLastMappingHeld) {
  constexpr std::size_t kHuge = 100000;
  constexpr std::size_t kSmall = 100000;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < kHuge; ++i) keys.push_back("k" + std::to_string(i));
  YamlKeyIndex index;
  for (std::size_t i = 0; i < kHuge; ++i) index.Add(keys[i], i);
  ASSERT_NE(index.Find("k77"), nullptr);
  EXPECT_EQ(*index.Find("k77"), 77u);
  index.Clear();
  EXPECT_EQ(index.Find("k77"), nullptr);
  for (std::size_t round = 0; round < kSmall; ++round) {
    for (std::size_t i = 0; i < 9; ++i) index.Add(keys[i], i);
    index.Clear();
  }
  std::size_t added = kHuge + 9 * kSmall;
  // Counted work is compared instead of time, so the speed of the machine does not matter. There
  // are 100000 + 9 * 100000 = 1000000 additions, which allows fewer than 4000000 steps; sweeping
  // room for 100000 keys in each round would take about 10000000000.
  EXPECT_LT(index.Work(), 4 * added);
}

TEST(YamlKeyIndex, FirstPositionWins) {
  YamlKeyIndex index;
  index.Add("a", 0);
  index.Add("a", 2);
  ASSERT_NE(index.Find("a"), nullptr);
  // The second Add does not replace the position stored by the first.
  EXPECT_EQ(*index.Find("a"), 0u);
  EXPECT_EQ(index.Find("b"), nullptr);
}

TEST(YamlReader, DeepNestingEndsWithAnError) {
  // The brackets are never closed, so the depth limit has to stop the parse before the end of the
  // text is reached and reported instead.
  std::string flowSequences(100000, '[');
  std::string flowMappings;
  for (int i = 0; i < 100000; ++i) flowMappings += "{a: ";
  std::string blockMappings;
  // Each line is indented one blank further than the one before, so each key opens a mapping
  // inside the previous one.
  for (std::size_t i = 0; i < 5000; ++i) blockMappings += std::string(i, ' ') + "k:\n";
  for (const std::string& text : {flowSequences, flowMappings, blockMappings}) {
    EXPECT_NE(ParseError(text).find("the document nests deeper than 1000 levels"), std::string::npos)
        << text.substr(0, 20);
  }
  // Exactly 1000 levels are accepted; one more pair of brackets around the same text makes 1001
  // and is refused.
  std::string fine = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(ParseError(fine), "no error");
  EXPECT_NE(ParseError("[" + fine + "]").find("nests deeper"), std::string::npos);
}

TEST(YamlReader, MergeBombRunsOutOfBudget) {
  // Each mapping merges the previous one twice over its own keys: the merged
  // entries grow with the square of the document.
  std::string text = "m0: &m0 {k0: 0}\n";
  // Mapping number i takes over the i keys of its predecessor and adds one. The 3000 lines would
  // thus expand to 1 + 2 + ... + 3000 = 4501500 entries.
  for (int i = 1; i < 3000; ++i) {
    text += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) +
            ", k" + std::to_string(i) + ": 0}\n";
  }
  EXPECT_NE(ParseError(text).find("expands far beyond its own size"), std::string::npos);
}

TEST(YamlBudget, SpendsUntilExhausted) {
  YamlBudget budget(3);
  EXPECT_TRUE(budget.Spend(2));
  EXPECT_TRUE(budget.Spend());
  // Spending the allowance down to exactly zero is still within budget; only a request beyond it
  // exhausts the budget.
  EXPECT_FALSE(budget.Exhausted());
  EXPECT_FALSE(budget.Spend());
  EXPECT_TRUE(budget.Exhausted());
  // Exhaustion is permanent: after one refusal even a request for nothing fails, so a caller that
  // missed the first failure still meets it later.
  EXPECT_FALSE(budget.Spend(0));
}

TEST(YamlMismatches, ReportInLineOrderAndCapped) {
  YamlDocument doc = Parse("a: [1]\nb: {x: 1}\nc: 'true'\nd: |\n  x\n");
  const YamlNode& root = *doc.Root();
  YamlMismatches mismatches;
  EXPECT_TRUE(mismatches.Empty());
  mismatches.Add(*Find(root, "c"), "c", "true or false");
  mismatches.Add(*Find(root, "a"), "a", "a text");
  // An empty name leaves the "name: " part out of the report line.
  mismatches.Add(*Find(root, "b"), "", "a list");
  mismatches.Add(*Find(root, "d"), "d", "a mapping");
  EXPECT_EQ(mismatches.Report(),
            "line 1, column 4: a: expected a text, found a list\n"
            "line 2, column 4: expected a list, found a mapping\n"
            "line 3, column 4: c: expected true or false, found the quoted text \"true\"\n"
            "line 4, column 4: d: expected a mapping, found a block text");
  for (int i = 0; i < 30; ++i) mismatches.Add(*Find(root, "a"), "a", "a text");
  std::string report = mismatches.Report();
  // The list now holds 4 + 30 = 34 entries, since repeated reports of one node are each counted.
  // Twenty are shown, joined by 19 newlines, and one more newline precedes the closing line about
  // the remaining 14.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 20);
  EXPECT_NE(report.find("\nand 14 more values of the wrong kind"), std::string::npos);
}

}  // namespace
}  // namespace kestrix::util
