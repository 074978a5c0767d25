#include "term/zone_offset.h"

#include "util/failure.h"
#include "util/module.h"

namespace kestrix::term {

ZoneOffsetSpan ZoneOffsetAt(const std::string& zone, std::int64_t seconds) {
  static const util::ModuleEntry module = util::OpenModuleEntry(ZONE_OFFSET_MODULE, ZONE_OFFSET_ENTRY);
  if (!module.symbol) util::Fatal("cannot read time zones: " + module.failure);
  ZoneOffsetSpan span{};
  std::string error;
  if (!reinterpret_cast<ZoneOffsetEntry>(module.symbol)(zone, seconds, &span, &error)) util::Fatal(error);
  return span;
}

}  // namespace kestrix::term
