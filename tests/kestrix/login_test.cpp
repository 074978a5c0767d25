// The organization prompt's number reading.
#include "kestrix/login.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kestrix::kestrix {
namespace {

struct ReadCase {
  const char* name;
  std::string input;
  int right;                // the list holds right + 1 organizations
  std::optional<int> want;  // none: the input ended first
  std::string output;
  std::string left;  // what stays unread
};

constexpr const char* RANGE_0_2 = "Please type an integer number between [0, 2]\n";

TEST(ReadNumber, AcceptsRejectsAndEnds) {
  const ReadCase cases[] = {
      {"crlf", "1\r\n2\n", 2, 1, "", "2\n"},
      {"bars and spaces", "| 2 |\n", 2, 2, "", ""},
      {"plus sign", "+1\n", 2, 1, "", ""},
      {"leading zeros", "007\n", 7, 7, "", ""},
      {"leading zeros out of a short list", "007\n0\n", 2, 0, RANGE_0_2, ""},
      {"above the range", "5\n2\n", 2, 2, RANGE_0_2, ""},
      {"below the range", "-1\n0\n", 2, 0, RANGE_0_2, ""},
      {"not a number", "abc\n1\n", 2, 1, std::string("error,\"abc\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"empty line", "\n1\n", 2, 1, std::string("error,\"\\n\" is not an integer. ") + RANGE_0_2, ""},
      // Only spaces and carriage returns go from the ends: the line feed stops the trim.
      {"bars kept in the error", " |x| \r\n1\n", 2, 1,
       std::string("error,\"|x| \\r\\n\" is not an integer. ") + RANGE_0_2, ""},
      // The line is reported as read, line feed included, so it is no integer at all.
      {"beyond 32 bits", "4294967297\n1\n", 2, 1,
       std::string("error,\"4294967297\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"beyond 32 bits at the end", "-2147483649", 2, std::nullopt,
       std::string("error,\"-2147483649\" is out of range. ") + RANGE_0_2, ""},
      {"32-bit extremes", "2147483647\n-2147483648\n+0\n", 2, 0, std::string(RANGE_0_2) + RANGE_0_2, ""},
      {"sign alone", "-\n1\n", 2, 1, std::string("error,\"-\\n\" is not an integer. ") + RANGE_0_2, ""},
      {"end of input", "", 2, std::nullopt, "", ""},
      {"end after bad lines", "9\nx\n", 2, std::nullopt,
       std::string(RANGE_0_2) + "error,\"x\\n\" is not an integer. " + RANGE_0_2, ""},
      {"last line without a line feed", "2", 2, 2, "", ""},
      {"bad last line without a line feed", "zz", 2, std::nullopt,
       std::string("error,\"zz\" is not an integer. ") + RANGE_0_2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(readNumber(in, 0, c.right, out), c.want);
    EXPECT_EQ(out.str(), c.output);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.left);
  }
}

}  // namespace
}  // namespace kestrix::kestrix
