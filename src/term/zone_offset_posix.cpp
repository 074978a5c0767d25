/*
 * Asks the date library for the named zone's offset at an instant, turning the exceptions it
 * throws into a failed Result.
 */
#include <date/tz.h>

#include <exception>

#include "term/zone_offset.h"

namespace kestrix::term {

util::Result<std::int64_t> ZoneOffsetAt(const std::string& zone, std::int64_t seconds) {
  date::sys_info info;
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    info = tz->get_info(date::sys_seconds{std::chrono::seconds{seconds}});
  } catch (const std::exception& e) {
    return util::Failed(e.what());
  }
  return info.offset.count();
}

}  // namespace kestrix::term
