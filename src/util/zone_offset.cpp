/*
 * Finds the offset span of a zone at a given time through an entry point in a separately opened
 * module, ending in Fatal if either step fails.
 */
#include "util/zone_offset.h"

#include "util/fatal.h"
#include "util/module.h"

namespace kestrix::util {

ZoneOffsetSpan ZoneOffsetAt(const std::string& zone, std::int64_t seconds) {
  // Opened on the first call and kept for later ones, a failed opening included.
  static const ModuleEntry module = OpenModuleEntry(ZONE_OFFSET_MODULE, ZONE_OFFSET_ENTRY);
  if (!module.symbol) Fatal("cannot read time zones: " + module.failure);
  ZoneOffsetSpan span{};
  std::string error;
  if (!reinterpret_cast<ZoneOffsetEntry>(module.symbol)(zone, seconds, &span, &error)) Fatal(error);
  return span;
}

}  // namespace kestrix::util
