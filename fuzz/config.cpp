// The configuration codec: what decodes, encoded, decodes to the same record,
// so a second encoding gives the same bytes.
#include "common.h"
#include "util/config.h"

using kestrix::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrix::model::KestrixConfig config;
  if (kestrix::util::DecodeConfig(kestrix::fuzz::Text(data, size), config)) return 0;
  const std::string encoded = kestrix::util::EncodeConfig(config);
  kestrix::model::KestrixConfig again;
  Require(!kestrix::util::DecodeConfig(encoded, again), "an encoded configuration decodes");
  Require(kestrix::util::EncodeConfig(again) == encoded, "decode after encode gives the same bytes");
  return 0;
}
