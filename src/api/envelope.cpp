#include "api/envelope.h"

#include <nlohmann/json.hpp>

#include "api/step_reader.h"
#include "api/http.h"
#include "util/text.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::json;

// The envelope's members read straight from the JSON events: an answer of
// many megabytes is checked and read without a document being built, and the
// events of its last "object" member go to an object reader, so an answer is
// read once. What it finds wrong it says in the JSON reader's own words, as a
// document's typed read would: the whole answer is parsed first, and of
// repeated keys the last counts.
template <class ObjectReader>
class EnvelopeReader final : public nlohmann::json_sax<Json> {
 public:
  // One top-level member as last seen: its kind and, for the kinds the
  // envelope takes, its value.
  struct Member {
    bool seen = false;
    Json::value_t type = Json::value_t::null;
    bool flag = false;
    std::string text;
  };

  explicit EnvelopeReader(ObjectReader prototype) : prototype_(std::move(prototype)) {}

  // Reads the whole text; false with parseError set when it is not JSON.
  bool read(std::string_view text) {
    Json::sax_parse(text.data(), text.data() + text.size(), this, nlohmann::json::input_format_t::json, true);
    return parseError.empty();
  }

  // What the reader of the last "object" member read; without one, what a
  // reader that saw nothing gives.
  ObjectOf<ObjectReader> TakeObject() {
    if (!object_) object_.emplace(prototype_);
    return std::move(*object_).Take();
  }

  Json::value_t topType = Json::value_t::discarded;
  Member successful, errorCode, errorMsg;
  std::string parseError;

