#include "term/tzif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/result.h"
#include "term/zone_offset.h"
#include "util/files.h"

namespace kestrix::term {
namespace {

std::string zoneFile(const std::string& zone) {
  return util::ReadWholeFile("/usr/share/zoneinfo/" + zone).value();
}

constexpr std::int64_t kYear2100 = 4102444800;

// The reader gives the offsets the date library gives from the system's
// database, across the transitions and past the last one (the footer's rule).
TEST(TzifOffsetAt, AgreesWithTheSystemDatabase) {
  for (const char* zone : {"Asia/Shanghai", "Asia/Tokyo", "Asia/Kolkata", "America/Sao_Paulo", "UTC"}) {
    const std::string tzif = zoneFile(zone);
    for (std::int64_t seconds = -3786825600; seconds < kYear2100; seconds += 86400 * 17 + 3607) {
      util::Result<std::int64_t> expected = ZoneOffsetAt(zone, seconds);
      ASSERT_TRUE(expected) << zone;
      ASSERT_EQ(TzifOffsetAt(tzif, seconds), *expected) << zone << " at " << seconds;
    }
  }
}

TEST(TzifOffsetAt, DataThatCannotAnswerFailsClearly) {
  const std::string shanghai = zoneFile("Asia/Shanghai");
  ASSERT_EQ(TzifOffsetAt(shanghai, kYear2100), 8 * 3600);
  // Cut anywhere, the data fails instead of being read past its end.
  for (std::size_t size = 0; size < shanghai.size(); ++size) {
    EXPECT_FALSE(TzifOffsetAt(std::string_view(shanghai).substr(0, size), kYear2100)) << size;
  }
  EXPECT_NE(testing::FailureOf(TzifOffsetAt("TZjf" + shanghai.substr(4), 0)).value_or("").find("not TZif"),
            std::string::npos);

  // Daylight saving time by rule, after the last transition, is not read.
  const std::string berlin = zoneFile("Europe/Berlin");
  EXPECT_EQ(TzifOffsetAt(berlin, 1719792000), 2 * 3600);  // 2024-07-01, a listed transition's type
  std::optional<std::string> failure = testing::FailureOf(TzifOffsetAt(berlin, kYear2100));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("CET-1CEST"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace kestrix::term
