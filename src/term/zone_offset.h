#pragma once
// The time-zone database, read by the date library.
#include <cstdint>
#include <string>

#include "util/failure.h"

namespace kestrix::term {

// A zone's offset from UTC, in seconds, and the times, in seconds since
// 1970-01-01 UTC, at which it holds: from `from` up to, not including, `until`.
struct ZoneOffsetSpan {
  std::int64_t offset;
  std::int64_t from;
  std::int64_t until;
};

// The offset of the database's zone `zone` at `seconds` since 1970-01-01 UTC.
// The failure is the database's text when the zone cannot be loaded or has no
// offset then.
util::Result<ZoneOffsetSpan> ZoneOffsetAt(const std::string& zone, std::int64_t seconds);

}  // namespace kestrix::term
