#include "cli/help.h"

#include <gtest/gtest.h>

namespace kestrix::cli {
namespace {

TEST(FillColumns, PadsEachRunToItsLongestTextPlusTwo) {
  struct Case {
    std::string text, filled;
  } cases[] = {
      {"", ""},
      {"no breaks\n", "no breaks\n"},
      {"a\tx\nlong\ty\n", "a     x\nlong  y\n"},
      // An entry without text after the break still gets its spaces.
      {"   step\t\n   help, h\tShows\n", "   step     \n   help, h  Shows\n"},
      // A line without a break ends the run; the next run is measured alone.
      {"ab\t1\nheading\nabcdef\t2\nx\t3", "ab  1\nheading\nabcdef  2\nx       3"},
      // Width counts code points, not bytes; only the first tab is a break.
      {"é\t1\nab\t2\tz\n", "é   1\nab  2\tz\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FillColumns(c.text), c.filled) << c.text;
}

}  // namespace
}  // namespace kestrix::cli
