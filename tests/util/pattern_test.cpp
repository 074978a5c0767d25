// Regular expressions matched against the lines of a text.
#include "util/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrix::util {
namespace {

TEST(LinePattern, LineStartsAndEndsAnchorEveryLine) {
  struct Case {
    const char* pattern;
    std::string text;
    bool found;
  } cases[] = {
      {"^Hello, world$", "building\nHello, world\ndone\n", true},
      {"^Hello, world$", "building\nsay Hello, world\n", false},
      {"^done$", "Hello\r\ndone", true},
      {"^a.b$", "a\nb", false},  // a dot does not cross a line's end
      {"wor(ld|m)s?", "old worms", true},
      {"\\d{3}", "code 42", false},
      {"after", std::string("before\0after", 12), true},  // a NUL byte ends nothing
      {"^é+$", "ééé", true},
      {"x", "\xff\xfe x", true},  // bytes that are no UTF-8 do not hide what follows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Result<LinePattern> compiled = LinePattern::Compile(c.pattern);
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_EQ(compiled->FoundIn(c.text), c.found);
  }
}

TEST(LinePattern, ALongLineIsMatchedWithoutADeepStack) {
  const std::string line(4 << 20, 'a');
  Result<LinePattern> compiled = LinePattern::Compile("^(a|b)*c$");
  ASSERT_TRUE(compiled) << compiled.error();
  EXPECT_FALSE(compiled->FoundIn(line));
  EXPECT_TRUE(LinePattern::Compile("^a*$")->FoundIn(line + "\nz"));
}

TEST(LinePattern, AnythingElseIsRefusedWithWhereItWentWrong) {
  for (const char* bad : {"(", "a{2,1}", "[z-a]", "\\"}) {
    SCOPED_TRACE(bad);
    Result<LinePattern> compiled = LinePattern::Compile(bad);
    ASSERT_FALSE(compiled);
    EXPECT_NE(compiled.error().find(" at offset "), std::string::npos) << compiled.error();
  }
}

}  // namespace
}  // namespace kestrix::util
