#include "util/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "util/yaml_key_index.h"

namespace kestrix::util {

// Bump allocation for nodes, texts and child arrays: a document is built once
// and freed whole, and nodes need no destructor. It keeps the largest accepted
// text within memory: a 60 MB descriptor of short items peaks at 0.84 GiB with
// it, 1.2 GiB with each text a std::string and each list of children a vector.
class YamlArena {
 public:
  YamlArena() = default;
  YamlArena(const YamlArena&) = delete;
  YamlArena& operator=(const YamlArena&) = delete;
  ~YamlArena() {
    for (void* block : blocks_) std::free(block);
  }

  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (size + pad > left_) {
      std::size_t want = std::max(std::clamp<std::size_t>(total_, kFirstBlock, kLargestBlock), size + align);
      blocks_.reserve(blocks_.size() + 1);
      void* block = std::malloc(want);
      if (!block) throw std::bad_alloc();
      blocks_.push_back(block);
      next_ = static_cast<std::byte*>(block);
      total_ += want;
      left_ = want;
      pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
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

  // Nodes are plain values: copied, not constructed.
  const YamlNode* CopyNodes(const YamlNode* from, std::size_t count) {
    static_assert(std::is_trivially_copyable_v<YamlNode>);
    if (count == 0) return nullptr;
    auto* p = static_cast<YamlNode*>(Allocate(count * sizeof(YamlNode), alignof(YamlNode)));
    std::memcpy(static_cast<void*>(p), from, count * sizeof(YamlNode));
    return p;
  }

 private:
  // Each block as large as all before it together, within these bounds.
  static constexpr std::size_t kFirstBlock = 64 * 1024;
  static constexpr std::size_t kLargestBlock = 8 * 1024 * 1024;

  std::vector<void*> blocks_;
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

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool OneOf(std::string_view text, const auto& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

std::uint32_t OneBased(std::size_t zeroBased) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(zeroBased + 1, UINT32_MAX));
}

using Outcome = Result<void, YamlProblem>;

tl::unexpected<YamlProblem> Problem(std::uint32_t line, std::uint32_t column, std::string what) {
  return tl::unexpected<YamlProblem>(YamlProblem{line, column, std::move(what)});
}

tl::unexpected<YamlProblem> ProblemAt(const yaml_mark_t& mark, std::string what) {
  return Problem(OneBased(mark.line), OneBased(mark.column), std::move(what));
}

tl::unexpected<YamlProblem> ProblemAt(const YamlNode& node, std::string what) {
  return Problem(node.line, node.column, std::move(what));
}

// The 1-based line and column (in characters) of byte `offset`: CR LF, CR
// and LF each end a line.
std::pair<std::uint32_t, std::uint32_t> PlaceAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || (byte == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 0;
    } else if (byte != '\r' && (byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {OneBased(line), OneBased(column)};
}

// A problem of the characters of the text, in the form libyaml's reader gives.
tl::unexpected<YamlProblem> CharacterProblem(std::uint32_t line, std::uint32_t column,
                                             std::string_view problem, long value) {
  std::string what(problem);
  if (value >= 0) {
    char shown[16];
    std::snprintf(shown, sizeof shown, " (#%lX)", static_cast<unsigned long>(value));
    what += shown;
  }
  return Problem(line, column, std::move(what));
}

// The parser's problem, with what it was reading and where that began.
tl::unexpected<YamlProblem> SyntaxProblem(const yaml_parser_t& parser) {
  std::string what = parser.problem ? parser.problem : "the document is not valid YAML";
  if (parser.context) {
    what += std::string(", ") + parser.context + " starting on line " +
            std::to_string(OneBased(parser.context_mark.line)) + " at column " +
            std::to_string(OneBased(parser.context_mark.column));
  }
  return ProblemAt(parser.problem_mark, std::move(what));
}

// The parser's current problem.
tl::unexpected<YamlProblem> ParserProblem(const yaml_parser_t& parser, std::string_view input) {
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      return Problem(0, 0, "not enough memory to read the document");
    case YAML_READER_ERROR: {
      auto [line, column] = PlaceAt(input, parser.problem_offset);
      return CharacterProblem(line, column, parser.problem ? parser.problem : "unreadable input",
                              parser.problem_value);
    }
    default:
      return SyntaxProblem(parser);
  }
}

// What the text's first bytes say that libyaml would not: a second
// byte-order mark (its scanner would skip it and shift every column of the
// first line), or an encoding other than UTF-8.
Outcome EncodingProblem(std::string_view text) {
  std::string_view wide = WideEncodingOf(text);
  if (!wide.empty()) return Problem(0, 0, "the text is " + std::string(wide) + "; save it as UTF-8");
  if (text.starts_with(kUtf8Mark) && text.substr(kUtf8Mark.size()).starts_with(kUtf8Mark)) {
    return CharacterProblem(1, 1, "a second byte-order mark", 0xFEFF);
  }
  return {};
}

// libyaml's event parser over one text.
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

