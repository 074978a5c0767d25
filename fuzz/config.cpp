// The configuration codec: what decodes, encoded, decodes to the same record,
// so a second encoding gives the same bytes.
#include "common.h"
#include "config/config_file.h"
#include "model/record_json.h"

using kestrix::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrix::model::KestrixConfig config;
  if (!kestrix::model::DecodeConfig(kestrix::fuzz::Text(data, size), config)) return 0;
  const std::string encoded = kestrix::model::EncodeConfig(config);
  kestrix::model::KestrixConfig again;
  Require(kestrix::model::DecodeConfig(encoded, again).has_value(), "an encoded configuration decodes");
  Require(kestrix::model::EncodeConfig(again) == encoded, "decode after encode gives the same bytes");
  return 0;
}
