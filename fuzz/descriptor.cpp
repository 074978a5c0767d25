// The descriptor reader and its checks on any bytes, with every fault placed
// and unknown keys listed: a failure is fine, a crash, hang or leak is not.
#include "step/descriptor.h"

#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = kestrix::fuzz::Text(data, size);
  if (auto desc = kestrix::step::getStepDesc(text)) (void)kestrix::step::valid(*desc);
  (void)kestrix::step::CheckDescriptor(text, true);
  return 0;
}
