// TEMPORARY: stands in for util/process_windows.cpp until that file lands, so
// that the Windows programs and tests link; src/CMakeLists.txt compiles it
// only while util/process_windows.cpp is missing. Every program fails to start.
#include "util/process_relay.h"

namespace kestrix::util {

ProgramResult RunRelayed(const std::string& name, const std::vector<std::string>&, const OutputSink&,
                         const Stopping&, const Environment*) {
  return tl::unexpected(ProgramFailure{"start \"" + name + "\": this Windows build cannot run programs yet", 0});
}

}  // namespace kestrix::util
