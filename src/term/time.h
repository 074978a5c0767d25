#pragma once
// Service timestamps as date and time in the zone Asia/Shanghai.
#include <cstdint>
#include <string>

#include "util/failure.h"

namespace kestrix::term {

// Milliseconds since 1970-01-01 UTC as "YYYY-MM-DD hh:mm:ss" in Asia/Shanghai;
// the milliseconds are dropped (rounding down). 0, a time the service left out,
// gives empty text. The failure is the database's text when the zone cannot be
// loaded.
util::Result<std::string> TimeFormat(std::int64_t timestamp);

// Decimal seconds since 1970-01-01 UTC as "YYYY-MM-DD hh:mm:ss" in
// Asia/Shanghai. The failure says why when the text is not a signed 64-bit
// decimal number, or when the zone is not in the time-zone database.
util::Result<std::string> beijingTime(const std::string& timeStamp);

// `seconds` as local date and time in the named zone of the time-zone database;
// the failure is the database's text when the zone cannot be loaded. Years
// outside 0000..9999 print with more digits (and a "-" before the year).
util::Result<std::string> FormatInZone(std::int64_t seconds, const std::string& zone);

}  // namespace kestrix::term
