#include "util/yaml.h"

#include <sys/mman.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>

namespace kestrix::util {

// Bump allocation for nodes, texts and child arrays: a document is built once
// and freed whole, and nodes need no destructor.
class YamlArena {
 public:
  YamlArena() = default;
  YamlArena(const YamlArena&) = delete;
  YamlArena& operator=(const YamlArena&) = delete;
  ~YamlArena() {
    for (const Block& block : blocks_) ::munmap(block.start, block.size);
  }

  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (size + pad > left_) {
      std::size_t want = std::clamp<std::size_t>(total_ / 2, kBlock, kLargestBlock);
      want = std::max(want, size + align);
      want = (want + kBlock - 1) / kBlock * kBlock;
      next_ = static_cast<std::byte*>(MapBlock(want));
      blocks_.push_back(Block{next_, want});
      total_ += want;
      left_ = want;
      pad = 0;
    }
    std::byte* p = next_ + pad;
    next_ = p + size;
    left_ -= size + pad;
    return p;
  }

  std::string_view Copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

  YamlNode* NewNode() { return new (Allocate(sizeof(YamlNode), alignof(YamlNode))) YamlNode(); }

  const YamlNode* const* CopyChildren(const YamlNode* const* from, std::size_t count) {
    if (count == 0) return nullptr;
    auto** p = static_cast<const YamlNode**>(Allocate(count * sizeof(YamlNode*), alignof(YamlNode*)));
    std::copy(from, from + count, p);
    return p;
  }

 private:
  struct Block {
    void* start;
    std::size_t size;
  };
  // Blocks are whole huge pages: a tree touches every page it gets, and on a
  // virtual machine the first touch of each small page costs more than
  // building the nodes in it. Where huge pages are not available the kernel
  // still maps only the small pages actually used.
  static constexpr std::size_t kBlock = 2 * 1024 * 1024;
  static constexpr std::size_t kLargestBlock = 8 * 1024 * 1024;

