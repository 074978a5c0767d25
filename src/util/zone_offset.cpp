#include "util/zone_offset.h"

#include "util/fatal.h"
#include "util/module.h"

namespace kestrix::util {

std::int64_t ZoneOffset(const std::string& zone, std::int64_t seconds) {
  static const ModuleEntry module = OpenModuleEntry(ZONE_OFFSET_MODULE, ZONE_OFFSET_ENTRY);
  if (!module.symbol) Fatal("cannot read time zones: " + module.failure);
  std::int64_t offset = 0;
  std::string error;
  if (!reinterpret_cast<ZoneOffsetEntry>(module.symbol)(zone, seconds, &offset, &error)) Fatal(error);
  return offset;
}

}  // namespace kestrix::util
