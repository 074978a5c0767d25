#include "term/time.h"

#include <algorithm>
#include <charconv>

#include "term/zone_offset.h"

namespace kestrix::term {
namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b < 0) ? q - 1 : q;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Proleptic Gregorian date of a day count since 1970-01-01, for the whole range
// a 64-bit count of seconds can reach (the calendar types of the date library
// stop at year 32767).
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {m <= 2 ? y + 1 : y, m, d};
}

// `value` in decimal with at least `digits` digits, zeros in front, written
// at `out`; returns where the writing ended.
char* putNumber(char* out, std::uint64_t value, std::size_t digits) {
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  for (auto length = static_cast<std::size_t>(end - text); length < digits; --digits) *out++ = '0';
  return std::copy(text, end, out);
}

// The time at which a zone's offset is looked up: within the years the
// database covers, since before 1800 the earliest offset holds, after 2200 the latest.
std::int64_t withinDatabase(std::int64_t seconds) {
  constexpr std::int64_t earliest = -5364662400;  // 1800-01-01 00:00:00 UTC
  constexpr std::int64_t latest = 7258118400;     // 2200-01-01 00:00:00 UTC
  return seconds < earliest ? earliest : seconds > latest ? latest : seconds;
}

// `seconds` since 1970-01-01 UTC as local date and time `offset` seconds ahead of UTC.
std::string formatLocal(std::int64_t seconds, std::int64_t offset) {
  // Split before adding the offset: the ends of the 64-bit range leave no room.
  std::int64_t days = floorDiv(seconds, 86400);
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) secondOfDay += 86400;
  secondOfDay += offset;
  days += floorDiv(secondOfDay, 86400);
  secondOfDay = (secondOfDay % 86400 + 86400) % 86400;
  Civil date = civilFromDays(days);

  char text[48];  // a sign, a year of up to 20 digits, and 15 more
  char* end = text;
  if (date.year < 0) *end++ = '-';
  end = putNumber(end, static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 4);
  *end++ = '-';
  end = putNumber(end, date.month, 2);
  *end++ = '-';
  end = putNumber(end, date.day, 2);
  *end++ = ' ';
  end = putNumber(end, static_cast<std::uint64_t>(secondOfDay / 3600), 2);
  *end++ = ':';
  end = putNumber(end, static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
  *end++ = ':';
  end = putNumber(end, static_cast<std::uint64_t>(secondOfDay % 60), 2);
  return std::string(text, end);
}

const std::string BEIJING_ZONE = "Asia/Shanghai";

}  // namespace

util::Result<std::string> FormatInZone(std::int64_t seconds, const std::string& zone) {
  util::Result<std::int64_t> offset = ZoneOffsetAt(zone, withinDatabase(seconds));
  if (!offset) return util::Failed(offset.error());
  return formatLocal(seconds, *offset);
}

util::Result<std::string> beijingTime(const std::string& timeStamp) {
  const char* first = timeStamp.data();
  const char* last = first + timeStamp.size();
  // from_chars takes a "-" but not a "+"; a lone sign is still no number.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(first, last, seconds);
  if (ec == std::errc::result_out_of_range) {
    return util::Failed("cannot read \"" + timeStamp + "\" as a count of seconds: value out of range");
  }
  if (ec != std::errc() || end != last || first == last) {
    return util::Failed("cannot read \"" + timeStamp + "\" as a count of seconds: invalid syntax");
  }
  return FormatInZone(seconds, BEIJING_ZONE);
}

util::Result<std::string> TimeFormat(std::int64_t timestamp) {
  if (timestamp == 0) return "";
  return FormatInZone(floorDiv(timestamp, 1000), BEIJING_ZONE);
}

}  // namespace kestrix::term
