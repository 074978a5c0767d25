#include "util/yaml.h"

#include <libfyaml.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "util/yaml_key_index.h"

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

std::string Line(std::size_t oneBased) { return "line " + std::to_string(oneBased); }

// A problem of the raw text, in the form of a parser's message.
[[noreturn]] void CharacterError(std::size_t line, std::string_view problem, long value = -1) {
  std::string text = Line(line) + ": " + std::string(problem);
  if (value >= 0) {
    char shown[16];
    std::snprintf(shown, sizeof shown, " (#%lX)", static_cast<unsigned long>(value));
    text += shown;
  }
  throw YamlError(text);
}

// The parser takes malformed UTF-8 and control characters as they come and
// may drop them unseen, so the text is checked first: a YAML stream is UTF-8
// made of printable characters, tabs and line breaks.
void CheckCharacters(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  std::size_t line = 1;
  for (std::size_t i = 0; i < size;) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      if (lead == '\n') {
        ++line;
      } else if ((lead < 0x20 && lead != '\t' && lead != '\r') || lead == 0x7f) {
        CharacterError(line, "control characters are not allowed", lead);
      }
      ++i;
      continue;
    }
    std::size_t width = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (width == 0) CharacterError(line, "invalid leading UTF-8 octet", lead);
    if (size - i < width) CharacterError(line, "incomplete UTF-8 octet sequence");
    char32_t code = lead & (0x7F >> width);
    for (std::size_t k = 1; k < width; ++k) {
      unsigned char trail = bytes[i + k];
      if ((trail & 0xC0) != 0x80) CharacterError(line, "invalid trailing UTF-8 octet", trail);
      code = (code << 6) | (trail & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[width]) CharacterError(line, "invalid length of a UTF-8 sequence");
    bool printable = code == 0x85 || (code >= 0xA0 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                     (code >= 0x10000 && code <= 0x10FFFF);
    if (!printable) CharacterError(line, "control characters are not allowed", static_cast<long>(code));
    i += width;
  }
}

// The first error libfyaml collected, with its place.
std::string ProblemText(fy_diag* diag) {
  void* iterator = nullptr;
  while (const fy_diag_error* error = fy_diag_errors_iterate(diag, &iterator)) {
    if (error->type != FYET_ERROR || !error->msg) continue;
    return Line(static_cast<std::size_t>(std::max(error->line, 1))) + ": " + error->msg + " (column " +
           std::to_string(std::max(error->column, 1)) + ")";
  }
  return "the document is not valid YAML";
}

// libfyaml's event parser over one text. Its diagnostics are collected
// instead of printed, and the first of them becomes the error's text.
class EventParser {
 public:
  explicit EventParser(std::string_view input) {
    fy_diag_cfg diagConfig;
    fy_diag_cfg_default(&diagConfig);
    diagConfig.fp = nullptr;
    diagConfig.output_fn = nullptr;
    diag_ = fy_diag_create(&diagConfig);
    if (!diag_) throw std::bad_alloc();
    fy_diag_set_collect_errors(diag_, true);
    fy_parse_cfg config{};
    config.flags = FYPCF_QUIET;
    config.diag = diag_;
    parser_ = fy_parser_create(&config);
    if (!parser_ || fy_parser_set_string(parser_, input.empty() ? "" : input.data(), input.size()) != 0) {
      Release();
      throw std::bad_alloc();
    }
  }
  ~EventParser() { Release(); }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // The next event, or null after the end of the stream; throws YamlError on a syntax error.
  fy_event* Next() {
    fy_event* event = fy_parser_parse(parser_);
    if (!event && fy_parser_get_stream_error(parser_)) throw YamlError(ProblemText(diag_));
    return event;
  }
  void Free(fy_event* event) { fy_parser_event_free(parser_, event); }

 private:
  void Release() {
    if (parser_) fy_parser_destroy(parser_);
    if (diag_) fy_diag_destroy(diag_);
  }

  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
};

