#include "api/envelope.h"

#include <nlohmann/json.hpp>

#include "api/catalogue.h"
#include "api/fast_json.h"
#include "api/http.h"
#include "util/text.h"

namespace kestrix::api {
namespace {

// A forward reader over JSON text. Every step checks its bounds, so text that
// is not JSON makes it fail rather than overrun.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {
    // The JSON reader accepts a leading UTF-8 byte-order mark; so must the scanner.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  std::size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool consume(char c) {
    if (peek() != c || atEnd()) return false;
    ++pos_;
    return true;
  }

  // Skips a string starting at its opening quote. Escapes are not checked:
  // this only finds the closing quote, the first not escaped by an odd run of
  // backslashes.
  bool skipString() {
    if (!consume('"')) return false;
    const std::size_t start = pos_;
    for (;;) {
      std::size_t quote = text_.find('"', pos_);
      if (quote == std::string_view::npos) return false;
      std::size_t backslashes = 0;
      while (quote - backslashes > start && text_[quote - backslashes - 1] == '\\') ++backslashes;
      pos_ = quote + 1;
      if (backslashes % 2 == 0) return true;
    }
  }

  // Reads a string starting at its opening quote, decoding its escapes into `out`.
  bool readString(std::string* out) {
    if (!consume('"')) return false;
    while (!atEnd()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        if (out) *out += c;
        continue;
      }
      if (atEnd()) return false;
      char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': if (out) *out += e; break;
        case 'b': if (out) *out += '\b'; break;
        case 'f': if (out) *out += '\f'; break;
        case 'n': if (out) *out += '\n'; break;
        case 'r': if (out) *out += '\r'; break;
        case 't': if (out) *out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!readHex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            std::size_t save = pos_;
            pos_ += 2;
            unsigned low = 0;
            if (readHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          if (out) util::AppendUtf8(*out, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Skips one value of any kind, nested ones without recursion.
  bool skipValue() {
    char c = peek();
    if (c == '"') return skipString();
    if (c == '{' || c == '[') {
      std::size_t depth = 0;
      do {
        if (atEnd()) return false;
        c = peek();
        if (c == '"') {
          if (!skipString()) return false;
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++pos_;
      } while (depth > 0);
      return true;
    }
    std::size_t start = pos_;
    while (!atEnd() && std::string_view(",}] \t\n\r").find(peek()) == std::string_view::npos) ++pos_;
    return pos_ > start;
  }

 private:
  bool readHex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

using Json = nlohmann::json;

// The envelope's members read straight from the JSON events: an answer of
// many megabytes is checked and read without a document being built. What it
// finds wrong it says in the JSON reader's own words, as a document's typed
// read would: the whole answer is parsed first, and of repeated keys the last
// counts.
class EnvelopeReader : public nlohmann::json_sax<Json> {
 public:
  // One top-level member as last seen: its kind and, for the kinds the
  // envelope takes, its value.
  struct Member {
    bool seen = false;
    Json::value_t type = Json::value_t::null;
    bool flag = false;
    std::string text;
  };

  Json::value_t topType = Json::value_t::discarded;
  Member successful, errorCode, errorMsg;
  bool hasObject = false;
  std::string parseError;

  bool null() override { return value(Json::value_t::null); }
  bool boolean(bool flag) override {
    if (Member* m = valueMember()) m->flag = flag;
    return value(Json::value_t::boolean);
  }
  bool number_integer(number_integer_t) override { return value(Json::value_t::number_integer); }
  bool number_unsigned(number_unsigned_t) override { return value(Json::value_t::number_unsigned); }
  bool number_float(number_float_t, const string_t&) override { return value(Json::value_t::number_float); }
  bool string(string_t& text) override {
    if (Member* m = valueMember()) m->text = std::move(text);
    return value(Json::value_t::string);
  }
  bool binary(binary_t&) override { return value(Json::value_t::binary); }
  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    current_ = nullptr;
    if (depth_ != 1) return true;
    if (name == "successful") current_ = &successful;
    if (name == "errorCode") current_ = &errorCode;
    if (name == "errorMsg") current_ = &errorMsg;
    if (name == "object") hasObject = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    parseError = error.what();
    return false;
  }

 private:
  Member* valueMember() const { return depth_ == 1 ? current_ : nullptr; }
  bool value(Json::value_t type) {
    if (depth_ == 0) topType = type;
    if (Member* m = valueMember()) {
      m->seen = true;
      m->type = type;
    }
    current_ = nullptr;
    return true;
  }
  bool open(Json::value_t type) {
    value(type);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    current_ = nullptr;
    return true;
  }

  int depth_ = 0;
  Member* current_ = nullptr;
};

// The JSON reader's text for a value of the wrong kind.
std::string typeError(const char* expected, Json::value_t found) {
  Json sample(found);
  return "[json.exception.type_error.302] type must be " + std::string(expected) + ", but is " + sample.type_name();
}

// A member that is absent or null leaves the field alone; another kind than
// `expected` is an error.
util::Result<> take(const EnvelopeReader::Member& member, Json::value_t expected, const char* name) {
  if (!member.seen || member.type == Json::value_t::null || member.type == expected) return {};
  return util::Failed(typeError(name, member.type));
}

}  // namespace

std::optional<std::string_view> RawMember(std::string_view json, std::string_view key) {
  Scanner s(json);
  s.skipSpace();
  if (!s.consume('{')) return std::nullopt;
  s.skipSpace();
  if (s.consume('}')) return std::nullopt;
  std::optional<std::string_view> found;
  while (true) {
    std::string name;
    if (!s.readString(&name)) return std::nullopt;
    s.skipSpace();
    if (!s.consume(':')) return std::nullopt;
    s.skipSpace();
    std::size_t start = s.pos();
    if (!s.skipValue()) return std::nullopt;
    // The JSON reader keeps the last of duplicate keys; so does this.
    if (name == key) found = json.substr(start, s.pos() - start);
    s.skipSpace();
    if (s.consume(',')) {
      s.skipSpace();
      continue;
    }
    if (s.consume('}')) return found;
    return std::nullopt;
  }
}

namespace {

// `part` of `text`, cut out in place: an answer of many megabytes is not
// copied, and the cut keeps the room after it that the JSON parser wants.
std::string cutOut(std::string&& text, std::string_view part) {
  auto start = static_cast<std::size_t>(part.data() - text.data());
  text.erase(start + part.size());
  text.erase(0, start);
  return std::move(text);
}

// The object's text into `decoded`, cut out of the body; false when it cannot be found.
bool takeObject(std::string&& body, GenericResponse& decoded) {
  std::optional<std::string_view> raw = RawMember(body, "object");
  if (!raw) return false;
  decoded.Object = cutOut(std::move(body), *raw);
  return true;
}

// The common case, a well-formed envelope, read by the fast readers when they
// are there. False leaves the answer to the reader above, its verdict and
// texts: the fast readers refuse what they cannot read as that reader would.
bool decodeWellFormed(std::string& body, GenericResponse& response) {
  const FastJson* fast = OpenFastJson();
  EnvelopeFields fields;
  if (!fast || !fast->envelope(body, &fields)) return false;
  GenericResponse decoded;
  decoded.Successful = fields.Successful;
  decoded.ErrorCode = std::move(fields.ErrorCode);
  decoded.ErrorMsg = std::move(fields.ErrorMsg);
  if (fields.HasObject && !takeObject(std::move(body), decoded)) return false;
  response = std::move(decoded);
  return true;
}

}  // namespace

util::Result<> DecodeGenericResponse(std::string body, GenericResponse& response) {
  if (decodeWellFormed(body, response)) return {};
  EnvelopeReader reader;
  Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!reader.parseError.empty()) return util::Failed(reader.parseError);
  GenericResponse decoded;
  // A null answer decodes to the empty envelope, as a missing key would.
  if (reader.topType != Json::value_t::null) {
    if (reader.topType != Json::value_t::object) return util::Failed(typeError("object", reader.topType));
    if (auto e = take(reader.successful, Json::value_t::boolean, "boolean"); !e) return e;
    if (auto e = take(reader.errorCode, Json::value_t::string, "string"); !e) return e;
    if (auto e = take(reader.errorMsg, Json::value_t::string, "string"); !e) return e;
    if (reader.successful.type == Json::value_t::boolean) decoded.Successful = reader.successful.flag;
    if (reader.errorCode.type == Json::value_t::string) decoded.ErrorCode = std::move(reader.errorCode.text);
    if (reader.errorMsg.type == Json::value_t::string) decoded.ErrorMsg = std::move(reader.errorMsg.text);
    if (reader.hasObject && !takeObject(std::move(body), decoded)) {
      return util::Failed(std::string("cannot locate \"object\" in the answer"));
    }
  }
  response = std::move(decoded);
  return {};
}

std::string EscapePathSegment(std::string_view text) {
  // "." and ".." would be read as a step of the path itself.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return util::PercentEncode(text, false);
}

namespace {

// A catalogue request and the answer that came to it.
struct Exchange {
  HttpRequest request;
  HttpResponse answer;
};

// Sends a catalogue request as ecRequest says; a transport failure ends fatally.
Exchange send(const Service& service, const std::string& request, const std::string& url,
              const std::map<std::string, std::string>& param, const std::string& body) {
  const model::OAuthToken& token = service.signIn.UserToken;
  const model::Organization& organization = service.signIn.Organization;

  Exchange exchange;
  HttpRequest& http = exchange.request;
  http.method = request;
  http.url = url;
  http.headers = {{"accessToken", token.AccessToken}, {"X-Tenant-Id", organization.Id}};
  http.params = param;
  if (request != "GET" && request != "DELETE") http.textBody = body;

  exchange.answer = service.http.Send(http);
  // A body that broke off is judged by decoding what arrived.
  if (!exchange.answer.ok() && !exchange.answer.bodyBroken) util::Fatal(exchange.answer.error);
  return exchange;
}

// The envelope's object of the answer; an answer that cannot be decoded ends
// fatally, one that reports failure with its errorMsg as a plain line.
std::string objectOf(Exchange& exchange) {
  GenericResponse envelope;
  // The object is cut out of the body, which may be megabytes, instead of
  // copied; a body that broke off is kept, as its failure says how much came.
  HttpResponse& answer = exchange.answer;
  std::string received = answer.bodyBroken ? answer.body : std::move(answer.body);
  if (auto error = DecodeGenericResponse(std::move(received), envelope); !error) {
    util::Fatal(UndecodableAnswer(exchange.request, answer, error.error()));
  }
  if (!envelope.Successful) util::FailPlain(envelope.ErrorMsg);
  return std::move(envelope.Object);
}

// The object of the answer to a catalogue request read as steps at
// `stepDepth` (2 for a list, 1 for one step), `wanted` fields only, in one
// parse where the fast readers take the whole answer; ends as objectOf does.
std::vector<model::Step> requestSteps(const Service& service, const std::string& request, const std::string& url,
                                      const std::map<std::string, std::string>& param, int stepDepth,
                                      const StepFields& wanted) {
  Exchange exchange = send(service, request, url, param, "");
  const FastJson* fast = OpenFastJson();
  EnvelopeFields fields;
  std::vector<model::Step> steps;
  if (fast && !exchange.answer.bodyBroken &&
      fast->envelopeSteps(&exchange.answer.body, stepDepth, wanted, &fields, &steps)) {
    if (!fields.Successful) util::FailPlain(fields.ErrorMsg);
    return steps;
  }
  std::string object = objectOf(exchange);
  if (stepDepth == 1) return {DecodeStep(std::move(object), wanted)};
  return DecodeSteps(std::move(object), wanted);
}

}  // namespace

std::string ecRequest(const Service& service, const std::string& request, const std::string& url,
                      const std::map<std::string, std::string>& param, const std::string& body) {
  Exchange exchange = send(service, request, url, param, body);
  return objectOf(exchange);
}

std::vector<model::Step> EcPostSteps(const Service& service, const std::string& url,
                                     const std::map<std::string, std::string>& param, const StepFields& wanted) {
  return requestSteps(service, "POST", url, param, 2, wanted);
}

model::Step EcGetStep(const Service& service, const std::string& url, const std::map<std::string, std::string>& param,
                      const StepFields& wanted) {
  std::vector<model::Step> steps = requestSteps(service, "GET", url, param, 1, wanted);
  return steps.empty() ? model::Step{} : std::move(steps.front());
}

std::string EcGet(const Service& service, const std::string& url, const std::map<std::string, std::string>& param) {
  return ecRequest(service, "GET", url, param, "");
}

std::string EcPost(const Service& service, const std::string& url, const std::map<std::string, std::string>& param) {
  return ecRequest(service, "POST", url, param, "");
}

std::string EcPut(const Service& service, const std::string& url, const std::string& body) {
  return ecRequest(service, "PUT", url, {}, body);
}

std::string EcDelete(const Service& service, const std::string& url) {
  return ecRequest(service, "DELETE", url, {}, "");
}

}  // namespace kestrix::api
