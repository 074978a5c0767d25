#include "step/descriptor.h"

#include <charconv>
#include <string_view>

#include "step/descriptor_fields.h"
#include "util/files.h"
#include "util/yaml.h"

namespace kestrix::step {

namespace {

// Far beyond any real descriptor; a larger file is refused before it is read.
constexpr std::size_t kMaxDescriptorBytes = std::size_t(64) << 20;

// The most memory the decoded records may take. With the largest node tree
// the reader builds, a descriptor stays within 1 GiB whatever its text.
constexpr std::size_t kMaxDecodedBytes = std::size_t(480) << 20;
// What a value of a free map costs beyond its text: the JSON value and the
// allocation that holds its text or container.
constexpr std::size_t kFreeValueBytes = sizeof(nlohmann::json) + 48;

}  // namespace

std::string ProjectFolder(const std::string& firstWord) { return firstWord.empty() ? "" : firstWord + "/"; }

std::string DescriptorPath(const std::string& folderName) { return folderName + "step.yaml"; }

util::Result<std::string> readStep(const std::string& folderName) {
  const std::string path = DescriptorPath(folderName);
  auto read = util::ReadWholeFile(path, kMaxDescriptorBytes);
  if (!read) return util::Failed("cannot read " + path + ": " + read.error().reason);
  // Editors that save in another encoding are common on some systems; say
  // so instead of naming the first byte that is not UTF-8.
  if (std::string_view wide = util::WideEncodingOf(*read); !wide.empty()) {
    return util::Failed(path + " is " + std::string(wide) + "; save it as UTF-8");
  }
  return std::move(*read);
}

namespace {

using util::YamlKind;
using util::YamlNode;

// Where a value sits in the descriptor, built only when a mismatch is reported.
struct Where {
  const Where* parent;
  std::string_view key;  // a mapping's key, unless this is a list entry
  std::size_t index;     // a list entry's place, from 0
  bool entry = false;
  bool document = false;  // the whole descriptor: named alone, never as a prefix

  std::string Path() const {
    std::string head = parent && !parent->document ? parent->Path() : std::string();
    if (entry) return head + "[" + std::to_string(index) + "]";
    return head.empty() ? std::string(key) : head + "." + std::string(key);
  }
};

// A scalar of the free-form maps as a JSON value: null, YAML 1.1 booleans and
// plain decimal numbers take their own kind, everything else stays text as written.
nlohmann::json ScalarValue(const YamlNode& node) {
  if (node.IsNull()) return nullptr;
  if (auto flag = node.AsBool()) return *flag;
  const std::string_view text = node.Text();
  if (node.style == util::YamlStyle::Plain && node.tag == util::YamlTag::None && !text.empty()) {
    const char* first = text.data();
    const char* last = first + text.size();
    std::int64_t whole = 0;
    auto [end, error] = std::from_chars(first, last, whole);
    // 007 or 0123 stay texts: their meaning differs between YAML versions.
    std::string_view digits = text.substr(text[0] == '-' ? 1 : 0);
    bool leadingZero = digits.size() > 1 && digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9';
    if (error == std::errc() && end == last && !leadingZero) return whole;
    double real = 0;
    auto [realEnd, realError] = std::from_chars(first, last, real, std::chars_format::general);
    bool digitsOnly = text.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
    if (realError == std::errc() && realEnd == last && digitsOnly && !leadingZero) return real;
  }
  return std::string(text);
}

// Decodes the composed tree into the records, collecting every mismatch. Work
// is bounded by the budget and memory by kMaxDecodedBytes: once either runs
// out, or aliases nest too deep, decoding stops and Failure() says why.
class Decoder {
 public:
  explicit Decoder(util::YamlBudget& budget) : budget_(budget) {}

  void Descriptor(const YamlNode* root, step::StepDesc& desc) {
    static const Where top{nullptr, "the descriptor", 0, false, true};
    if (root) Fields(*root, top, desc, kStepDescFields);
  }

  const util::YamlMismatches& Mismatches() const { return mismatches_; }
  const std::optional<util::YamlProblem>& Failure() const { return failure_; }

