#include <algorithm>
#include <iterator>

#include "term/embedded_zones.h"
#include "term/tzif.h"
#include "term/zone_offset.h"

namespace kestrix::term {

// Windows has no time-zone database of this kind: the zones the tool shows
// times in are carried within the program.
util::Result<std::int64_t> ZoneOffsetAt(const std::string& zone, std::int64_t seconds) {
  const EmbeddedZone* end = kEmbeddedZones + kEmbeddedZoneCount;
  const EmbeddedZone* found =
      std::find_if(kEmbeddedZones, end, [&](const EmbeddedZone& embedded) { return zone == embedded.name; });
  if (found == end) return util::Failed(zone + " not found in the time zones this program carries");
  util::Result<std::int64_t> offset = TzifOffsetAt(found->tzif, seconds);
  if (!offset) return util::Failed(zone + ": " + offset.error());
  return offset;
}

}  // namespace kestrix::term
