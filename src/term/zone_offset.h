#pragma once
// The time-zone database, read by the date library in a module opened on first
// use: linked into the tool, the library would load on every start, and only
// the times shown from the service's answers need it.
#include <cstdint>
#include <string>

namespace kestrix::term {

// A zone's offset from UTC, in seconds, and the times, in seconds since
// 1970-01-01 UTC, at which it holds: from `from` up to, not including, `until`.
struct ZoneOffsetSpan {
  std::int64_t offset;
  std::int64_t from;
  std::int64_t until;
};

// The offset of the database's zone `zone` at `seconds` since 1970-01-01 UTC.
// Fatal with the database's text when the zone cannot be loaded, and with the
// loader's when the module cannot be opened.
ZoneOffsetSpan ZoneOffsetAt(const std::string& zone, std::int64_t seconds);

// The module's file name, and its one entry point: false with the database's
// text in `error` when the zone cannot be loaded or has no offset then.
inline constexpr const char* ZONE_OFFSET_MODULE = "kestrix-tz.so";
inline constexpr const char* ZONE_OFFSET_ENTRY = "kestrix_zone_offset";
using ZoneOffsetEntry = bool (*)(const std::string& zone, std::int64_t seconds, ZoneOffsetSpan* span,
                                 std::string* error);

}  // namespace kestrix::term
