#include "util/zone_offset.h"

#include <mutex>

#include "util/fatal.h"
#include "util/module.h"

namespace kestrix::util {

std::int64_t ZoneOffset(const std::string& zone, std::int64_t seconds) {
  static std::once_flag once;
  static ZoneOffsetEntry entry = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    entry = reinterpret_cast<ZoneOffsetEntry>(OpenModuleEntry(ZONE_OFFSET_MODULE, ZONE_OFFSET_ENTRY, failure));
    failure = "cannot read time zones: " + failure;
  });
  if (!entry) Fatal(failure);
  std::int64_t offset = 0;
  std::string error;
  if (!entry(zone, seconds, &offset, &error)) Fatal(error);
  return offset;
}

}  // namespace kestrix::util
