#pragma once
// The zones that a program without a time-zone database of its system
// carries within itself: their TZif bytes, taken from the build machine's
// database when it was built (src/CMakeLists.txt).
#include <cstddef>
#include <string_view>

namespace kestrix::term {

struct EmbeddedZone {
  const char* name;       // "Asia/Shanghai"
  std::string_view tzif;  // the zone's file in the database
};

extern const EmbeddedZone kEmbeddedZones[];
extern const std::size_t kEmbeddedZoneCount;

}  // namespace kestrix::term
