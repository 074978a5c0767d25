// The service's answers read with simdjson's on-demand parser. A list answer is mostly step descriptors that a
// table never shows; read on demand, a text is copied only when the tool keeps
// it, where a parsed tree would hold a copy of every text of the answer. The
// on-demand parser checks only what it is asked for, so every value is
// visited and checked here, kept or not: what this reader takes is well-formed.
#include <simdjson.h>

#include <charconv>
#include <optional>
#include <type_traits>

#include "api/fast_json.h"
#include "api/http.h"
#include "api/step_fields.h"

namespace kestrix::api {
namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

// Bodies arrive with this much spare capacity, so the parser reads them in place.
static_assert(kJsonReadingRoom >= simdjson::SIMDJSON_PADDING);

// Deeper nesting is refused, as simdjson's tree parser refuses it, and keeps
// the recursion below within the stack.
constexpr int kMaxDepth = 1024;

// The UTF-16 code unit of the escape \uXXXX at `at` in `raw`, if it is one.
std::optional<unsigned> escapedUnit(std::string_view raw, std::size_t at) {
  if (at + 6 > raw.size() || raw[at] != '\\' || raw[at + 1] != 'u') return std::nullopt;
  // Without a sign or a prefix, base 16 takes hex digits only; all four must be.
  const char* digits = raw.data() + at + 2;
  unsigned unit = 0;
  auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

// Whether the escapes in a string's text between its quotes are all valid
// JSON, surrogates only as a high one followed by a low one. The parser's
// first pass has checked the encoding, the control characters and where the
// string ends; the parser itself checks escapes only in the texts it unescapes.
bool validEscapes(std::string_view raw) {
  constexpr std::size_t none = std::string_view::npos;
  for (std::size_t at = raw.find('\\'); at != none; at = raw.find('\\', at)) {
    if (at + 1 >= raw.size()) return false;
    if (raw[at + 1] != 'u') {
      if (std::string_view("\"\\/bfnrt").find(raw[at + 1]) == none) return false;
      at += 2;
      continue;
    }
    const std::optional<unsigned> unit = escapedUnit(raw, at);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    at += 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const std::optional<unsigned> low = escapedUnit(raw, at);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      at += 6;
    }
  }
  return true;
}

// A string value read: its text, checked, as it stands between its quotes, or
// unescaped when `unescape` is set and it has escapes; none when it is
// malformed. The value is consumed either way: one left unread would be
// skipped without a check of what follows it.
std::optional<std::string_view> readString(od::value& value, bool unescape) {
  const std::string_view token = value.raw_json_token();
  // The token runs to the next structural character, blanks included.
  const std::size_t close = token.rfind('"');
  if (token.empty() || token.front() != '"' || close == 0 || close == std::string_view::npos) return std::nullopt;
  const std::string_view raw = token.substr(1, close - 1);
  if (!validEscapes(raw)) return std::nullopt;
  if (unescape && raw.find('\\') != std::string_view::npos) {
    std::string_view text;
    if (value.get_string().get(text) != SUCCESS) return std::nullopt;
    return text;
  }
  // Without escapes the text is as it stands in the answer; unescaping would
  // copy it for nothing.
  od::raw_json_string consumed;
  if (value.get_raw_json_string().get(consumed) != SUCCESS) return std::nullopt;
  return raw;
}

// A member's key; none for a key with escapes, which is left to the
// reference reader: the service's keys have none. The first pass has found
// the closing quote, so the scan ends there at the latest.
std::optional<std::string_view> plainKey(const od::raw_json_string& key) {
  const char* start = key.raw();
  const char* end = start;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '\\') return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(end - start));
}

bool checkValue(od::value value, int depth);

// Visits every member of an object, calling `take(key, value)` for each;
// false when the object or a member is malformed or `take` returns false.
template <typename Take>
bool forEachMember(od::object object, Take&& take) {
  for (auto member : object) {
    od::field field;
    if (std::move(member).get(field) != SUCCESS) return false;
    const std::optional<std::string_view> key = plainKey(field.key());
    if (!key || !take(*key, field.value())) return false;
  }
  return true;
}

// Visits every element of an array, calling `take(value)` for each.
template <typename Take>
bool forEachElement(od::array array, Take&& take) {
  for (auto element : array) {
    od::value value;
    if (std::move(element).get(value) != SUCCESS || !take(value)) return false;
  }
  return true;
}