// The parser's next event, released when it goes out of scope. It is empty
// (false) once the stream has ended.
class Event {
 public:
  explicit Event(EventParser& parser) : parser_(parser), raw_(parser.Next()) {}
  ~Event() { parser_.Free(raw_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  explicit operator bool() const { return raw_ != nullptr; }
  fy_event* operator->() const { return raw_; }
  fy_event* get() const { return raw_; }

 private:
  EventParser& parser_;
  fy_event* raw_;
};

// The text of a token: empty for a missing one.
std::string_view TextOf(fy_token* token) {
  if (!token) return {};
  std::size_t length = 0;
  const char* text = fy_token_get_text(token, &length);
  if (!text) throw std::bad_alloc();
  return {text, length};
}

// A single-quoted scalar's value from the text between its quotes: '' stands
// for one quote, and its lines are folded (blanks around each line break
// dropped, a lone break read as a space, each empty line after it as a line
// feed). libfyaml 0.7.12 garbles some values with more than one '' in them
// ('x''''y' comes back as "x'''"), leaking memory on some, and reads a CR LF
// before a blank last line as a line feed.
std::string SingleQuotedText(std::string_view raw) {
  std::string text;
  std::size_t emptyLines = 0;
  for (bool firstLine = true;; firstLine = false) {
    const std::size_t lineBreak = raw.find_first_of("\r\n");
    const bool lastLine = lineBreak == std::string_view::npos;
    std::string_view line = raw.substr(0, lineBreak);
    if (!firstLine) line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!lastLine) line = line.substr(0, line.find_last_not_of(" \t") + 1);
    if (!firstLine && !lastLine && line.empty()) {
      ++emptyLines;
    } else {
      if (!firstLine) text.append(std::max<std::size_t>(emptyLines, 1), emptyLines == 0 ? ' ' : '\n');
      emptyLines = 0;
      for (std::size_t at = 0; at < line.size(); ++at) {
        text += line[at];
        if (line[at] == '\'') ++at;  // the second quote of ''
      }
    }
    if (lastLine) return text;
    raw.remove_prefix(lineBreak + (raw.compare(lineBreak, 2, "\r\n") == 0 ? 2 : 1));
  }
}

YamlTag TagOf(fy_token* tag) {
  std::string_view text = TextOf(tag);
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

// Builds the node tree of the first document from the event stream without
// recursion, then reads the rest of the stream so that a broken text anywhere
// in the file is refused.
class YamlComposer {
 public:
  YamlComposer(std::string_view text, YamlBudget& budget) : text_(text), budget_(budget) {}

  YamlDocument Compose() {
    CheckCharacters(text_);
    EventParser parser(text_);
    ComposeFirstDocument(parser);
    SkipRest(parser);
    return std::move(document_);
  }

 private:
  struct Frame {
    YamlNode* node;
    std::string anchor;
    std::size_t first;  // where its children start in pending_
  };

  void ComposeFirstDocument(EventParser& parser) {
    for (;;) {
      Event event(parser);
      if (!event) return;
      NoteLine(event.get());
      switch (event->type) {
        case FYET_NONE:
        case FYET_STREAM_START:
        case FYET_DOCUMENT_START:
          break;
        case FYET_STREAM_END:
        case FYET_DOCUMENT_END:
          return;
        case FYET_ALIAS:
          AddAlias(TextOf(event->alias.anchor));
          break;
        case FYET_SCALAR:
          AddScalar(event->scalar);
          break;
        case FYET_SEQUENCE_START:
          Open(YamlKind::Sequence, event->sequence_start.anchor, event->sequence_start.tag);
          break;
        case FYET_MAPPING_START:
          Open(YamlKind::Mapping, event->mapping_start.anchor, event->mapping_start.tag);
          break;
        case FYET_SEQUENCE_END:
        case FYET_MAPPING_END:
          Close();
          break;
      }
    }
  }

  // Later documents are not read, but they must parse.
  static void SkipRest(EventParser& parser) {
    for (;;) {
      Event event(parser);
      if (!event) return;
    }
  }

  YamlArena& Arena() { return *document_.arena_; }

  // Events written as nothing (an empty value, an implicit document) carry no
  // place; they take the line of the event before them.
  void NoteLine(fy_event* event) {
    const fy_mark* mark = fy_event_start_mark(event);
    if (mark && mark->line >= 0) line_ = static_cast<std::uint32_t>(std::min<long>(mark->line + 1L, UINT32_MAX));
  }

  // A token's text as it stands in the document.
  std::string_view SourceOf(fy_token* token) const {
    const fy_mark* start = fy_token_start_mark(token);
    const fy_mark* end = fy_token_end_mark(token);
    if (!start || !end || start->input_pos > end->input_pos || end->input_pos > text_.size()) {
      throw YamlError(Line(line_) + ": the parser gave no place for a scalar");
    }
    return text_.substr(start->input_pos, end->input_pos - start->input_pos);
  }

  // A block scalar's token starts after the line break of its header ("|" or
  // ">"), so the node starts on the line before, where its header is.
  std::uint32_t BlockHeaderLine(fy_token* value) const {
    const fy_mark* mark = fy_token_start_mark(value);
    bool afterHeader = mark && mark->column == 0 && mark->line > 0;
    return afterHeader ? static_cast<std::uint32_t>(std::min<long>(mark->line, UINT32_MAX)) : line_;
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

  void AddAlias(std::string_view name) {
    auto found = anchors_.find(std::string(name));
    // An anchor counts only once its node is complete, so no node contains itself.
    if (found == anchors_.end()) {
      throw YamlError(Line(line_) + ": the alias *" + std::string(name) + " names no anchor defined before it");
    }
    Attach(found->second);
  }

  void AddScalar(const fy_event_scalar_data& scalar) {
    YamlNode* node = Arena().NewNode();
    node->kind = YamlKind::Scalar;
    node->line = line_;
    const fy_scalar_style style = fy_token_scalar_style(scalar.value);
    switch (style) {
      case FYSS_SINGLE_QUOTED:
      case FYSS_DOUBLE_QUOTED:
        node->style = YamlStyle::Quoted;
        break;
      case FYSS_LITERAL:
      case FYSS_FOLDED:
        node->style = YamlStyle::Block;
        break;
      default:
        node->style = YamlStyle::Plain;
        break;
    }
    if (node->style == YamlStyle::Block) node->line = BlockHeaderLine(scalar.value);
    node->text = style == FYSS_SINGLE_QUOTED ? Arena().Copy(SingleQuotedText(SourceOf(scalar.value)))
                                             : Arena().Copy(TextOf(scalar.value));
    node->tag = TagOf(scalar.tag);
    Register(TextOf(scalar.anchor), node);
    Attach(node);
  }

  void Open(YamlKind kind, fy_token* anchor, fy_token* tag) {
    if (frames_.size() >= kYamlMaxDepth) {
      throw YamlError(Line(line_) + ": the document nests deeper than " + std::to_string(kYamlMaxDepth) +
                      " levels");
    }
    YamlNode* node = Arena().NewNode();
    node->kind = kind;
    node->line = line_;
    node->tag = TagOf(tag);
    frames_.push_back(Frame{node, std::string(TextOf(anchor)), pending_.size()});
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
    // Small mappings are searched in place, larger ones through the index.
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
          if (entries_[i]->kind == YamlKind::Scalar) index_.Add(entries_[i]->AsText(), i);
        }
      }
      const std::size_t* found = index_.Find(identity);
      return found ? &entries_[*found + 1] : nullptr;
    };
    auto add = [&](const YamlNode* key, const YamlNode* value) {
      entries_.push_back(key);
      entries_.push_back(value);
      if (indexed && key->kind == YamlKind::Scalar) index_.Add(key->AsText(), entries_.size() - 2);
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
    if (indexed) index_.Clear();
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
  std::uint32_t line_ = 1;
  std::vector<Frame> frames_;
  std::vector<const YamlNode*> pending_;
  std::vector<const YamlNode*> entries_;
  YamlKeyIndex index_;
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