 private:
  // Spends one unit of work; false once decoding has to stop.
  bool Visit() {
    if (!failure_ && !budget_.Spend())
      failure_ = util::YamlProblem{0, 0, std::string(util::kYamlBudgetExhausted)};
    return !failure_;
  }

  // Counts `bytes` of decoded records; false once decoding has to stop.
  bool Charge(std::size_t bytes) {
    decoded_ += bytes;
    if (!failure_ && decoded_ > kMaxDecodedBytes) {
      failure_ = util::YamlProblem{0, 0,
                                   "the descriptor's values would take more than " +
                                       std::to_string(kMaxDecodedBytes >> 20) + " MiB of memory"};
    }
    return !failure_;
  }

  static std::string_view KeyText(const YamlNode& key) {
    return key.kind == YamlKind::Scalar ? key.AsText() : std::string_view();
  }

  // True for a mapping; null and anything else is false, anything else a mismatch too.
  bool Mapping(const YamlNode& node, const Where& at) {
    if (!Visit()) return false;
    if (node.kind == YamlKind::Mapping) return true;
    if (!node.IsNull()) mismatches_.Add(node, at.Path(), "a mapping");
    return false;
  }

  std::string Text(const YamlNode& node, const Where& at) {
    if (!Visit() || !Charge(node.Text().size())) return {};
    if (node.kind == YamlKind::Scalar) return std::string(node.AsText());
    mismatches_.Add(node, at.Path(), "a text");
    return {};
  }

  template <typename Each>
  void List(const YamlNode& node, const Where& at, Each each) {
    if (!Visit()) return;
    if (node.kind == YamlKind::Sequence) {
      for (std::size_t i = 0; i < node.Size() && !failure_; ++i) each(node.Item(i), Where{&at, {}, i, true});
    } else if (!node.IsNull()) {
      mismatches_.Add(node, at.Path(), "a list");
    }
  }

  // Fills the fields of `record` that the keys of the mapping `node` name;
  // other keys are not read.
  template <class Record, std::size_t N>
  void Fields(const YamlNode& node, const Where& at, Record& record,
              const std::array<DescriptorField<Record>, N>& fields) {
    if (!Mapping(node, at)) return;
    for (std::size_t i = 0; i < node.Size() && !failure_; ++i) {
      std::string_view key = KeyText(node.Key(i));
      const DescriptorField<Record>* field = FindField(fields, key);
      if (!field) continue;
      Where w{&at, key, 0};
      std::visit([&](auto member) { Read(node.Value(i), w, record.*member); }, field->member);
    }
  }

  void Read(const YamlNode& node, const Where& at, std::string& text) { text = Text(node, at); }

  void Read(const YamlNode& node, const Where& at, std::vector<step::Certificate>& certificates) {
    Records(node, at, certificates, kCertificateFields);
  }

  void Read(const YamlNode& node, const Where& at, std::vector<step::Item>& items) {
    Records(node, at, items, kItemFields);
  }

  void Read(const YamlNode& node, const Where& at, std::vector<Rule>& rules) {
    rules.clear();
    if (node.kind == YamlKind::Sequence) Charge(node.Size() * sizeof(Rule));
    List(node, at, [&](const YamlNode& entry, const Where& w) { rules.push_back(RuleOf(entry, w)); });
  }

  void Read(const YamlNode& node, const Where& at, FreeMap& map) { map = FreeMapOf(node, at); }

  // A list of records, each read in place where it will stay.
  template <class Record, std::size_t N>
  void Records(const YamlNode& node, const Where& at, std::vector<Record>& records,
               const std::array<DescriptorField<Record>, N>& fields) {
    records.clear();
    const std::size_t count = node.kind == YamlKind::Sequence ? node.Size() : 0;
    if (Charge(count * sizeof(Record))) records.reserve(count);
    List(node, at,
         [&](const YamlNode& entry, const Where& w) { Fields(entry, w, records.emplace_back(), fields); });
  }