// Checks a value whose content the tool does not keep.
bool checkValue(od::value value, int depth) {
  if (depth > kMaxDepth) return false;
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      return value.get_object().get(object) == SUCCESS &&
             forEachMember(object, [depth](std::string_view, od::value member) { return checkValue(member, depth + 1); });
    }
    case od::json_type::array: {
      od::array array;
      return value.get_array().get(array) == SUCCESS &&
             forEachElement(array, [depth](od::value element) { return checkValue(element, depth + 1); });
    }
    case od::json_type::string:
      return readString(value, false).has_value();
    case od::json_type::number: {
      od::number number;
      return value.get_number().get(number) == SUCCESS;
    }
    case od::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == SUCCESS;
    }
    case od::json_type::null: {
      bool null = false;
      return value.is_null().get(null) == SUCCESS && null;
    }
  }
  return false;
}

// What a value is, read as a scalar member of a record: its text, its whole
// number within 64 bits, or neither (a fraction, another kind, null).
struct Scalar {
  std::optional<std::string_view> text;
  std::optional<std::int64_t> number;
};

// Reads `value` as a Scalar, checking it; false when it is malformed.
bool readScalar(od::value value, int depth, Scalar& scalar) {
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type == od::json_type::string) {
    scalar.text = readString(value, true);
    return scalar.text.has_value();
  }
  if (type == od::json_type::number) {
    od::number number;
    if (value.get_number().get(number) != SUCCESS) return false;
    if (number.is_int64()) scalar.number = number.get_int64();
    return true;
  }
  return checkValue(value, depth);
}

// The wanted members of one step object, in document order.
bool readStep(od::object object, int depth, const StepFields& wanted, model::Step& step) {
  return forEachMember(object, [&](std::string_view key, od::value value) {
    const util::RecordField<model::Step>* field = WantedStepField(key, wanted);
    if (field == nullptr) return checkValue(value, depth + 1);
    Scalar scalar;
    if (!readScalar(value, depth + 1, scalar)) return false;
    if (scalar.text) {
      util::SetTextField(step, *field, *scalar.text);
    } else if (scalar.number) {
      util::SetWholeNumberField(step, *field, *scalar.number);
    }
    return true;
  });
}

// Steps from a payload value: one object at depth 1, else an array of them,
// where an element that is no object is an empty step. Another kind of value
// gives no steps.
bool readStepsOf(od::value value, int depth, int stepDepth, const StepFields& wanted,
                 std::vector<model::Step>& steps) {
  steps.clear();
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (stepDepth == 1 && type == od::json_type::object) {
    od::object object;
    return value.get_object().get(object) == SUCCESS && readStep(object, depth, wanted, steps.emplace_back());
  }
  if (stepDepth != 1 && type == od::json_type::array) {
    od::array array;
    std::size_t count = 0;
    if (value.get_array().get(array) != SUCCESS || array.count_elements().get(count) != SUCCESS) return false;
    steps.reserve(count);
    return forEachElement(array, [&](od::value element) {
      model::Step& step = steps.emplace_back();
      od::json_type kind;
      if (element.type().get(kind) != SUCCESS) return false;
      if (kind != od::json_type::object) return checkValue(element, depth + 1);
      od::object object;
      return element.get_object().get(object) == SUCCESS && readStep(object, depth + 1, wanted, step);
    });
  }
  return checkValue(value, depth);
}

// Whether a root token, which runs to the end of the text, is the literal
// null and blanks. simdjson 3.0.1 checks the character after a root null one
// place too far, so it takes "null5 " for null.
bool isNullLiteral(std::string_view token) {
  return token.substr(0, 4) == "null" && token.find_first_not_of(" \t\n\r", 4) == std::string_view::npos;
}

// One document over `text`, which must have simdjson's padding spare.
class Document {
 public:
  explicit Document(const std::string& text) {
    ok_ = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING &&
          parser_.iterate(text.data(), text.size(), text.capacity()).get(document_) == SUCCESS;
  }

  // The root as an object or an array, passed to `read(value)`; a null root
  // reads as nothing. False when the root is another scalar (left to the
  // reference reader), when `read` returns false, or when anything follows.
  od::document& document() { return document_; }

  template <typename Read>
  bool readRoot(Read&& read) {
    od::json_type type;
    if (!ok_ || document_.type().get(type) != SUCCESS) return false;
    if (type == od::json_type::null) {
      std::string_view token;
      bool null = false;
      if (document_.raw_json_token().get(token) != SUCCESS || !isNullLiteral(token) ||
          document_.is_null().get(null) != SUCCESS || !null) {
        return false;
      }
    } else {
      od::value root;
      if (document_.get_value().get(root) != SUCCESS || !read(root)) return false;
    }
    return document_.current_location().error() == simdjson::OUT_OF_BOUNDS;
  }

 private:
  od::parser parser_;
  od::document document_;
  bool ok_ = false;
};

// `text` with simdjson's padding spare, copied only when it has too little.
const std::string& padded(const std::string& text, std::string& copy) {
  if (text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING) return text;
  copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  copy = text;
  return copy;
}

