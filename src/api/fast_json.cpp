#include "api/fast_json.h"

#include <mutex>

#include "util/module.h"

namespace kestrix::api {

const FastJson* OpenFastJson() {
  static std::once_flag once;
  static const FastJson* readers = nullptr;
  std::call_once(once, [] {
    std::string failure;  // the readers of the core library stand in without a word
    if (void* entry = util::OpenModuleEntry(FAST_JSON_MODULE, FAST_JSON_ENTRY, failure)) {
      readers = reinterpret_cast<FastJsonEntry>(entry)();
    }
  });
  return readers;
}

}  // namespace kestrix::api
