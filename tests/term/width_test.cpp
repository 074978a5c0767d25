/*
 * Checks how many terminal columns text takes, from single code points up to whole strings.
 * CharWidth classifies one code point, DecodeUtf8 splits bytes into code points, DisplayWidth adds
 * up a string, and VisibleWidth does the same but leaves out colour sequences. The eastAsian flag
 * widens Ambiguous and private-use characters from one column to two; EastAsianMode derives such a
 * flag from an override and locale settings. The range tables are checked for order as well as
 * content.
 */
#include "term/width.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "term/width_tables.h"

namespace kestrix::term {
namespace {

TEST(CharWidth, ClassesInBothModes) {
  struct Case {
    char32_t code;
    // Expected widths with the flag off and on. They differ only for Ambiguous and private-use
    // code points; a code point that is zero-width or wide has the same width in both modes.
    int narrow, eastAsian;
    const char* what;
  } cases[] = {
      {U'a', 1, 1, "ASCII letter"},
      {0x0000, 0, 0, "NUL"},
      {0x001B, 0, 0, "ESC"},
      {0x007F, 0, 0, "DEL"},
      {0x009B, 0, 0, "C1 control"},
      {0x00AD, 0, 0, "soft hyphen, also Ambiguous: no width comes first"},
      {0x0301, 0, 0, "combining acute, also Ambiguous"},
      {0x20DD, 0, 0, "enclosing circle (Me)"},
      {0x200B, 0, 0, "zero width space"},
      {0xFEFF, 0, 0, "byte order mark"},
      {0xD800, 0, 0, "surrogate"},
      {0xFFFF, 0, 0, "non-character"},
      {0x27E5, 1, 1, "just before the zero-width brackets"},
      {0x27E6, 0, 0, "mathematical white bracket"},
      {0x27ED, 0, 0, "last of the first bracket range"},
      {0x27EE, 1, 1, "just after it"},
      {0x2985, 0, 0, "white parenthesis"},
      {0x2986, 0, 0, "white parenthesis, right"},
      {0x2987, 1, 1, "just after them"},
      {0x4E2D, 2, 2, "CJK ideograph (W)"},
      {0x1100, 2, 2, "Hangul jamo (W)"},
      {0xFF21, 2, 2, "fullwidth A (F)"},
      {0x1F600, 2, 2, "emoji (W)"},
      {0x2FFF0, 2, 2, "unassigned in plane 2, wide by default"},
      {0x00A7, 1, 2, "section sign (A)"},
      {0x2460, 1, 2, "circled one (A)"},
      {0xFFFD, 1, 2, "replacement character (A)"},
      {0xE000, 1, 2, "private use, plane 0"},
      {0xF0000, 1, 2, "private use, plane 15"},
      {0x10FFFD, 1, 2, "private use, plane 16"},
      {0x110000, 0, 0, "beyond Unicode"},
      {0xFFFFFFFF, 0, 0, "far beyond Unicode"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharWidth(c.code, false), c.narrow) << c.what;
    EXPECT_EQ(CharWidth(c.code, true), c.eastAsian) << c.what;
  }
}

TEST(WidthTables, SortedDisjointAndFromTheCharacterDatabase) {
  for (auto table : {COMBINING_MARKS, EAST_ASIAN_AMBIGUOUS, EAST_ASIAN_WIDE}) {
    ASSERT_FALSE(table.empty());
    for (std::size_t k = 0; k < table.size(); ++k) {
      EXPECT_LE(table[k].first, table[k].last) << k;
      if (k > 0) {
        // Ranges must be ascending and may not even touch: after 0x0300 to 0x036F, a range
        // starting at 0x0370 would fail, because the two belong in one entry.
        EXPECT_GT(table[k].first, table[k - 1].last + 1) << k;
      }
    }
  }
  EXPECT_EQ(COMBINING_MARKS[0].first, 0x0300u);
  EXPECT_EQ(COMBINING_MARKS[0].last, 0x036Fu);
  EXPECT_EQ(COMBINING_MARKS[1].first, 0x0483u);
  EXPECT_EQ(COMBINING_MARKS[1].last, 0x0489u);
  EXPECT_EQ(EAST_ASIAN_WIDE[0].first, 0x1100u);
  EXPECT_EQ(EAST_ASIAN_WIDE[0].last, 0x115Fu);
}

TEST(WidthUtf8Decoding, WellFormedAndMalformedSequences) {
  struct Case {
    std::string text;
    char32_t code;
    // Bytes consumed from the front of the text. A malformed sequence gives up only its first
    // byte, with that byte's value as the code, so a caller that advances by length meets the
    // remaining bytes one by one. Length 0 occurs only for empty text; on anything else a decoding
    // loop moves forward.
    std::size_t length;
    bool valid;
  } cases[] = {
      {"", 0, 0, false},
      {"a", U'a', 1, true},
      {"\xc3\xa9x", 0xE9, 2, true},
      {"\xe4\xb8\xad", 0x4E2D, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", 0x80, 1, false},              // continuation byte alone
      {"\xc0\xaf", 0xC0, 1, false},          // overlong "/"
      {"\xe0\x80\xaf", 0xE0, 1, false},      // overlong, three bytes
      {"\xed\xa0\x80", 0xED, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", 0xF4, 1, false},  // above U+10FFFF
      {"\xe4\xb8", 0xE4, 1, false},          // cut off at the end
      {"\xe4\xb8x", 0xE4, 1, false},         // cut off inside
      {"\xff", 0xFF, 1, false},
  };
  for (const auto& c : cases) {
    Utf8Char ch = DecodeUtf8(c.text);
    EXPECT_EQ(ch.code, c.code) << c.text;
    EXPECT_EQ(ch.length, c.length) << c.text;
    EXPECT_EQ(ch.valid, c.valid) << c.text;
  }
}

TEST(DisplayWidth, SumsCharactersAndCountsEachBadByteOnce) {
  struct Case {
    std::string text;
    // A byte that is not part of valid UTF-8 takes one column in both modes. The section sign text
    // is 1 + 1 + 1 = 3 columns, or 2 + 1 + 1 = 4 in East Asian mode.
    std::size_t narrow, eastAsian;
  } cases[] = {
      {"", 0, 0},
      {"echo-text", 9, 9},
      {"回显文本", 8, 8},
      {"e\xcc\x81", 1, 1},     // e and a combining acute
      {"\xc2\xa7 1", 3, 4},    // section sign (Ambiguous)
      {"\xee\x80\x80", 1, 2},  // private use
      {"\x1b[31m", 4, 4},      // a colour sequence counts like text here
      {"a\x80z", 3, 3},
      {"\xe4\xb8", 2, 2},      // cut-off ideograph: two stray bytes
      {"\xed\xa0\x80", 3, 3},  // encoded surrogate: three stray bytes
      {"\xff\xfe\xfd", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text, false), c.narrow) << c.text;
    EXPECT_EQ(DisplayWidth(c.text, true), c.eastAsian) << c.text;
  }
}

TEST(VisibleWidth, ColourSequencesCountNothing) {
  struct Case {
    std::string text;
    // What is left once the sequences are taken out. The ones removed here end in m, K or | and
    // have number fields of up to three digits, such as 196. A fourth digit or an empty field
    // beside a semicolon keeps the sequence as text: in the 1234 case only ESC counts nothing,
    // leaving six columns.
    std::size_t width;
  } cases[] = {
      {"\x1b[31mred\x1b[0m", 3},
      {"\x1b[m", 0},
      {"\x1b[1;38;5;196mX", 1},
      {"\x1b[K", 0},
      {"\x1b[2|", 0},
      {"\x1b[31m\x1b[1m\xe4\xb8\xad", 2},
      // Not colour sequences: ESC counts nothing, the rest like text.
      {"\x1b[1234m", 6},
      {"\x1b[1;m", 4},
      {"\x1b[;m", 3},
      {"\x1b[31", 3},
      {"\x1b[31x", 4},
      {"\x1b[2J", 3},
      {"\x1b", 0},
      {"\x1b[", 1},
  };
  // Each text starts with ESC; substr(1) keeps that byte out of the failure message and is valid
  // even for ESC alone, where it gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(VisibleWidth(c.text, false), c.width) << c.text.substr(1);
}

TEST(Widths, AnyBytesMeasureWithinTheirLength) {
  // The fixed seed yields the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Pieces of escape sequences mixed with UTF-8 lead, continuation and invalid bytes, so that
  // random picks form whole, broken and cut-off sequences of both kinds.
  const std::string alphabet =
      "\x1b[0123456789;mK|a \n\t\x7f\x80\x9b\xa7\xc2\xc3\xe4\xb8\xad\xed\xf0\xf4\xff";
  for (int round = 0; round < 5000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    for (bool eastAsian : {false, true}) {
      std::size_t display = DisplayWidth(text, eastAsian);
      // Holds because a two-column character needs at least two bytes: the section sign has
      // exactly two, and a stray byte counts one.
      EXPECT_LE(display, text.size());
      EXPECT_LE(VisibleWidth(text, eastAsian), display);
    }
  }
}

TEST(WidthEastAsianMode, ForcedOrFromTheLocaleCharacterSet) {
  struct Case {
    // A non-empty forced value decides alone: "1" turns the mode on, while "0" and even "yes" turn
    // it off. Otherwise the first non-empty locale value counts, and its character set must match
    // as a whole, in either letter case, without an @ suffix: gbkx does not match, and ja_JP
    // without a set stays off.
    const char *forced, *lcAll, *lcCtype, *lang;
    bool on;
  } cases[] = {
      {"", "", "", "", false},
      {"1", "", "", "C", true},
      {"1", "en_US.UTF-8", "", "", true},
      {"0", "ja_JP.eucJP", "", "", false},
      {"yes", "zh_CN.GBK", "", "", false},
      {"", "ja_JP.eucJP", "", "", true},
      {"", "", "", "zh_CN.GB18030", true},
      {"", "", "", "zh_TW.big5", true},
      {"", "", "zh_HK.Big5-HKSCS", "", true},
      {"", "", "", "ja_JP.Shift_JIS", true},
      {"", "", "", "ja_JP.SJIS", true},
      {"", "", "", "ja_JP.cp932", true},
      {"", "", "", "zh_CN.gb2312", true},
      {"", "", "", "zh_CN.euc-cn", true},
      {"", "", "", "ko_KR.EUC-KR", true},
      {"", "", "", "ko_KR.uhc", true},
      {"", "", "", "ko_KR.CP949", true},
      {"", "", "", "zh_TW.cp950", true},
      {"", "", "", "zh_CN.cp936", true},
      {"", "", "", "ja_JP.EUC_JP@euro", true},
      {"", "", "", "zh_CN.UTF-8", false},
      {"", "", "", "C", false},
      {"", "", "", "ja_JP", false},
      {"", "", "", "en_US.ISO-8859-1", false},
      {"", "", "", "xx.gbkx", false},
      // LC_ALL wins over LC_CTYPE, which wins over LANG.
      {"", "zh_CN.UTF-8", "ja_JP.eucJP", "ja_JP.eucJP", false},
      {"", "", "zh_CN.UTF-8", "ja_JP.eucJP", false},
      {"", "", "ja_JP.eucJP", "zh_CN.UTF-8", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EastAsianMode(c.forced, c.lcAll, c.lcCtype, c.lang), c.on)
        << c.forced << "|" << c.lcAll << "|" << c.lcCtype << "|" << c.lang;
  }
}

}  // namespace
}  // namespace kestrix::term