  // `size` bytes (a multiple of kBlock) aligned to kBlock.
  static void* MapBlock(std::size_t size) {
    void* mapped = ::mmap(nullptr, size + kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* raw = static_cast<std::byte*>(mapped);
    std::size_t head = (kBlock - reinterpret_cast<std::uintptr_t>(raw) % kBlock) % kBlock;
    if (head > 0) ::munmap(raw, head);
    ::munmap(raw + head + size, kBlock - head);
    ::madvise(raw + head, size, MADV_HUGEPAGE);
    return raw + head;
  }

  std::vector<Block> blocks_;
  std::size_t total_ = 0;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

YamlDocument::YamlDocument() : arena_(std::make_unique<YamlArena>()) {}
YamlDocument::YamlDocument(YamlDocument&&) noexcept = default;
YamlDocument& YamlDocument::operator=(YamlDocument&&) noexcept = default;
YamlDocument::~YamlDocument() = default;

namespace {

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

constexpr std::array<std::string_view, 11> kTrueWords = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                         "True", "TRUE", "on",  "On",  "ON"};
constexpr std::array<std::string_view, 11> kFalseWords = {"n",     "N",     "no",  "No",  "NO", "false",
                                                          "False", "FALSE", "off", "Off", "OFF"};

bool OneOf(std::string_view text, const auto& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

std::string Line(std::size_t zeroBased) { return "line " + std::to_string(zeroBased + 1); }

// The parser's current problem as one text with its line.
std::string ProblemText(const yaml_parser_t& parser, std::string_view input) {
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      return "not enough memory to read the document";
    case YAML_READER_ERROR: {
      std::size_t offset = std::min(parser.problem_offset, input.size());
      std::size_t line = static_cast<std::size_t>(std::count(input.begin(), input.begin() + offset, '\n'));
      std::string text = Line(line) + ": " + (parser.problem ? parser.problem : "unreadable input");
      if (parser.problem_value != -1) {
        char value[16];
        std::snprintf(value, sizeof value, " (#%X)", static_cast<unsigned>(parser.problem_value));
        text += value;
      }
      return text;
    }
    default: {
      std::string text = Line(parser.problem_mark.line) + ": " +
                         (parser.problem ? parser.problem : "the document is not valid YAML");
      if (parser.context) {
        text += std::string(" (") + parser.context + " starting on " + Line(parser.context_mark.line) + ")";
      }
      return text;
    }
  }
}

// libyaml's event parser over one text, released however reading ends.
class EventParser {
 public:
  explicit EventParser(std::string_view input) : input_(input) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
  }
  ~EventParser() { yaml_parser_delete(&parser_); }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // The next event; throws YamlError on a syntax error.
  void Next(yaml_event_t& event) {
    if (!yaml_parser_parse(&parser_, &event)) throw YamlError(ProblemText(parser_, input_));
  }

 private:
  yaml_parser_t parser_;
  std::string_view input_;
};

// One event, released when it goes out of scope.
struct Event {
  yaml_event_t raw{};
  Event() = default;
  ~Event() { yaml_event_delete(&raw); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

std::string_view Chars(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

YamlTag TagOf(const yaml_char_t* tag) {
  std::string_view text = Chars(tag);
  if (text.empty()) return YamlTag::None;
  if (text == kNullTag) return YamlTag::Null;
  if (text == kBoolTag) return YamlTag::Bool;
  if (text == kMergeTag) return YamlTag::Merge;
  return YamlTag::Other;
}

}  // namespace

bool YamlNode::IsNull() const {
  if (kind != YamlKind::Scalar) return false;
  if (tag == YamlTag::Null) return true;
  if (style != YamlStyle::Plain || tag != YamlTag::None) return false;
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> YamlNode::AsBool() const {
  if (kind != YamlKind::Scalar) return std::nullopt;
  bool plain = style == YamlStyle::Plain && tag == YamlTag::None;
  if (!plain && tag != YamlTag::Bool) return std::nullopt;
  if (OneOf(text, kTrueWords)) return true;
  if (OneOf(text, kFalseWords)) return false;
  return std::nullopt;
}

YamlBudget YamlBudget::ForDocument(std::size_t bytes) {
  // A document without aliases never holds more than two nodes per byte; the
  // base leaves room for ordinary reuse of anchors. Decoding builds values
  // from the nodes it visits, so this also bounds the memory it takes.
  constexpr std::size_t kBase = 1 << 18;
  constexpr std::size_t kPerByte = 2;
  return YamlBudget(kBase + std::min(bytes, SIZE_MAX / (2 * kPerByte)) * kPerByte);
}

void YamlBudget::Spend(std::size_t units) {
  if (units > left_) {
    left_ = 0;
    throw YamlError("the document expands far beyond its own size through its aliases");
  }
  left_ -= units;
}

// Builds the node tree from the event stream without recursion.
class YamlComposer {
 public:
  YamlComposer(std::string_view text, YamlBudget& budget) : text_(text), budget_(budget) {}

  YamlDocument Compose() {
    EventParser parser(text_);
    for (;;) {
      Event event;
      parser.Next(event.raw);
      switch (event.raw.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_START_EVENT:
        case YAML_NO_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
          // Only the first document counts; whatever follows is not read.
          return std::move(document_);
        case YAML_ALIAS_EVENT:
          AddAlias(event.raw);
          break;
        case YAML_SCALAR_EVENT:
          AddScalar(event.raw);
          break;
        case YAML_SEQUENCE_START_EVENT:
          Open(event.raw, YamlKind::Sequence, event.raw.data.sequence_start.anchor,
               event.raw.data.sequence_start.tag);
          break;
        case YAML_MAPPING_START_EVENT:
          Open(event.raw, YamlKind::Mapping, event.raw.data.mapping_start.anchor,
               event.raw.data.mapping_start.tag);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          Close();
          break;
      }
    }
  }

 private:
  struct Frame {
    YamlNode* node;
    std::string anchor;
    std::size_t first;  // where its children start in pending_
  };

  YamlArena& Arena() { return *document_.arena_; }

  static std::uint32_t LineOf(const yaml_event_t& event) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(event.start_mark.line + 1, UINT32_MAX));
  }

  void Attach(const YamlNode* node) {
    if (frames_.empty()) {
      document_.root_ = node;
    } else {
      pending_.push_back(node);
    }
  }

  void Register(std::string_view anchor, const YamlNode* node) {
    if (!anchor.empty()) anchors_[std::string(anchor)] = node;
  }

  void AddAlias(const yaml_event_t& event) {
    std::string_view name = Chars(event.data.alias.anchor);
    auto found = anchors_.find(std::string(name));
    // An anchor counts only once its node is complete, so no node contains itself.
    if (found == anchors_.end()) {
      throw YamlError(Line(event.start_mark.line) + ": the alias *" + std::string(name) +
                      " names no anchor defined before it");
    }
    Attach(found->second);
  }

  void AddScalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    YamlNode* node = Arena().NewNode();
    node->kind = YamlKind::Scalar;
    node->line = LineOf(event);
    switch (scalar.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        node->style = YamlStyle::Quoted;
        break;
      case YAML_LITERAL_SCALAR_STYLE:
      case YAML_FOLDED_SCALAR_STYLE:
        node->style = YamlStyle::Block;
        break;
      default:
        node->style = YamlStyle::Plain;
        break;
    }
    node->text = Arena().Copy({reinterpret_cast<const char*>(scalar.value), scalar.length});
    node->tag = TagOf(scalar.tag);
    Register(Chars(scalar.anchor), node);
    Attach(node);
  }