// An envelope member as last given: absent or null leaves the field as it
// is, and a member of another kind makes the answer one this reader refuses.
template <typename Field>
struct LastMember {
  std::optional<Field> value;
  bool wrongKind = false;
};

// Reads one occurrence of an envelope member into `member`; false when it is malformed.
template <typename Field>
bool takeMember(od::value value, LastMember<Field>& member) {
  member = {};
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if constexpr (std::is_same_v<Field, bool>) {
    if (type == od::json_type::boolean) return value.get_bool().get(member.value.emplace()) == SUCCESS;
  } else if (type == od::json_type::string) {
    const std::optional<std::string_view> text = readString(value, true);
    if (text) member.value = std::string(*text);
    return text.has_value();
  }
  member.wrongKind = type != od::json_type::null;
  return checkValue(value, 2);
}

// The envelope of a parsed answer `text`, and the steps of its last "object"
// member when `stepDepth` is not 0. The parser's place after the object's
// value, less the blanks before it, is where its text ends.
bool readEnvelopeOf(od::document& document, std::string_view text, od::value root, int stepDepth,
                    const StepFields& wanted, EnvelopeFields& fields, std::vector<model::Step>& steps) {
  od::json_type type;
  if (root.type().get(type) != SUCCESS || type != od::json_type::object) return false;
  od::object top;
  if (root.get_object().get(top) != SUCCESS) return false;
  LastMember<bool> successful;
  LastMember<std::string> errorCode, errorMsg;
  bool read = forEachMember(top, [&](std::string_view key, od::value value) {
    if (key == "successful") return takeMember(value, successful);
    if (key == "errorCode") return takeMember(value, errorCode);
    if (key == "errorMsg") return takeMember(value, errorMsg);
    if (key != "object") return checkValue(value, 2);
    fields.HasObject = true;
    // A scalar's text is its token, which runs to the next structural
    // character; an object's or an array's runs from its token to where the
    // parser stands once it is read. Either way, less the blanks at its end.
    const std::string_view token = value.raw_json_token();
    od::json_type kind;
    if (value.type().get(kind) != SUCCESS) return false;
    if (!(stepDepth == 0 ? checkValue(value, 2) : readStepsOf(value, 2, stepDepth, wanted, steps))) return false;
    std::string_view object = token;
    if (kind == od::json_type::object || kind == od::json_type::array) {
      const char* after = nullptr;
      if (document.current_location().get(after) != SUCCESS) return false;
      object = std::string_view(token.data(), static_cast<std::size_t>(after - token.data()));
    }
    fields.ObjectAt = static_cast<std::size_t>(token.data() - text.data());
    fields.ObjectSize = object.find_last_not_of(" \t\n\r") + 1;
    return true;
  });
  if (!read || successful.wrongKind || errorCode.wrongKind || errorMsg.wrongKind) return false;
  fields.Successful = successful.value.value_or(false);
  fields.ErrorCode = errorCode.value.value_or("");
  fields.ErrorMsg = errorMsg.value.value_or("");
  return true;
}

}  // namespace

bool FastEnvelope(const std::string& body, EnvelopeFields* fields) {
  std::string copy;
  const std::string& text = padded(body, copy);
  Document document(text);
  EnvelopeFields read;
  std::vector<model::Step> none;
  if (!document.readRoot([&](od::value root) {
        return readEnvelopeOf(document.document(), text, root, 0, {}, read, none);
      })) {
    return false;
  }
  *fields = std::move(read);
  return true;
}

bool FastSteps(std::string* payload, int stepDepth, const StepFields& wanted, std::vector<model::Step>* steps) {
  std::string copy;
  std::vector<model::Step> read;
  {
    Document document(padded(*payload, copy));
    if (!document.readRoot([&](od::value root) { return readStepsOf(root, 1, stepDepth, wanted, read); })) return false;
  }
  std::string().swap(*payload);
  *steps = std::move(read);
  return true;
}

bool FastEnvelopeSteps(std::string* body, int stepDepth, const StepFields& wanted, EnvelopeFields* fields,
                       std::vector<model::Step>* steps) {
  std::string copy;
  EnvelopeFields read;
  std::vector<model::Step> listed;
  {
    const std::string& text = padded(*body, copy);
    Document document(text);
    if (!document.readRoot([&](od::value root) {
          return readEnvelopeOf(document.document(), text, root, stepDepth, wanted, read, listed);
        })) {
      return false;
    }
  }
  std::string().swap(*body);
  if (read.Successful) *steps = std::move(listed);
  *fields = std::move(read);
  return true;
}

}  // namespace kestrix::api
