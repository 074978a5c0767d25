#pragma once
// The time-zone database, read by the date library.
#include <cstdint>
#include <string>

#include "util/failure.h"

namespace kestrix::term {

// The offset from UTC, in seconds, of the database's zone `zone` at `seconds`
// since 1970-01-01 UTC. The failure is the database's text when the zone
// cannot be loaded or has no offset then.
util::Result<std::int64_t> ZoneOffsetAt(const std::string& zone, std::int64_t seconds);

}  // namespace kestrix::term