  void Open(const yaml_event_t& event, YamlKind kind, const yaml_char_t* anchor, const yaml_char_t* tag) {
    if (frames_.size() >= kYamlMaxDepth) {
      throw YamlError(Line(event.start_mark.line) + ": the document nests deeper than " +
                      std::to_string(kYamlMaxDepth) + " levels");
    }
    YamlNode* node = Arena().NewNode();
    node->kind = kind;
    node->line = LineOf(event);
    node->tag = TagOf(tag);
    frames_.push_back(Frame{node, std::string(Chars(anchor)), pending_.size()});
  }

  void Close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const YamlNode* const* first = pending_.data() + frame.first;
    std::size_t count = pending_.size() - frame.first;
    if (frame.node->kind == YamlKind::Mapping) {
      SettleMapping(first, count);
      frame.node->children = Arena().CopyChildren(entries_.data(), entries_.size());
      frame.node->childCount = entries_.size();
    } else {
      frame.node->children = Arena().CopyChildren(first, count);
      frame.node->childCount = count;
    }
    pending_.resize(frame.first);
    Register(frame.anchor, frame.node);
    Attach(frame.node);
  }

  static bool IsMergeKey(const YamlNode& key) {
    return key.kind == YamlKind::Scalar && key.style == YamlStyle::Plain && key.text == "<<" &&
           (key.tag == YamlTag::None || key.tag == YamlTag::Merge);
  }

  // Fills entries_ with the mapping's final key/value pairs: a repeated key
  // keeps its first place and takes its last value, merged mappings add only
  // keys not already present, earlier merged mappings before later ones.
  void SettleMapping(const YamlNode* const* pairs, std::size_t count) {
    entries_.clear();
    index_.clear();
    bool indexed = false;
    std::vector<const YamlNode*> merges;
    auto place = [&](const YamlNode* key) -> const YamlNode** {
      if (key->kind != YamlKind::Scalar) return nullptr;  // complex keys never repeat
      std::string_view identity = key->AsText();
      if (entries_.size() <= kLinearScan * 2) {
        for (std::size_t i = 0; i < entries_.size(); i += 2) {
          if (entries_[i]->kind == YamlKind::Scalar && entries_[i]->AsText() == identity)
            return &entries_[i + 1];
        }
        return nullptr;
      }
      if (!indexed) {
        indexed = true;
        for (std::size_t i = 0; i < entries_.size(); i += 2) {
          if (entries_[i]->kind == YamlKind::Scalar) index_.emplace(entries_[i]->AsText(), i);
        }
      }
      auto found = index_.find(identity);
      return found == index_.end() ? nullptr : &entries_[found->second + 1];
    };
    auto add = [&](const YamlNode* key, const YamlNode* value) {
      entries_.push_back(key);
      entries_.push_back(value);
      if (indexed && key->kind == YamlKind::Scalar) index_.emplace(key->AsText(), entries_.size() - 2);
    };

    for (std::size_t i = 0; i + 1 < count; i += 2) {
      const YamlNode* key = pairs[i];
      const YamlNode* value = pairs[i + 1];
      if (IsMergeKey(*key)) {
        AddMergeSources(*value, merges);
      } else if (const YamlNode** slot = place(key)) {
        *slot = value;
      } else {
        add(key, value);
      }
    }
    for (const YamlNode* source : merges) {
      budget_.Spend(source->Size() + 1);
      for (std::size_t i = 0; i < source->Size(); ++i) {
        if (!place(&source->Key(i))) add(&source->Key(i), &source->Value(i));
      }
    }
  }

