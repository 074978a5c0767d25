#pragma once
// Reading a zone's offset from its compiled form in the time-zone database
// (TZif, RFC 8536), for a program that carries its zones within itself.
#include <cstdint>
#include <string_view>

#include "util/failure.h"

namespace kestrix::term {

// The offset from UTC, in seconds, that the TZif data `tzif` gives at
// `seconds` since 1970-01-01 UTC: the type of the last transition at or
// before it; before the first, the first type; after the last, the footer's
// rule when it is a fixed offset ("CST-8"). The failure says why the data
// cannot answer (not TZif, cut short, a daylight-saving rule in the footer).
util::Result<std::int64_t> TzifOffsetAt(std::string_view tzif, std::int64_t seconds);

}  // namespace kestrix::term