  Rule RuleOf(const YamlNode& node, const Where& at) {
    Rule rule;
    if (!Mapping(node, at)) return rule;
    for (std::size_t i = 0; i < node.Size(); ++i) {
      const YamlNode& key = node.Key(i);
      const YamlNode& value = node.Value(i);
      if (!KeyOk(key, at)) continue;
      Where w{&at, key.AsText(), 0};
      if (!Visit() || !Charge(kFreeValueBytes + key.AsText().size())) break;
      if (value.IsNull()) {
        rule[std::string(key.AsText())] = false;
      } else if (auto flag = value.AsBool()) {
        rule[std::string(key.AsText())] = *flag;
      } else {
        mismatches_.Add(value, w.Path(), "true or false");
      }
    }
    return rule;
  }

  bool KeyOk(const YamlNode& key, const Where& at) {
    if (key.kind == YamlKind::Scalar) return true;
    if (Visit()) mismatches_.Add(key, at.Path(), "a text key");
    return false;
  }

  FreeMap FreeMapOf(const YamlNode& node, const Where& at) {
    FreeMap map;
    if (!Mapping(node, at)) return map;
    for (std::size_t i = 0; i < node.Size() && !failure_; ++i) {
      const YamlNode& key = node.Key(i);
      if (!KeyOk(key, at)) continue;
      map[std::string(key.AsText())] = Free(node.Value(i), Where{&at, key.AsText(), 0}, 1);
    }
    return map;
  }

  // Any YAML value, for the maps whose contents only travel to the service.
  nlohmann::json Free(const YamlNode& node, const Where& at, std::size_t depth) {
    // Aliases can nest shared nodes deeper than the text itself does.
    if (depth > util::kYamlMaxDepth && !failure_) {
      failure_ = util::YamlProblem{node.line, node.column,
                                   "the document nests deeper than " + std::to_string(util::kYamlMaxDepth) +
                                       " levels through its aliases"};
    }
    if (!Visit() || !Charge(kFreeValueBytes + node.Text().size())) return nullptr;
    switch (node.kind) {
      case YamlKind::Scalar:
        return ScalarValue(node);
      case YamlKind::Sequence: {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < node.Size() && !failure_; ++i)
          list.push_back(Free(node.Item(i), Where{&at, {}, i, true}, depth + 1));
        return list;
      }
      case YamlKind::Mapping:
        break;
    }
    nlohmann::json map = nlohmann::json::object();
    for (std::size_t i = 0; i < node.Size() && !failure_; ++i) {
      const YamlNode& key = node.Key(i);
      if (!KeyOk(key, at)) continue;
      map[std::string(key.AsText())] = Free(node.Value(i), Where{&at, key.AsText(), 0}, depth + 1);
    }
    return map;
  }

  util::YamlBudget& budget_;
  util::YamlMismatches mismatches_;
  std::optional<util::YamlProblem> failure_;
  std::size_t decoded_ = 0;
};

}  // namespace

namespace {

// The failure of a problem that stops reading: located when it has a place.
DescriptorFailure ReadingFailure(const util::YamlProblem& problem) {
  DescriptorFailure failure{"error: " + problem.Text(), {}};
  if (problem.line > 0) failure.located.push_back(problem);
  return failure;
}

util::Result<DecodedDescriptor, DescriptorFailure> Decode(const std::string& text) {
  util::YamlBudget budget = util::YamlBudget::ForDocument(text.size());
  auto document = util::ParseYaml(text, budget);
  if (!document) return tl::unexpected(ReadingFailure(document.error()));
  DecodedDescriptor decoded{{}, std::move(*document)};
  Decoder decoder(budget);
  decoder.Descriptor(decoded.document.Root(), decoded.desc);
  if (decoder.Failure()) return tl::unexpected(ReadingFailure(*decoder.Failure()));
  if (!decoder.Mismatches().Empty()) {
    return tl::unexpected(
        DescriptorFailure{"error: " + decoder.Mismatches().Report(), decoder.Mismatches().Listed()});
  }
  return decoded;
}

}  // namespace

util::Result<DecodedDescriptor, DescriptorFailure> DecodeDescriptor(const std::string& text) {
  try {
    return Decode(text);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(DescriptorFailure{"error: not enough memory to read the descriptor", {}});
  }
}

util::Result<step::StepDesc> getStepDesc(const std::string& step) {
  auto decoded = DecodeDescriptor(step);
  if (!decoded) return util::Failed(std::move(decoded.error().message));
  return std::move(decoded->desc);
}

}  // namespace kestrix::step
