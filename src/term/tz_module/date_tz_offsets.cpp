// The module behind util/zone_offset.h: zone offsets from the date library's tz.
#include <date/tz.h>

#include <exception>

#include "term/zone_offset.h"

// Finds the named zone and fills `span` with its UTC offset at `seconds` and the period over which
// that offset holds; a std::exception becomes false plus text in `error`, leaving `span`
// unwritten.
extern "C" __attribute__((visibility("default"))) bool kestrix_zone_offset(const std::string& zone,
                                                                           std::int64_t seconds,
                                                                           kestrix::term::ZoneOffsetSpan* span,
                                                                           std::string* error) {
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    // The period found includes its begin but not its end, which is why TimeFormatter looks up
    // again once a time reaches `until`.
    const date::sys_info info = tz->get_info(date::sys_seconds{std::chrono::seconds{seconds}});
    *span = {info.offset.count(), info.begin.time_since_epoch().count(), info.end.time_since_epoch().count()};
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}
