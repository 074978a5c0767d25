#include "step/descriptor.h"

#include <charconv>
#include <string_view>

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

std::string readStep(const std::string& folderName) {
  const std::string path = folderName + "step.yaml";
  std::string text;
  if (auto failure = util::ReadWholeFile(path, text, kMaxDescriptorBytes)) {
    util::Fatal("cannot read " + path + ": " + failure->reason);
  }
  // Editors that save in another encoding are common on some systems; say
  // so instead of naming the first byte that is not UTF-8.
  if (std::string_view wide = util::WideEncodingOf(text); !wide.empty()) {
    util::Fatal(path + " is " + std::string(wide) + "; save it as UTF-8");
  }
  return text;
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

  std::string Path() const {
    std::string head = parent ? parent->Path() : std::string();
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

  step::StepDesc Descriptor(const YamlNode* root) {
    step::StepDesc desc;
    static const Where top{nullptr, "the descriptor", 0};
    if (!root || !Mapping(*root, top)) return desc;
    for (std::size_t i = 0; i < root->Size(); ++i) {
      std::string_view key = KeyText(root->Key(i));
      const YamlNode& value = root->Value(i);
      Where at{nullptr, key, 0};
      if (key == "name") {
        desc.Name = Text(value, at);
      } else if (key == "sign") {
        desc.Sign = Text(value, at);
      } else if (key == "description") {
        desc.Description = Text(value, at);
      } else if (key == "image") {
        desc.Image = Text(value, at);
      } else if (key == "certificates") {
        desc.Certificates.clear();
        const std::size_t count = value.kind == YamlKind::Sequence ? value.Size() : 0;
        if (Charge(count * sizeof(step::Certificate))) desc.Certificates.reserve(count);
        List(value, at,
             [&](const YamlNode& entry, const Where& w) { desc.Certificates.push_back(Cert(entry, w)); });
      } else if (key == "items") {
        desc.Items.clear();
        const std::size_t count = value.kind == YamlKind::Sequence ? value.Size() : 0;
        if (Charge(count * sizeof(step::Item))) desc.Items.reserve(count);
        List(value, at,
             [&](const YamlNode& entry, const Where& w) { desc.Items.push_back(ItemOf(entry, w)); });
      }
    }
    return desc;
  }

  const util::YamlMismatches& Mismatches() const { return mismatches_; }
  const std::optional<std::string>& Failure() const { return failure_; }

 private:
  // Spends one unit of work; false once decoding has to stop.
  bool Visit() {
    if (!failure_ && !budget_.Spend()) failure_ = std::string(util::kYamlBudgetExhausted);
    return !failure_;
  }

  // Counts `bytes` of decoded records; false once decoding has to stop.
  bool Charge(std::size_t bytes) {
    decoded_ += bytes;
    if (!failure_ && decoded_ > kMaxDecodedBytes) {
      failure_ = "the descriptor's values would take more than " + std::to_string(kMaxDecodedBytes >> 20) +
                 " MiB of memory";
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

  step::Certificate Cert(const YamlNode& node, const Where& at) {
    step::Certificate cert;
    if (!Mapping(node, at)) return cert;
    for (std::size_t i = 0; i < node.Size(); ++i) {
      std::string_view key = KeyText(node.Key(i));
      Where w{&at, key, 0};
      if (key == "scope") {
        cert.Scope = Text(node.Value(i), w);
      } else if (key == "type") {
        cert.Type = Text(node.Value(i), w);
      } else if (key == "certificate") {
        cert.Certificate = Text(node.Value(i), w);
      }
    }
    return cert;
  }

  step::Item ItemOf(const YamlNode& node, const Where& at) {
    step::Item item;
    if (!Mapping(node, at)) return item;
    for (std::size_t i = 0; i < node.Size(); ++i) {
      std::string_view key = KeyText(node.Key(i));
      const YamlNode& value = node.Value(i);
      Where w{&at, key, 0};
      if (key == "label") {
        item.Label = Text(value, w);
      } else if (key == "name") {
        item.Name = Text(value, w);
      } else if (key == "type") {
        item.Type = Text(value, w);
      } else if (key == "value") {
        item.Value = Text(value, w);
      } else if (key == "rules") {
        item.Rules.clear();
        if (value.kind == YamlKind::Sequence) Charge(value.Size() * sizeof(item.Rules[0]));
        List(value, w,
             [&](const YamlNode& entry, const Where& rw) { item.Rules.push_back(Rule(entry, rw)); });
      } else if (key == "add_button") {
        item.Add_Button = FreeMap(value, w);
      } else if (key == "template") {
        item.Template = FreeMap(value, w);
      }
    }
    return item;
  }

  std::map<std::string, bool> Rule(const YamlNode& node, const Where& at) {
    std::map<std::string, bool> rule;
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

  std::map<std::string, nlohmann::json> FreeMap(const YamlNode& node, const Where& at) {
    std::map<std::string, nlohmann::json> map;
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
      failure_ = "line " + std::to_string(node.line) + ": the document nests deeper than " +
                 std::to_string(util::kYamlMaxDepth) + " levels through its aliases";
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
  std::optional<std::string> failure_;
  std::size_t decoded_ = 0;
};

}  // namespace

namespace {

util::Result<step::StepDesc> Decode(const std::string& step) {
  util::YamlBudget budget = util::YamlBudget::ForDocument(step.size());
  util::Result<util::YamlDocument> document = util::ParseYaml(step, budget);
  if (!document) return util::Failed(document.error());
  Decoder decoder(budget);
  step::StepDesc desc = decoder.Descriptor(document->Root());
  if (decoder.Failure()) return util::Failed(*decoder.Failure());
  if (!decoder.Mismatches().Empty()) return util::Failed(decoder.Mismatches().Report());
  return desc;
}

}  // namespace

step::StepDesc getStepDesc(const std::string& step) {
  util::Result<step::StepDesc> desc;
  try {
    desc = Decode(step);
  } catch (const std::bad_alloc&) {
    util::Fatal("error: not enough memory to read the descriptor");
  }
  if (!desc) util::Fatal("error: " + desc.error());
  return std::move(*desc);
}

}  // namespace kestrix::step
