#include "term/tzif.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrix::term {
namespace {

constexpr std::size_t kHeaderBytes = 44;

// The big-endian number of `width` bytes at `at` of `data`.
std::int64_t bigEndian(std::string_view data, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  if (width < 8 && (value >> (8 * width - 1)) != 0) value |= ~std::uint64_t{0} << (8 * width);
  return static_cast<std::int64_t>(value);
}

// The counts of a header: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt.
struct Counts {
  std::size_t isUt = 0, isStd = 0, leap = 0, time = 0, type = 0, chars = 0;

  // The bytes of the data block that follows the header, with `timeBytes` per time.
  std::size_t BlockBytes(std::size_t timeBytes) const {
    return time * timeBytes + time + type * 6 + chars + leap * (timeBytes + 4) + isStd + isUt;
  }
};

Counts readCounts(std::string_view data, std::size_t at) {
  auto count = [&](std::size_t index) {
    return static_cast<std::size_t>(bigEndian(data, at + 20 + 4 * index, 4));
  };
  return {count(0), count(1), count(2), count(3), count(4), count(5)};
}

// The fixed offset of a footer rule "STD offset" (POSIX TZ, offsets west of
// Greenwich positive); none for a rule with daylight saving time.
util::Result<std::int64_t> fixedOffsetOf(std::string_view rule) {
  const std::string unsupported = "the zone's rule \"" + std::string(rule) + "\" is not a fixed offset";
  std::size_t at = 0;
  if (at < rule.size() && rule[at] == '<') {
    at = rule.find('>');
    if (at == std::string_view::npos) return util::Failed(unsupported);
    ++at;
  } else {
    while (at < rule.size() && std::isalpha(static_cast<unsigned char>(rule[at]))) ++at;
  }
  if (at == 0 || at == rule.size()) return util::Failed(unsupported);
  int sign = 1;
  if (rule[at] == '+' || rule[at] == '-') sign = rule[at++] == '-' ? -1 : 1;
  std::int64_t parts[3] = {0, 0, 0};
  for (std::size_t part = 0; part < 3; ++part) {
    const std::size_t start = at;
    while (at < rule.size() && std::isdigit(static_cast<unsigned char>(rule[at])) && at - start < 3)
      parts[part] = parts[part] * 10 + (rule[at++] - '0');
    if (at == start) return util::Failed(unsupported);
    if (at == rule.size() || rule[at] != ':') break;
    ++at;
  }
  if (at != rule.size()) return util::Failed(unsupported);  // a daylight-saving part follows
  return -sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
}

}  // namespace

util::Result<std::int64_t> TzifOffsetAt(std::string_view tzif, std::int64_t seconds) {
  const std::string cutShort = "the zone's data is cut short";
  if (tzif.size() < kHeaderBytes || tzif.substr(0, 4) != "TZif")
    return util::Failed("the zone's data is not TZif");
  Counts counts = readCounts(tzif, 0);
  std::size_t at = kHeaderBytes;
  std::size_t timeBytes = 4;
  const bool version2 = tzif[4] >= '2';
  if (version2) {
    // The second header and block, with 64-bit times, stand after the first block.
    at += counts.BlockBytes(4);
    if (tzif.size() < at + kHeaderBytes) return util::Failed(cutShort);
    counts = readCounts(tzif, at);
    at += kHeaderBytes;
    timeBytes = 8;
  }
  if (counts.type == 0 || tzif.size() < at + counts.BlockBytes(timeBytes)) return util::Failed(cutShort);
  const std::size_t indices = at + counts.time * timeBytes;
  const std::size_t types = indices + counts.time;
  auto offsetOfType = [&](std::size_t type) -> util::Result<std::int64_t> {
    if (type >= counts.type) return util::Failed("the zone's data names a type it lacks");
    return bigEndian(tzif, types + type * 6, 4);
  };

  // The last transition at or before `seconds`; the times are ascending.
  std::size_t after = 0;  // how many transitions are at or before `seconds`
  std::size_t low = 0, high = counts.time;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (bigEndian(tzif, at + middle * timeBytes, timeBytes) <= seconds) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  after = low;
  if (after == 0) return offsetOfType(0);
  if (after < counts.time || !version2) {
    return offsetOfType(static_cast<unsigned char>(tzif[indices + after - 1]));
  }
  // After the last transition the footer's rule holds; an empty one keeps the last type.
  const std::size_t footer = at + counts.BlockBytes(timeBytes);
  if (footer >= tzif.size() || tzif[footer] != '\n') return util::Failed(cutShort);
  const std::size_t footerEnd = tzif.find('\n', footer + 1);
  if (footerEnd == std::string_view::npos) return util::Failed(cutShort);
  const std::string_view rule = tzif.substr(footer + 1, footerEnd - footer - 1);
  if (rule.empty()) return offsetOfType(static_cast<unsigned char>(tzif[indices + after - 1]));
  return fixedOffsetOf(rule);
}

}  // namespace kestrix::term