  // Reads the next event into `event`; the problem on a syntax error.
  Outcome Next(yaml_event_t& event) {
    if (yaml_parser_parse(&parser_, &event)) return {};
    if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
    return ParserProblem(parser_, input_);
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

std::string_view WideEncodingOf(std::string_view text) {
  if (text.starts_with(std::string_view("\x00\x00\xFE\xFF", 4)) ||
      text.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) {
    return "UTF-32";
  }
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return "UTF-16";
  // Without a mark, the zero bytes of ASCII characters give the encoding away;
  // two such characters, so that binary junk is not taken for text.
  if (text.size() < 4) return {};
  auto ascii = [&](std::size_t i) { return text[i] > 0 && text[i] < 0x7F; };
  auto zero = [&](std::size_t i) { return text[i] == 0; };
  if ((zero(0) && zero(1) && zero(2) && ascii(3)) || (ascii(0) && zero(1) && zero(2) && zero(3)))
    return "UTF-32";
  if ((zero(0) && ascii(1) && zero(2) && ascii(3)) || (ascii(0) && zero(1) && ascii(2) && zero(3)))
    return "UTF-16";
  return {};
}

bool YamlNode::IsNull() const {
  if (kind != YamlKind::Scalar) return false;
  if (tag == YamlTag::Null) return true;
  if (style != YamlStyle::Plain || tag != YamlTag::None) return false;
  std::string_view text = Text();
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> YamlNode::AsBool() const {
  if (kind != YamlKind::Scalar) return std::nullopt;
  bool plain = style == YamlStyle::Plain && tag == YamlTag::None;
  if (!plain && tag != YamlTag::Bool) return std::nullopt;
  if (OneOf(Text(), kTrueWords)) return true;
  if (OneOf(Text(), kFalseWords)) return false;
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

bool YamlBudget::Spend(std::size_t units) {
  if (exhausted_ || units > left_) {
    left_ = 0;
    exhausted_ = true;
    return false;
  }
  left_ -= units;
  return true;
}

// Builds the node tree of the first document from the event stream without
// recursion, then reads the rest of the stream so that a broken text anywhere
// in the file is refused.
class YamlComposer {
 public:
  YamlComposer(std::string_view text, YamlBudget& budget) : text_(text), budget_(budget) {}

  Result<YamlDocument, YamlProblem> Compose() {
    if (auto encoding = EncodingProblem(text_); !encoding) return tl::unexpected(encoding.error());
    if (text_.size() > UINT32_MAX) return Problem(0, 0, "the text is larger than 4 GiB");
    EventParser parser(text_);
    if (auto composed = ComposeFirstDocument(parser); !composed) return tl::unexpected(composed.error());
    if (auto rest = SkipRest(parser); !rest) return tl::unexpected(rest.error());
    return std::move(document_);
  }

 private:
  struct Frame {
    YamlNode node;
    std::string anchor;
    std::size_t first;  // where its children start in pending_
  };

  Outcome ComposeFirstDocument(EventParser& parser) {
    for (;;) {
      Event event;
      if (auto next = parser.Next(event.raw); !next) return next;
      if (event.raw.type == YAML_STREAM_END_EVENT) streamEnded_ = true;
      if (streamEnded_ || event.raw.type == YAML_DOCUMENT_END_EVENT) return {};
      if (auto added = Add(event.raw); !added) return added;
    }
  }

  // Adds what one event of the document's content opens, closes or holds.
  Outcome Add(const yaml_event_t& raw) {
    switch (raw.type) {
      case YAML_ALIAS_EVENT:
        return AddAlias(raw);
      case YAML_SCALAR_EVENT:
        return AddScalar(raw);
      case YAML_SEQUENCE_START_EVENT:
        return Open(raw, YamlKind::Sequence, raw.data.sequence_start.anchor, raw.data.sequence_start.tag);
      case YAML_MAPPING_START_EVENT:
        return Open(raw, YamlKind::Mapping, raw.data.mapping_start.anchor, raw.data.mapping_start.tag);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return Close();
      default:  // the starts of the stream and of the document
        return {};
    }
  }

  // Later documents are not read, but they must parse.
  Outcome SkipRest(EventParser& parser) {
    while (!streamEnded_) {
      Event event;
      if (auto next = parser.Next(event.raw); !next) return next;
      streamEnded_ = event.raw.type == YAML_STREAM_END_EVENT;
    }
    return {};
  }

  YamlArena& Arena() { return *document_.arena_; }

  // A node of `kind` placed where `event` starts; it counts towards kYamlMaxNodes.
  Result<YamlNode, YamlProblem> NewNode(const yaml_event_t& event, YamlKind kind) {
    if (auto counted = Count(event); !counted) return tl::unexpected(counted.error());
    YamlNode node;
    node.kind = kind;
    node.line = OneBased(event.start_mark.line);
    node.column = OneBased(event.start_mark.column);
    return node;
  }

  // Every node takes room, an alias's copy too.
  Outcome Count(const yaml_event_t& event) {
    if (++nodes_ <= kYamlMaxNodes) return {};
    return ProblemAt(event.start_mark,
                     "the document holds more than " + std::to_string(kYamlMaxNodes) + " values");
  }

  // Children wait in pending_ until their collection closes, and are then
  // copied side by side into the arena.
  void Attach(const YamlNode& node) {
    if (frames_.empty()) {
      document_.root_ = Arena().CopyNodes(&node, 1);
    } else {
      pending_.push_back(node);
    }
  }

  void Register(std::string_view anchor, const YamlNode& node) {
    if (!anchor.empty()) anchors_[std::string(anchor)] = node;
  }

  Outcome AddAlias(const yaml_event_t& event) {
    std::string_view name = Chars(event.data.alias.anchor);
    auto found = anchors_.find(std::string(name));
    // An anchor counts only once its node is complete, so no node contains itself.
    if (found == anchors_.end()) {
      return ProblemAt(event.start_mark,
                       "the alias *" + std::string(name) + " names no anchor defined before it");
    }
    if (auto counted = Count(event); !counted) return counted;
    // A copy of the anchored node, sharing its text or children, placed
    // where the alias is written.
    YamlNode copy = found->second;
    copy.line = OneBased(event.start_mark.line);
    copy.column = OneBased(event.start_mark.column);
    Attach(copy);
    return {};
  }

  Outcome AddScalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    Result<YamlNode, YamlProblem> made = NewNode(event, YamlKind::Scalar);
    if (!made) return tl::unexpected(made.error());
    YamlNode& node = *made;
    switch (scalar.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        node.style = YamlStyle::Quoted;
        break;
      case YAML_LITERAL_SCALAR_STYLE:
      case YAML_FOLDED_SCALAR_STYLE:
        node.style = YamlStyle::Block;
        break;
      default:
        node.style = YamlStyle::Plain;
        break;
    }
    std::string_view text = Arena().Copy({reinterpret_cast<const char*>(scalar.value), scalar.length});
    node.data = text.data();
    node.size = static_cast<std::uint32_t>(text.size());
    node.tag = TagOf(scalar.tag);
    Register(Chars(scalar.anchor), node);
    Attach(node);
    return {};
  }

  Outcome Open(const yaml_event_t& event, YamlKind kind, const yaml_char_t* anchor, const yaml_char_t* tag) {
    if (frames_.size() >= kYamlMaxDepth) {
      return ProblemAt(event.start_mark,
                       "the document nests deeper than " + std::to_string(kYamlMaxDepth) + " levels");
    }
    Result<YamlNode, YamlProblem> made = NewNode(event, kind);
    if (!made) return tl::unexpected(made.error());
    made->tag = TagOf(tag);
    frames_.push_back(Frame{*made, std::string(Chars(anchor)), pending_.size()});
    return {};
  }

  Outcome Close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const YamlNode* first = pending_.data() + frame.first;
    std::size_t count = pending_.size() - frame.first;
    if (frame.node.kind == YamlKind::Mapping) {
      if (auto settled = SettleMapping(first, count); !settled) return settled;
      first = entries_.data();
      count = entries_.size();
    }
    frame.node.data = Arena().CopyNodes(first, count);
    frame.node.size = static_cast<std::uint32_t>(count);
    pending_.resize(frame.first);
    Register(frame.anchor, frame.node);
    Attach(frame.node);
    return {};
  }

  static bool IsMergeKey(const YamlNode& key) {
    return key.kind == YamlKind::Scalar && key.style == YamlStyle::Plain && key.Text() == "<<" &&
           (key.tag == YamlTag::None || key.tag == YamlTag::Merge);
  }

  // Fills entries_ with the mapping's final key/value pairs: a repeated key
  // keeps its first place and takes its last value, merged mappings add only
  // keys not already present, earlier merged mappings before later ones.
  Outcome SettleMapping(const YamlNode* pairs, std::size_t count) {
    entries_.clear();
    // Small mappings are searched in place, larger ones through the index.
    bool indexed = false;
    std::vector<const YamlNode*> merges;
    auto place = [&](const YamlNode& key) -> YamlNode* {
      if (key.kind != YamlKind::Scalar) return nullptr;  // complex keys never repeat
      std::string_view identity = key.AsText();
      if (entries_.size() <= kLinearScan * 2) {
        for (std::size_t i = 0; i < entries_.size(); i += 2) {
          if (entries_[i].kind == YamlKind::Scalar && entries_[i].AsText() == identity)
            return &entries_[i + 1];
        }
        return nullptr;
      }
      if (!indexed) {
        indexed = true;
        for (std::size_t i = 0; i < entries_.size(); i += 2) {
          if (entries_[i].kind == YamlKind::Scalar) index_.Add(entries_[i].AsText(), i);
        }
      }
      const std::size_t* found = index_.Find(identity);
      return found ? &entries_[*found + 1] : nullptr;
    };
    auto add = [&](const YamlNode& key, const YamlNode& value) {
      entries_.push_back(key);
      entries_.push_back(value);
      if (indexed && key.kind == YamlKind::Scalar) index_.Add(key.AsText(), entries_.size() - 2);
    };

    Outcome settled;
    for (std::size_t i = 0; settled && i + 1 < count; i += 2) {
      const YamlNode& key = pairs[i];
      const YamlNode& value = pairs[i + 1];
      if (IsMergeKey(key)) {
        settled = AddMergeSources(value, merges);
      } else if (YamlNode* slot = place(key)) {
        *slot = value;
      } else {
        add(key, value);
      }
    }
    for (std::size_t m = 0; settled && m < merges.size(); ++m) {
      const YamlNode* source = merges[m];
      if (!budget_.Spend(source->Size() + 1)) {
        settled = Problem(0, 0, std::string(kYamlBudgetExhausted));
        break;
      }
      for (std::size_t i = 0; i < source->Size(); ++i) {
        if (!place(source->Key(i))) add(source->Key(i), source->Value(i));
      }
    }
    if (indexed) index_.Clear();
    return settled;
  }

  static Outcome AddMergeSources(const YamlNode& value, std::vector<const YamlNode*>& merges) {
    if (value.kind == YamlKind::Mapping) {
      merges.push_back(&value);
      return {};
    }
    bool allMappings = value.kind == YamlKind::Sequence;
    for (std::size_t i = 0; allMappings && i < value.Size(); ++i) {
      allMappings = value.Item(i).kind == YamlKind::Mapping;
    }
    if (!allMappings) {
      return ProblemAt(value, "the merge key \"<<\" takes a mapping or a list of mappings, found " +
                                  DescribeYamlNode(value));
    }
    for (std::size_t i = 0; i < value.Size(); ++i) merges.push_back(&value.Item(i));
    return {};
  }

  static constexpr std::size_t kLinearScan = 8;

  std::string_view text_;
  YamlBudget& budget_;
  YamlDocument document_;
  bool streamEnded_ = false;
  std::size_t nodes_ = 0;
  std::vector<Frame> frames_;
  std::vector<YamlNode> pending_;
  std::vector<YamlNode> entries_;
  YamlKeyIndex index_;
  std::unordered_map<std::string, YamlNode> anchors_;
};

Result<YamlDocument, YamlProblem> ParseYaml(std::string_view text, YamlBudget& budget) {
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
  std::string_view text = node.Text();
  bool printable = text.size() <= kShown && std::none_of(text.begin(), text.end(), [](char c) {
                     return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                   });
  if (!printable) return node.style == YamlStyle::Quoted ? "a quoted text" : "a text";
  std::string shown = node.style == YamlStyle::Quoted ? "the quoted text \"" : "\"";
  shown.append(text);
  shown += '"';
  return shown;
}

std::string YamlProblem::Text() const {
  if (line == 0) return what;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
}

void YamlMismatches::Add(const YamlNode& node, std::string where, std::string_view expected) {
  ++count_;
  // Only the first ones are listed, so only they are kept: a huge file of
  // wrong values should not turn into a huge message, nor take the memory.
  auto after = std::upper_bound(
      listed_.begin(), listed_.end(), node, [](const YamlNode& added, const YamlProblem& listed) {
        return std::pair(added.line, added.column) < std::pair(listed.line, listed.column);
      });
  if (after == listed_.end() && listed_.size() == kListed) return;
  std::string what = where.empty() ? std::string() : where + ": ";
  what += "expected ";
  what += expected;
  what += ", found " + DescribeYamlNode(node);
  listed_.insert(after, YamlProblem{node.line, node.column, std::move(what)});
  if (listed_.size() > kListed) listed_.pop_back();
}

std::string YamlMismatches::Report() const {
  std::string report;
  for (const YamlProblem& problem : listed_) {
    if (!report.empty()) report += '\n';
    report += problem.Text();
  }
  if (count_ > listed_.size()) {
    report += "\nand " + std::to_string(count_ - listed_.size()) + " more values of the wrong kind";
  }
  return report;
}

}  // namespace kestrix::util
