#include "term/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "support/result.h"

namespace kestrix::term {
namespace {

TEST(TimeFormat, ShowsShanghaiTimeOfWholeSeconds) {
  struct Case {
    std::int64_t millis;
    std::string text;
  } cases[] = {
      {1000000000000, "2001-09-09 09:46:40"},
      {1584425109000, "2020-03-17 14:05:09"},
      {1584425109999, "2020-03-17 14:05:09"},
      {9999999999999, "2286-11-21 01:46:39"},
      {583718400000, "1988-07-01 09:00:00"},  // daylight saving time of 1988
      {0, ""},                                // a time the service left out
      {999, "1970-01-01 08:00:00"},
      {5000, "1970-01-01 08:00:05"},
      {-1, "1970-01-01 07:59:59"},
      {-1000, "1970-01-01 07:59:59"},
      {-1001, "1970-01-01 07:59:58"},
      {10000000000000, "2286-11-21 01:46:40"},
      {123456789012345, "5882-03-11 08:30:12"},
      {-2524348800000, "1890-01-03 08:05:43"},  // local mean time before the zone's first change
      {std::numeric_limits<std::int64_t>::max(), "292278994-08-17 15:12:55"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeFormat(c.millis), c.text) << c.millis;
  std::string earliest = TimeFormat(std::numeric_limits<std::int64_t>::min()).value();
  EXPECT_TRUE(earliest.starts_with("-292275055-")) << earliest;

  const std::int64_t dstEnd = 589914000000;  // 1988-09-11 02:00 daylight time: clocks went back an hour
  EXPECT_EQ(TimeFormat(dstEnd - 1000), "1988-09-11 01:59:59");
  EXPECT_EQ(TimeFormat(dstEnd), "1988-09-11 01:00:00");
}

TEST(BeijingTime, ReadsSignedDecimalSeconds) {
  EXPECT_EQ(beijingTime("1584425109"), "2020-03-17 14:05:09");
  EXPECT_EQ(beijingTime("+5"), "1970-01-01 08:00:05");
  EXPECT_EQ(beijingTime("-5"), "1970-01-01 07:59:55");
  EXPECT_EQ(beijingTime("0"), "1970-01-01 08:00:00");
  EXPECT_EQ(beijingTime("-9223372036854775808").value().front(), '-');
  EXPECT_EQ(beijingTime("9223372036854775807"), "292277026596-12-04 23:30:07");

  struct Case {
    std::string text, mentions;
  } bad[] = {
      {"", "invalid syntax"},
      {"abc", "invalid syntax"},
      {"12a", "invalid syntax"},
      {" 1", "invalid syntax"},
      {"1 ", "invalid syntax"},
      {"+", "invalid syntax"},
      {"-", "invalid syntax"},
      {"+-1", "invalid syntax"},
      {"1.5", "invalid syntax"},
      {"9223372036854775808", "out of range"},
      {"-9223372036854775809", "out of range"},
  };
  for (const auto& c : bad) {
    std::optional<std::string> failure = testing::FailureOf(beijingTime(c.text));
    ASSERT_TRUE(failure) << "no failure for \"" << c.text << "\"";
    EXPECT_NE(failure->find("\"" + c.text + "\""), std::string::npos) << *failure;
    EXPECT_NE(failure->find(c.mentions), std::string::npos) << *failure;
  }
}

TEST(FormatInZone, MissingZoneFailsWithTheDatabaseText) {
  EXPECT_EQ(FormatInZone(0, "UTC"), "1970-01-01 00:00:00");
  std::optional<std::string> failure = testing::FailureOf(FormatInZone(0, "Nowhere/Kestrix_Test"));
  ASSERT_TRUE(failure) << "no failure";
  EXPECT_NE(failure->find("Nowhere/Kestrix_Test"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace kestrix::term
