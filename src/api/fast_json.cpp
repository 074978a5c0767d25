#include "api/fast_json.h"

#include "util/module.h"

namespace kestrix::api {

const FastJson* OpenFastJson() {
  // Without the module the readers of the core library stand in without a word.
  static const util::ModuleEntry module = util::OpenModuleEntry(FAST_JSON_MODULE, FAST_JSON_ENTRY);
  static const FastJson* readers = module.symbol ? reinterpret_cast<FastJsonEntry>(module.symbol)() : nullptr;
  return readers;
}

}  // namespace kestrix::api