  static void AddMergeSources(const YamlNode& value, std::vector<const YamlNode*>& merges) {
    if (value.kind == YamlKind::Mapping) {
      merges.push_back(&value);
      return;
    }
    bool allMappings = value.kind == YamlKind::Sequence;
    for (std::size_t i = 0; allMappings && i < value.Size(); ++i) {
      allMappings = value.Item(i).kind == YamlKind::Mapping;
    }
    if (!allMappings) {
      throw YamlError("line " + std::to_string(value.line) +
                      ": the merge key \"<<\" takes a mapping or a list of mappings, found " +
                      DescribeYamlNode(value));
    }
    for (std::size_t i = 0; i < value.Size(); ++i) merges.push_back(&value.Item(i));
  }

  static constexpr std::size_t kLinearScan = 8;

  std::string_view text_;
  YamlBudget& budget_;
  YamlDocument document_;
  std::vector<Frame> frames_;
  std::vector<const YamlNode*> pending_;
  std::vector<const YamlNode*> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::unordered_map<std::string, const YamlNode*> anchors_;
};

YamlDocument ParseYaml(std::string_view text, YamlBudget& budget) {
  return YamlComposer(text, budget).Compose();
}

std::string DescribeYamlNode(const YamlNode& node) {
  switch (node.kind) {
    case YamlKind::Mapping:
      return "a mapping";
    case YamlKind::Sequence:
      return "a list";
    case YamlKind::Scalar:
      break;
  }
  if (node.IsNull()) return "null";
  if (node.style == YamlStyle::Block) return "a block text";
  constexpr std::size_t kShown = 40;
  bool printable = node.text.size() <= kShown && std::none_of(node.text.begin(), node.text.end(), [](char c) {
                     return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                   });
  if (!printable) return node.style == YamlStyle::Quoted ? "a quoted text" : "a text";
  std::string shown = node.style == YamlStyle::Quoted ? "the quoted text \"" : "\"";
  shown.append(node.text);
  shown += '"';
  return shown;
}

void YamlMismatches::Add(const YamlNode& node, std::string where, std::string_view expected) {
  std::string text = "line " + std::to_string(node.line) + ": ";
  if (!where.empty()) text += where + ": ";
  text += "expected ";
  text += expected;
  text += ", found " + DescribeYamlNode(node);
  entries_.push_back(Entry{node.line, std::move(text)});
}

std::string YamlMismatches::Report() const {
  // A huge file of wrong values should not turn into a huge message.
  constexpr std::size_t kListed = 20;
  std::vector<const Entry*> ordered;
  ordered.reserve(entries_.size());
  for (const Entry& entry : entries_) ordered.push_back(&entry);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Entry* a, const Entry* b) { return a->line < b->line; });
  std::string report;
  for (std::size_t i = 0; i < ordered.size() && i < kListed; ++i) {
    if (i > 0) report += '\n';
    report += ordered[i]->text;
  }
  if (ordered.size() > kListed) {
    report += "\nand " + std::to_string(ordered.size() - kListed) + " more values of the wrong kind";
  }
  return report;
}

}  // namespace kestrix::util
