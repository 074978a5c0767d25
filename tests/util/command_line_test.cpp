#include "util/command_line.h"

#include <gtest/gtest.h>

namespace kestrix::util {
namespace {

TEST(QuoteArgument, EveryWordIsReadBackAsOneArgument) {
  struct Case {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"run", "run"},
      {"", R"("")"},
      {"C:\\dev/mystep/:/root/local", "C:\\dev/mystep/:/root/local"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      // Backslashes not before a quote stay single, quoted or not.
      {"a\\\\b", "a\\\\b"},
      {"a\\b c", R"("a\b c")"},
      // A trailing backslash must not escape the closing quote.
      {"C:\\my dir\\", R"("C:\my dir\\")"},
      {"end\\\\ ", R"("end\\ ")"},
      {"D:\\code\\", "D:\\code\\"},
      // A quote is escaped, and so is every backslash before it.
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(")", R"("\"")"},
      {R"(\)", R"(\)"},
      {"\\\"", R"("\\\"")"},
      {"Grüße 你好", "\"Grüße 你好\""},
      {"--entrypoint=/root/local.sh", "--entrypoint=/root/local.sh"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.word), c.quoted) << c.word;
}

TEST(CommandLineOf, QuotesEachWordAndSeparatesThemWithOneSpace) {
  EXPECT_EQ(CommandLineOf({"C:\\Program Files\\docker.exe", "run", "", "a b\\"}),
            R"("C:\Program Files\docker.exe" run "" "a b\\")");
  EXPECT_EQ(CommandLineOf({}), "");
}

}  // namespace
}  // namespace kestrix::util
