// The descriptor reader and its checks on any bytes: an error or a fatal end
// is fine, a crash, hang or leak is not.
#include "common.h"
#include "step/descriptor.h"
#include "util/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    kestrix::step::StepDesc desc = kestrix::step::getStepDesc(kestrix::fuzz::Text(data, size));
    (void)kestrix::step::valid(desc);
  } catch (const kestrix::util::ExitRequest&) {
  }
  return 0;
}
