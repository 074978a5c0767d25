#include "api/envelope.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "api/step_reader.h"
#include "api/http.h"
#include "util/text.h"

namespace kestrix::api {
namespace {

using Json = nlohmann::json;

// Hands the answer's bytes to the JSON reader one by one and notes how many it
// has taken, so that its events can tell where a value stands in the text.
// The reader takes a number's next byte too, before it reports the number; of
// the other values, the last byte it took is their last.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

// The envelope's members read straight from the JSON events: an answer of
// many megabytes is checked and read without a document being built, and the
// text of its "object" member is found in the same pass; asked for steps, it
// hands the events of that member to a StepReader, so a list is read once.
// What it finds wrong it says in the JSON reader's own words, as a
// document's typed read would: the whole answer is parsed first, and of
// repeated keys the last counts.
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

  // `stepDepth` 0 reads the envelope alone; 1 (one step) or 2 (a list) also
  // reads the last "object" member's value as StepReader does, `wanted`
  // fields only.
  explicit EnvelopeReader(std::string_view text, int stepDepth = 0, const StepFields& wanted = kEveryStepField)
      : text_(text), stepDepth_(stepDepth), wanted_(wanted) {}

  // Reads the whole text; false with parseError set when it is not JSON.
  // Reading steps needs no text of the object, which spares counting the
  // bytes taken (a tenth of the reading's time).
  bool read() {
    const char* start = text_.data();
    const char* end = start + text_.size();
    if (stepDepth_ != 0) {
      Json::sax_parse(start, end, this, nlohmann::json::input_format_t::json, true);
    } else {
      Json::sax_parse(CountingIterator(start, &taken_), CountingIterator(end, &taken_), this,
                      nlohmann::json::input_format_t::json, true);
    }
    return parseError.empty();
  }

  Json::value_t topType = Json::value_t::discarded;
  Member successful, errorCode, errorMsg;
  // The exact text of the last "object" member's value, when there is one
  // and no steps are asked for.
  std::optional<std::string_view> object;
  // The steps of the last "object" member, when asked for and there is one.
  std::optional<StepReader> steps;
  std::string parseError;

