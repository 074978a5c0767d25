/*
 * Looks up a zone in the date library's database and returns its offset at an instant, handing any
 * exception's text to util::Fatal.
 */
#include "term/zone_offset.h"

#include <date/tz.h>

#include <exception>

#include "util/failure.h"

namespace kestrix::term {

std::int64_t ZoneOffsetAt(const std::string& zone, std::int64_t seconds) {
  date::sys_info info;
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    info = tz->get_info(date::sys_seconds{std::chrono::seconds{seconds}});
  } catch (const std::exception& e) {
    util::Fatal(e.what());
  }
  return info.offset.count();
}

}  // namespace kestrix::term
