// The step name check and the renaming: a name the check lets through, put
// into the template's step.yaml, reads back as the descriptor's name and sign.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common.h"
#include "step/descriptor.h"
#include "step/scaffold.h"
#include "util/failure.h"

using kestrix::fuzz::Require;

namespace {

// The template descriptor the store serves, read once.
const std::string& Template() {
  static const std::string text = [] {
    std::ifstream in(KESTRIX_SOURCE_DIR "/templates/template/step.yaml");
    std::stringstream content;
    content << in.rdbuf();
    Require(!content.str().empty(), "the template descriptor");
    return content.str();
  }();
  return text;
}

const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-fuzz-name-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "a scratch folder");
    return pattern + "/step.yaml";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = kestrix::fuzz::Text(data, size);
  if (name.empty() || !kestrix::step::CheckStepName(name)) return 0;
  std::ofstream(ScratchFile(), std::ios::binary | std::ios::trunc) << Template();
  Require(kestrix::step::replace(ScratchFile(), "template", name).has_value(),
          "the scratch file is rewritten");
  std::ifstream in(ScratchFile(), std::ios::binary);
  std::stringstream renamed;
  renamed << in.rdbuf();
  kestrix::util::Result<kestrix::step::StepDesc> desc = kestrix::step::getStepDesc(renamed.str());
  Require(desc.has_value(), "the renamed descriptor reads");
  Require(desc->Name == name, "the name reads back");
  Require(desc->Sign == name, "the sign reads back");
  return 0;
}
