#pragma once
// The YAML reader: libfyaml's event parser composed into a node tree of our
// own. Anchors resolve to shared nodes, merge keys ("<<") and repeated keys are
// settled while composing, and scalars keep their text as written, so callers
// decide what a scalar means from its text and style.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::util {

// A document that cannot be read: a syntax error, a hostile shape or too much
// work. The text names the line where it can.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class YamlKind : unsigned char { Scalar, Sequence, Mapping };

// How a scalar was written; only plain scalars can mean null or a boolean.
enum class YamlStyle : unsigned char { Plain, Quoted, Block };

// The explicit tag of a node, as far as it changes what a scalar means.
enum class YamlTag : unsigned char {
  None,   // no tag: a plain scalar's meaning follows from its text
  Null,   // !!null
  Bool,   // !!bool
  Merge,  // !!merge
  Other,  // any other tag, the non-specific "!" included: the scalar is text
};

// One node of a composed document. Nodes are owned by their YamlDocument and
// may be shared: every alias of an anchor is the anchored node itself.
struct YamlNode {
  YamlKind kind = YamlKind::Scalar;
  YamlStyle style = YamlStyle::Plain;  // scalars only
  YamlTag tag = YamlTag::None;
  std::uint32_t line = 0;                     // 1-based line where the node starts
  std::string_view text;                      // scalars: the text after quoting and escapes
  const YamlNode* const* children = nullptr;  // items, or key, value, key, value...
  std::size_t childCount = 0;

  // Items of a sequence, entries of a mapping, 0 for a scalar.
  std::size_t Size() const { return kind == YamlKind::Mapping ? childCount / 2 : childCount; }
  const YamlNode& Item(std::size_t i) const { return *children[i]; }
  const YamlNode& Key(std::size_t i) const { return *children[2 * i]; }
  const YamlNode& Value(std::size_t i) const { return *children[2 * i + 1]; }

  // A null scalar: "", "~", "null", "Null" or "NULL" written plain, or tagged !!null.
  bool IsNull() const;
  // The YAML 1.1 boolean a plain (or !!bool) scalar spells: y/yes/true/on and
  // n/no/false/off in their lower, capitalised and upper forms.
  std::optional<bool> AsBool() const;
  // The text of a scalar taken as text: empty for null, else as written.
  std::string_view AsText() const { return IsNull() ? std::string_view() : text; }
};

class YamlArena;

// A composed document; nodes stay valid as long as the document lives.
class YamlDocument {
 public:
  YamlDocument();
  YamlDocument(YamlDocument&&) noexcept;
  YamlDocument& operator=(YamlDocument&&) noexcept;
  ~YamlDocument();

  // The root node, or null when the text holds no document (empty, comments only).
  const YamlNode* Root() const { return root_; }

 private:
  friend class YamlComposer;
  std::unique_ptr<YamlArena> arena_;
  const YamlNode* root_ = nullptr;
};

// Bounds the work of composing and decoding a document, so that aliases which
// would expand far beyond the document's own size end with an error instead of
// exhausting time or memory.
class YamlBudget {
 public:
  explicit YamlBudget(std::size_t units) : left_(units) {}
  // A budget proportional to a document of `bytes` bytes.
  static YamlBudget ForDocument(std::size_t bytes);
  // Spends `units`; throws YamlError once the budget is exhausted.
  void Spend(std::size_t units = 1);

 private:
  std::size_t left_;
};

// Deepest nesting of collections the reader accepts, in the text or through aliases.
inline constexpr std::size_t kYamlMaxDepth = 1000;

// Composes the first document of `text`; later documents are not composed but
// must be well-formed too. Throws YamlError with the problem and its line on a
// syntax error or a character that is not allowed anywhere in the text, on an
// undefined alias, on a bad merge value, on nesting deeper than kYamlMaxDepth
// and when `budget` runs out.
YamlDocument ParseYaml(std::string_view text, YamlBudget& budget);

// Collects the type mismatches of one decoding pass so that all of them are
// reported together.
class YamlMismatches {
 public:
  // Records that `node`, found at `where`, is not what was `expected`
  // (for example "a list").
  void Add(const YamlNode& node, std::string where, std::string_view expected);
  bool Empty() const { return entries_.empty(); }
  // One line per mismatch, in line order: "line 3: items: expected a list, found a mapping".
  std::string Report() const;

 private:
  struct Entry {
    std::uint32_t line;
    std::string text;
  };
  std::vector<Entry> entries_;
};

// How a node reads in a message: "a mapping", "a list", "null", "\"maybe\"".
std::string DescribeYamlNode(const YamlNode& node);

}  // namespace kestrix::util
