// The descriptor reader and its checks on any bytes, with every fault placed
// and unknown keys listed: an error or a fatal end is fine, a crash, hang or
// leak is not.
#include "common.h"
#include "step/descriptor.h"
#include "util/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = kestrix::fuzz::Text(data, size);
  try {
    kestrix::step::StepDesc desc = kestrix::step::getStepDesc(text);
    (void)kestrix::step::valid(desc);
  } catch (const kestrix::util::ExitRequest&) {
  }
  (void)kestrix::step::CheckDescriptor(text, true);
  return 0;
}
