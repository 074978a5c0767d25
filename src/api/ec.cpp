#include "api/ec.h"

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "util/config.h"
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
    if (c == '"') return readString(nullptr);
    if (c == '{' || c == '[') {
      std::size_t depth = 0;
      do {
        if (atEnd()) return false;
        c = peek();
        if (c == '"') {
          if (!readString(nullptr)) return false;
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

// Reads an optional text or boolean member: absent or null leaves `out` alone,
// another kind throws the JSON reader's type error.
template <typename T>
void ReadMember(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it != object.end() && !it->is_null()) out = it->get<T>();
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

util::Error DecodeGenericResponse(std::string_view body, GenericResponse& response) {
  GenericResponse decoded;
  try {
    nlohmann::json json = nlohmann::json::parse(body);
    // A null answer decodes to the empty envelope, as a missing key would.
    if (!json.is_null()) {
      // Anything but an object is the wrong kind; let the reader say so in its words.
      if (!json.is_object()) (void)json.get<nlohmann::json::object_t>();
      ReadMember(json, "successful", decoded.Successful);
      ReadMember(json, "errorCode", decoded.ErrorCode);
      ReadMember(json, "errorMsg", decoded.ErrorMsg);
      if (json.contains("object")) {
        auto raw = RawMember(body, "object");
        if (!raw) return std::string("cannot locate \"object\" in the answer");
        decoded.Object = std::string(*raw);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  response = std::move(decoded);
  return std::nullopt;
}

std::string EscapePathSegment(std::string_view text) {
  // "." and ".." would be read as a step of the path itself.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return util::PercentEncode(text, false);
}

std::string ecRequest(const Service& service, const std::string& request, const std::string& url,
                      const std::map<std::string, std::string>& param, const std::string& body) {
  const model::OAuthToken token = util::UserToken(service.config);
  const model::Organization organization = util::Organization(service.config);

  HttpRequest http;
  http.method = request;
  http.url = url;
  http.headers = {{"accessToken", token.AccessToken}, {"X-Tenant-Id", organization.Id}};
  http.params = param;
  if (request != "GET" && request != "DELETE") http.textBody = body;

  HttpResponse answer = service.http.Send(http);
  // A body that broke off is judged by decoding what arrived.
  if (!answer.ok() && !answer.bodyBroken) util::Fatal(answer.error);

  GenericResponse envelope;
  if (util::Error error = DecodeGenericResponse(answer.body, envelope)) {
    util::Fatal(UndecodableAnswer(http, answer, *error));
  }
  if (!envelope.Successful) util::FailPlain(envelope.ErrorMsg);
  return envelope.Object;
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