  bool null() override {
    forward([](StepReader& reader) { reader.null(); });
    return scalar(Json::value_t::null);
  }
  bool boolean(bool flag) override {
    forward([flag](StepReader& reader) { reader.boolean(flag); });
    if (Member* m = valueMember()) m->flag = flag;
    return scalar(Json::value_t::boolean);
  }
  bool number_integer(number_integer_t value) override {
    forward([value](StepReader& reader) { reader.number_integer(value); });
    return number(Json::value_t::number_integer);
  }
  bool number_unsigned(number_unsigned_t value) override {
    forward([value](StepReader& reader) { reader.number_unsigned(value); });
    return number(Json::value_t::number_unsigned);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    forward([&](StepReader& reader) { reader.number_float(value, text); });
    return number(Json::value_t::number_float);
  }
  bool string(string_t& text) override {
    forward([&](StepReader& reader) { reader.string(text); });
    if (Member* m = valueMember()) m->text = std::move(text);
    return scalar(Json::value_t::string);
  }
  bool binary(binary_t& bytes) override {
    forward([&](StepReader& reader) { reader.binary(bytes); });
    return scalar(Json::value_t::binary);
  }
  bool start_object(std::size_t size) override {
    forward([size](StepReader& reader) { reader.start_object(size); });
    return open(Json::value_t::object);
  }
  bool start_array(std::size_t size) override {
    forward([size](StepReader& reader) { reader.start_array(size); });
    return open(Json::value_t::array);
  }
  bool end_object() override {
    forward([](StepReader& reader) { reader.end_object(); });
    return close();
  }
  bool end_array() override {
    forward([](StepReader& reader) { reader.end_array(); });
    return close();
  }
  bool key(string_t& name) override {
    current_ = nullptr;
    if (depth_ != 1) {
      forward([&](StepReader& reader) { reader.key(name); });
      return true;
    }
    inObject_ = false;
    if (name == "successful") current_ = &successful;
    if (name == "errorCode") current_ = &errorCode;
    if (name == "errorMsg") current_ = &errorMsg;
    if (name == "object") {
      inObject_ = true;
      keyEnd_ = taken_;
      if (stepDepth_ != 0) steps.emplace(stepDepth_, wanted_);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    parseError = error.what();
    return false;
  }

 private:
  // Hands an event that is part of the "object" member's value to the step reader.
  template <typename Event>
  void forward(Event&& event) {
    if (inObject_ && steps) event(*steps);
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
    if (depth_ == 1) objectEnds(taken_);
    return true;
  }
  // A number ends before the byte the reader took to see where it ends.
  bool number(Json::value_t type) {
    if (depth_ == 1 && inObject_ && stepDepth_ == 0) objectEnds(text_.find_first_not_of("0123456789+-.eE", valueStart()));
    return scalar(type);
  }
  bool open(Json::value_t type) {
    value(type);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    current_ = nullptr;
    if (depth_ == 1) objectEnds(taken_);
    return true;
  }
  // Where the value after the "object" key starts: past the blanks and the
  // colon that the reader has checked by the time the value is read.
  std::size_t valueStart() const {
    std::size_t colon = text_.find(':', keyEnd_);
    return text_.find_first_not_of(" \t\n\r", colon + 1);
  }
  // Notes the "object" member's value as ending at `end`, when that is the
  // value just read.
  void objectEnds(std::size_t end) {
    if (!inObject_) return;
    inObject_ = false;
    if (stepDepth_ != 0) return;
    const std::size_t start = valueStart();
    object = text_.substr(start, std::min(end, text_.size()) - start);
  }

  std::string_view text_;
  const int stepDepth_;
  const StepFields wanted_;
  std::size_t taken_ = 0;
  int depth_ = 0;
  Member* current_ = nullptr;
  bool inObject_ = false;     // the value being read is the top-level "object" member's
  std::size_t keyEnd_ = 0;    // where the "object" key ends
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

// `part` of `text`, cut out in place: an answer of many megabytes is not
// copied.
std::string cutOut(std::string&& text, std::string_view part) {
  auto start = static_cast<std::size_t>(part.data() - text.data());
  text.erase(start + part.size());
  text.erase(0, start);
  return std::move(text);
}

// Reads the answer `reader` was made for and checks the envelope's members as
// a typed read would, into `decoded` (its Object aside). A null answer
// decodes to the empty envelope, as a missing key would.
util::Result<> readEnvelope(EnvelopeReader& reader, GenericResponse& decoded) {
  if (!reader.read()) return util::Failed(reader.parseError);
  if (reader.topType == Json::value_t::null) return {};
  if (reader.topType != Json::value_t::object) return util::Failed(typeError("object", reader.topType));
  if (auto result = take(reader.successful, Json::value_t::boolean, "boolean"); !result) return result;
  if (auto result = take(reader.errorCode, Json::value_t::string, "string"); !result) return result;
  if (auto result = take(reader.errorMsg, Json::value_t::string, "string"); !result) return result;
  if (reader.successful.type == Json::value_t::boolean) decoded.Successful = reader.successful.flag;
  if (reader.errorCode.type == Json::value_t::string) decoded.ErrorCode = std::move(reader.errorCode.text);
  if (reader.errorMsg.type == Json::value_t::string) decoded.ErrorMsg = std::move(reader.errorMsg.text);
  return {};
}

}  // namespace

util::Result<> DecodeGenericResponse(std::string body, GenericResponse& response) {
  EnvelopeReader reader(body);
  GenericResponse decoded;
  if (auto result = readEnvelope(reader, decoded); !result) return result;
  if (reader.object) decoded.Object = cutOut(std::move(body), *reader.object);
  response = std::move(decoded);
  return {};
}

util::Result<> DecodeEnvelopeSteps(const std::string& body, int stepDepth, const StepFields& wanted,
                                   GenericResponse& envelope, std::vector<model::Step>& steps) {
  EnvelopeReader reader(body, stepDepth, wanted);
  GenericResponse decoded;
  if (auto result = readEnvelope(reader, decoded); !result) return result;
  steps.clear();
  if (decoded.Successful && reader.steps && !reader.steps->failed) steps = std::move(reader.steps->steps);
  envelope = std::move(decoded);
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

// Ends the run for an envelope that reports failure: its errorMsg as a plain
// line, or, when it gives none, a line that says which request failed and how.
[[noreturn]] void failedEnvelope(const Exchange& exchange, const std::string& errorMsg,
                                 const std::string& errorCode) {
  if (!errorMsg.empty()) util::FailPlain(errorMsg);
  const HttpRequest& request = exchange.request;
  std::string text = request.method + " " + WithQuery(request.url, request.params) + " failed with HTTP status " +
                     std::to_string(exchange.answer.status) + " and no error message";
  if (!errorCode.empty()) text += " (error code " + util::Quote(errorCode) + ")";
  util::FailPlain(text);
}

// The envelope's object of the answer; an answer that cannot be decoded ends
// fatally, one that reports failure as failedEnvelope says.
std::string objectOf(Exchange& exchange) {
  GenericResponse envelope;
  // The object is cut out of the body, which may be megabytes, instead of
  // copied; a body that broke off is kept, as its failure says how much came.
  HttpResponse& answer = exchange.answer;
  std::string received = answer.bodyBroken ? answer.body : std::move(answer.body);
  if (auto result = DecodeGenericResponse(std::move(received), envelope); !result) {
    util::Fatal(UndecodableAnswer(exchange.request, answer, result.error()));
  }
  if (!envelope.Successful) failedEnvelope(exchange, envelope.ErrorMsg, envelope.ErrorCode);
  return std::move(envelope.Object);
}

// The object of the answer to a catalogue request read as steps at
// `stepDepth` (2 for a list, 1 for one step), `wanted` fields only, in the
// one reading of the answer; ends as objectOf does.
std::vector<model::Step> requestSteps(const Service& service, const std::string& request, const std::string& url,
                                      const std::map<std::string, std::string>& param, int stepDepth,
                                      const StepFields& wanted) {
  Exchange exchange = send(service, request, url, param, "");
  GenericResponse envelope;
  std::vector<model::Step> steps;
  if (auto result = DecodeEnvelopeSteps(exchange.answer.body, stepDepth, wanted, envelope, steps); !result) {
    util::Fatal(UndecodableAnswer(exchange.request, exchange.answer, result.error()));
  }
  if (!envelope.Successful) failedEnvelope(exchange, envelope.ErrorMsg, envelope.ErrorCode);
  return steps;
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
