/*
 * Checks the path of a failure: Fatal throws its text as an ExitRequest with status 1, and
 * ShowExit writes such a request to the error stream, the output stream or neither, depending on
 * its Shown value.
 */
#include "util/failure.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/process.h"
#include "util/log.h"

namespace kestrix::util {
namespace {

TEST(ShowExit, EachKindGoesToItsStream) {
  struct Case {
    Shown shown;
    std::string out;
    std::string err;
  } cases[] = {
      {Shown::LogLine, "", "boom\n"},
      {Shown::PlainLine, "boom\n", ""},
      {Shown::Nothing, "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    ShowExit(ExitRequest{1, c.shown, "boom"}, out, err, std::chrono::system_clock::now());
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str().empty() ? "" : testing::WithoutLogPrefix(err.str()), c.err);
  }
}

TEST(LogLine, AddsNoSecondLineFeed) {
  std::ostringstream err;
  LogLine("two\nlines\n", err, std::chrono::system_clock::now());
  // A prefix of 20 bytes and the 10 bytes of text; a second line feed would make it 31.
  EXPECT_EQ(err.str().size(), 20u + 10u);
  EXPECT_EQ(err.str().substr(20), "two\nlines\n");
}

TEST(Fatal, ThrowsStatusOne) {
  try {
    Fatal("gone");
    FAIL();
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.shown, Shown::LogLine);
    EXPECT_EQ(e.text, "gone");
  }
}

}  // namespace
}  // namespace kestrix::util
