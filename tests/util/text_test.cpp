// Text helpers: UTF-8 sequences, quoting for messages, hex and percent encodings.
#include "util/text.h"

#include <gtest/gtest.h>

namespace kestrix::util {
namespace {

TEST(Quote, EscapesQuotesControlsAndBadBytes) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", "\"\""},
      {"1", "\"1\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\tb\nc\r\a\b\f\v", "\"a\\tb\\nc\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f\0", 3), "\"\\x01\\x7f\\x00\""},
      {"héllo 世界", "\"héllo 世界\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xff\xc3(", "\"\\xff\\xc3(\""},         // not UTF-8
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.text;
}

TEST(Utf8Sequence, LengthAndCodePointOrZero) {
  struct Case {
    std::string text;
    std::size_t length;
    char32_t point;
  } cases[] = {
      {"a", 1, U'a'},
      {"\xc3\xa9", 2, U'\u00e9'},
      {"\xe4\xb8\x96", 3, U'\u4e16'},
      {"\xf0\x9f\x98\x80", 4, U'\U0001F600'},
      {"\xc3", 0, 0},              // cut short
      {"\x80", 0, 0},              // stray continuation
      {"\xe0\x80\x80", 0, 0},      // overlong
      {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    char32_t point = 0;
    EXPECT_EQ(Utf8Sequence(c.text, 0, point), c.length) << Quote(c.text);
    if (c.length) {
      EXPECT_EQ(point, c.point) << Quote(c.text);
    }
  }
  std::string out;
  for (char32_t p : {U'a', U'\u00e9', U'\u4e16', U'\U0001F600'}) AppendUtf8(out, p);
  EXPECT_EQ(out, "aé世😀");
}

TEST(Encodings, HexAndPercent) {
  EXPECT_EQ(HexLower(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(PercentEncode("a b&c/~._-", true), "a+b%26c%2F~._-");
  EXPECT_EQ(PercentEncode("a b&c/~._-", false), "a%20b%26c%2F~._-");
  EXPECT_EQ(PercentEncode("世", false), "%E4%B8%96");
}

TEST(NearestWord, SuggestsOnlyWhatIsNear) {
  constexpr std::string_view kKnown[] = {"input", "password", "checkbox", "label",
                                         "name",  "number",   "select"};
  struct Case {
    std::string_view word;
    std::string_view nearest;
  } cases[] = {
      {"inptu", "input"},        // two letters swapped
      {"Checkbox", "checkbox"},  // case only
      {"CHECKBOX", "checkbox"},
      {"lable", "label"},
      {"pasword", "password"},    // one left out
      {"passwordd", "password"},  // one added
      {"nmae", "name"},
      {"numbr", "number"},
      {"selcet", "select"},
      {"zzzzz", ""},  // far from every word
      {"in", ""},     // too short to be sure
      {"inputs-list", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestWord(c.word, kKnown), c.nearest) << c.word;
  // Of two words equally near, the first listed wins; a long word is not compared at all.
  constexpr std::string_view kTwins[] = {"cat", "car"};
  EXPECT_EQ(NearestWord("ca", kTwins), "cat");
  EXPECT_EQ(NearestWord(std::string(100000, 'a'), kKnown), "");
}

}  // namespace
}  // namespace kestrix::util
