#pragma once
// The YAML reader: libyaml's event parser composed into a node tree of our
// own. Anchors resolve to shared nodes, merge keys ("<<") and repeated keys are
// settled while composing, and scalars keep their text as written, so callers
// decide what a scalar means from its text and style. Reading follows libyaml
// (YAML 1.1's family): what its parser refuses is refused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/failure.h"

namespace kestrix::util {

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

// One node of a composed document, a plain value owned by its YamlDocument.
// An alias is a copy of its anchored node, sharing its text or children,
// with the place of the alias. A node is kept small (a large text holds
// millions of them), and the children of a collection lie side by side.
struct YamlNode {
  YamlKind kind = YamlKind::Scalar;
  YamlStyle style = YamlStyle::Plain;  // scalars only
  YamlTag tag = YamlTag::None;
  std::uint32_t line = 0;      // 1-based line where the node starts
  std::uint32_t column = 0;    // 1-based column (in characters) where it starts
  std::uint32_t size = 0;      // scalars: bytes of text; collections: children
  const void* data = nullptr;  // scalars: the text; collections: items, or key, value, key, value...

  // A scalar's text after quoting and escapes.
  std::string_view Text() const {
    return kind == YamlKind::Scalar ? std::string_view(static_cast<const char*>(data), size)
                                    : std::string_view();
  }
  // Items of a sequence, entries of a mapping, 0 for a scalar.
  std::size_t Size() const {
    return kind == YamlKind::Scalar ? 0 : kind == YamlKind::Mapping ? size / 2 : size;
  }
  const YamlNode& Item(std::size_t i) const { return Children()[i]; }
  const YamlNode& Key(std::size_t i) const { return Children()[2 * i]; }
  const YamlNode& Value(std::size_t i) const { return Children()[2 * i + 1]; }

  // A null scalar: "", "~", "null", "Null" or "NULL" written plain, or tagged !!null.
  bool IsNull() const;
  // The YAML 1.1 boolean a plain (or !!bool) scalar spells: y/yes/true/on and
  // n/no/false/off in their lower, capitalised and upper forms.
  std::optional<bool> AsBool() const;
  // The text of a scalar taken as text: empty for null, else as written.
  std::string_view AsText() const { return IsNull() ? std::string_view() : Text(); }

 private:
  const YamlNode* Children() const { return static_cast<const YamlNode*>(data); }
};

// What is wrong with a text, and where: a 1-based line and column (columns
// count characters); line 0 when the problem has no one place in the text.
struct YamlProblem {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string what;

  // "line 3, column 5: <what>", or only what when there is no place.
  std::string Text() const;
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
  // Spends `units`; false (and for good) once the budget is exhausted.
  bool Spend(std::size_t units = 1);
  bool Exhausted() const { return exhausted_; }

 private:
  std::size_t left_;
  bool exhausted_ = false;
};

// The text of the failure when a budget runs out.
inline constexpr std::string_view kYamlBudgetExhausted =
    "the document expands far beyond its own size through its aliases";

// Deepest nesting of collections the reader accepts, in the text or through aliases.
inline constexpr std::size_t kYamlMaxDepth = 1000;

// Most nodes the reader builds for one text: far beyond any real document,
// and it keeps the tree of the largest accepted text well within memory.
inline constexpr std::size_t kYamlMaxNodes = std::size_t(16) << 20;

// "UTF-16" or "UTF-32" when `text` starts the way a text in that encoding
// does (a byte-order mark, or the zero bytes of ASCII characters), else
// empty. The reader takes UTF-8 only.
std::string_view WideEncodingOf(std::string_view text);

// Composes the first document of `text`; later documents are not composed but
// must be well-formed too. Fails with the problem and its place on a syntax
// error or a character that is not allowed anywhere in the text, on a text
// that is not UTF-8, on an undefined alias, on a bad merge value, on nesting
// deeper than kYamlMaxDepth, on more than kYamlMaxNodes nodes and when
// `budget` runs out.
Result<YamlDocument, YamlProblem> ParseYaml(std::string_view text, YamlBudget& budget);

// Collects the type mismatches of one decoding pass so that all of them are
// reported together.
class YamlMismatches {
 public:
  // Records that `node`, found at `where`, is not what was `expected`
  // (for example "a list").
  void Add(const YamlNode& node, std::string where, std::string_view expected);
  bool Empty() const { return count_ == 0; }
  // The first 20 mismatches in the order of the text, each with its place;
  // what: "items: expected a list, found a mapping".
  const std::vector<YamlProblem>& Listed() const { return listed_; }
  // One line per listed mismatch, and how many more there are:
  // "line 3, column 8: items: expected a list, found a mapping".
  std::string Report() const;

 private:
  static constexpr std::size_t kListed = 20;
  std::vector<YamlProblem> listed_;
  std::size_t count_ = 0;
};

// How a node reads in a message: "a mapping", "a list", "null", "\"maybe\"".
std::string DescribeYamlNode(const YamlNode& node);

}  // namespace kestrix::util
