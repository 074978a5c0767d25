// The module behind util/zone_offset.h: zone offsets from the date library's tz.
#include <date/tz.h>

#include <exception>

#include "util/zone_offset.h"

// Writes `*offset` only on success and `*error` only on failure, so check the result before
// reading either.
extern "C" __attribute__((visibility("default"))) bool kestrix_zone_offset(const std::string& zone,
                                                                           std::int64_t seconds,
                                                                           std::int64_t* offset,
                                                                           std::string* error) {
  try {
    // An unknown zone name throws here and ends in the catch below; the library's database owns
    // the returned pointer.
    const date::time_zone* tz = date::locate_zone(zone);
    *offset = tz->get_info(date::sys_seconds{std::chrono::seconds{seconds}}).offset.count();
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}