  bool null() override {
    forward([](ObjectReader& reader) { reader.null(); });
    return scalar(Json::value_t::null);
  }
  bool boolean(bool flag) override {
    forward([flag](ObjectReader& reader) { reader.boolean(flag); });
    if (Member* m = valueMember()) m->flag = flag;
    return scalar(Json::value_t::boolean);
  }
  bool number_integer(number_integer_t value) override {
    forward([value](ObjectReader& reader) { reader.number_integer(value); });
    return scalar(Json::value_t::number_integer);
  }
  bool number_unsigned(number_unsigned_t value) override {
    forward([value](ObjectReader& reader) { reader.number_unsigned(value); });
    return scalar(Json::value_t::number_unsigned);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    forward([&](ObjectReader& reader) { reader.number_float(value, text); });
    return scalar(Json::value_t::number_float);
  }
  bool string(string_t& text) override {
    forward([&](ObjectReader& reader) { reader.string(text); });
    if (Member* m = valueMember()) m->text = std::move(text);
    return scalar(Json::value_t::string);
  }
  bool binary(binary_t& bytes) override {
    forward([&](ObjectReader& reader) { reader.binary(bytes); });
    return scalar(Json::value_t::binary);
  }
  bool start_object(std::size_t size) override {
    forward([size](ObjectReader& reader) { reader.start_object(size); });
    return open(Json::value_t::object);
  }
  bool start_array(std::size_t size) override {
    forward([size](ObjectReader& reader) { reader.start_array(size); });
    return open(Json::value_t::array);
  }
  bool end_object() override {
    forward([](ObjectReader& reader) { reader.end_object(); });
    return close();
  }
  bool end_array() override {
    forward([](ObjectReader& reader) { reader.end_array(); });
    return close();
  }
  bool key(string_t& name) override {
    current_ = nullptr;
    if (depth_ != 1) {
      forward([&](ObjectReader& reader) { reader.key(name); });
      return true;
    }
    inObject_ = false;
    if (name == "successful") current_ = &successful;
    if (name == "errorCode") current_ = &errorCode;
    if (name == "errorMsg") current_ = &errorMsg;
    if (name == "object") {
      inObject_ = true;
      object_.emplace(prototype_);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    parseError = error.what();
    return false;
  }

 private:
  // Hands an event that is part of the "object" member's value to its reader.
  template <typename Event>
  void forward(Event&& event) {
    if (inObject_) event(*object_);
  }
  Member* valueMember() const { return depth_ == 1 ? current_ : nullptr; }
  void value(Json::value_t type) {
    if (depth_ == 0) topType = type;
    if (Member* m = valueMember()) {
      m->seen = true;
      m->type = type;
    }
    current_ = nullptr;
  }
  bool scalar(Json::value_t type) {
    value(type);
    if (depth_ == 1) inObject_ = false;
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
    if (depth_ == 1) inObject_ = false;
    return true;
  }

  const ObjectReader prototype_;
  std::optional<ObjectReader> object_;  // the reader of the last "object" member
  int depth_ = 0;
  Member* current_ = nullptr;
  bool inObject_ = false;  // the value being read is the top-level "object" member's
};

// The JSON reader's text for a value of the wrong kind.
std::string typeError(const char* expected, Json::value_t found) {
  Json sample(found);
  return "[json.exception.type_error.302] type must be " + std::string(expected) + ", but is " + sample.type_name();
}

// A member that is absent or null leaves the field alone; another kind than
// `expected` is an error.
template <class Member>
util::Result<> take(const Member& member, Json::value_t expected, const char* name) {
  if (!member.seen || member.type == Json::value_t::null || member.type == expected) return {};
  return util::Failed(typeError(name, member.type));
}

// Reads `body` with `reader` and checks the envelope's members as a typed read
// would. A null answer decodes to the empty envelope, as a missing key would.
template <class ObjectReader>
util::Result<GenericResponse<ObjectOf<ObjectReader>>> readEnvelope(EnvelopeReader<ObjectReader>& reader,
                                                                    std::string_view body) {
  if (!reader.read(body)) return util::Failed(reader.parseError);
  GenericResponse<ObjectOf<ObjectReader>> decoded;
  if (reader.topType == Json::value_t::null) {
    decoded.Object = reader.TakeObject();
    return decoded;
  }
  if (reader.topType != Json::value_t::object) return util::Failed(typeError("object", reader.topType));
  if (auto result = take(reader.successful, Json::value_t::boolean, "boolean"); !result) return util::Failed(result.error());
  if (auto result = take(reader.errorCode, Json::value_t::string, "string"); !result) return util::Failed(result.error());
  if (auto result = take(reader.errorMsg, Json::value_t::string, "string"); !result) return util::Failed(result.error());
  if (reader.successful.type == Json::value_t::boolean) decoded.Successful = reader.successful.flag;
  if (reader.errorCode.type == Json::value_t::string) decoded.ErrorCode = std::move(reader.errorCode.text);
  if (reader.errorMsg.type == Json::value_t::string) decoded.ErrorMsg = std::move(reader.errorMsg.text);
  decoded.Object = reader.TakeObject();
  return decoded;
}

}  // namespace

template <class ObjectReader>
util::Result<GenericResponse<ObjectOf<ObjectReader>>> DecodeGenericResponse(std::string_view body,
                                                                             ObjectReader reader) {
  EnvelopeReader<ObjectReader> events(std::move(reader));
  return readEnvelope(events, body);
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

// Sends a catalogue request as ecRequest says; the failure is the client's
// text of a transport failure.
util::Result<Exchange, util::Failure> send(const Service& service, const std::string& request,
                                           const std::string& url, const std::map<std::string, std::string>& param,
                                           const std::string& body) {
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
  if (!exchange.answer.ok() && !exchange.answer.bodyBroken) return tl::unexpected(util::Failure{exchange.answer.error});
  return exchange;
}

// The failure of an envelope that reports failure: its errorMsg as a plain
// line, or, when it gives none, a line that says which request failed and how.
tl::unexpected<util::Failure> failedEnvelope(const Exchange& exchange, const std::string& errorMsg,
                                             const std::string& errorCode) {
  if (!errorMsg.empty()) return util::FailedPlain(errorMsg);
  const HttpRequest& request = exchange.request;
  std::string text = request.method + " " + WithQuery(request.url, request.params) + " failed with HTTP status " +
                     std::to_string(exchange.answer.status) + " and no error message";
  if (!errorCode.empty()) text += " (error code " + util::Quote(errorCode) + ")";
  return util::FailedPlain(text);
}

}  // namespace

template <class ObjectReader>
util::Result<ObjectOf<ObjectReader>, util::Failure> ecRequest(const Service& service, const std::string& request,
                                                             const std::string& url,
                                                             const std::map<std::string, std::string>& param,
                                                             const std::string& body, ObjectReader reader) {
  util::Result<Exchange, util::Failure> exchange = send(service, request, url, param, body);
  if (!exchange) return tl::unexpected(std::move(exchange.error()));
  auto envelope = DecodeGenericResponse(exchange->answer.body, std::move(reader));
  if (!envelope) {
    return tl::unexpected(util::Failure{UndecodableAnswer(exchange->request, exchange->answer, envelope.error())});
  }
  if (!envelope->Successful) return failedEnvelope(*exchange, envelope->ErrorMsg, envelope->ErrorCode);
  return std::move(envelope->Object);
}

#define KESTRIX_OBJECT_READER(Reader)                                                                         \
  template util::Result<GenericResponse<ObjectOf<Reader>>> DecodeGenericResponse(std::string_view, Reader); \
  template util::Result<ObjectOf<Reader>, util::Failure> ecRequest(                                          \
      const Service&, const std::string&, const std::string&, const std::map<std::string, std::string>&,     \
      const std::string&, Reader);
KESTRIX_OBJECT_READER(IgnoredObject)
KESTRIX_OBJECT_READER(TextReader)
KESTRIX_OBJECT_READER(TextsReader)
KESTRIX_OBJECT_READER(OrganizationsReader)
KESTRIX_OBJECT_READER(StepReader)
#undef KESTRIX_OBJECT_READER

namespace {

// The object of the answer to a catalogue request read as steps at
// `stepDepth` (2 for a list, 1 for one step), `wanted` fields only.
util::Result<std::vector<model::Step>, util::Failure> requestSteps(const Service& service, const std::string& request,
                                                                   const std::string& url,
                                                                   const std::map<std::string, std::string>& param,
                                                                   int stepDepth, const StepFields& wanted) {
  return ecRequest(service, request, url, param, "", StepReader(stepDepth, wanted));
}

util::Result<void, util::Failure> unread(util::Result<std::monostate, util::Failure> object) {
  if (!object) return tl::unexpected(std::move(object.error()));
  return {};
}

}  // namespace

util::Result<std::vector<model::Step>, util::Failure> EcPostSteps(const Service& service, const std::string& url,
                                                                  const std::map<std::string, std::string>& param,
                                                                  const StepFields& wanted) {
  return requestSteps(service, "POST", url, param, 2, wanted);
}

util::Result<model::Step, util::Failure> EcGetStep(const Service& service, const std::string& url,
                                                   const std::map<std::string, std::string>& param,
                                                   const StepFields& wanted) {
  util::Result<std::vector<model::Step>, util::Failure> steps = requestSteps(service, "GET", url, param, 1, wanted);
  if (!steps) return tl::unexpected(std::move(steps.error()));
  return steps->empty() ? model::Step{} : std::move(steps->front());
}

util::Result<std::map<std::string, std::string>, util::Failure> EcGetTexts(
    const Service& service, const std::string& url, const std::map<std::string, std::string>& param) {
  return ecRequest(service, "GET", url, param, "", TextsReader());
}

util::Result<void, util::Failure> EcGet(const Service& service, const std::string& url,
                                        const std::map<std::string, std::string>& param) {
  return unread(ecRequest(service, "GET", url, param, ""));
}

util::Result<void, util::Failure> EcPost(const Service& service, const std::string& url,
                                         const std::map<std::string, std::string>& param) {
  return unread(ecRequest(service, "POST", url, param, ""));
}

util::Result<void, util::Failure> EcPut(const Service& service, const std::string& url, const std::string& body) {
  return unread(ecRequest(service, "PUT", url, {}, body));
}

util::Result<void, util::Failure> EcDelete(const Service& service, const std::string& url) {
  return unread(ecRequest(service, "DELETE", url, {}, ""));
}

}  // namespace kestrix::api
