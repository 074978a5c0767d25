#pragma once
// How an envelope is read from the JSON events, for DecodeGenericResponse with
// any object reader: api/envelope.cpp instantiates it for the service's
// answers, and a reader of its own can be used where this is included.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/envelope.h"

namespace kestrix::api {
namespace detail {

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
inline std::string typeError(const char* expected, Json::value_t found) {
  Json sample(found);
  return "[json.exception.type_error.302] type must be " + std::string(expected) + ", but is " +
         sample.type_name();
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
  if (auto result = take(reader.successful, Json::value_t::boolean, "boolean"); !result)
    return util::Failed(result.error());
  if (auto result = take(reader.errorCode, Json::value_t::string, "string"); !result)
    return util::Failed(result.error());
  if (auto result = take(reader.errorMsg, Json::value_t::string, "string"); !result)
    return util::Failed(result.error());
  if (reader.successful.type == Json::value_t::boolean) decoded.Successful = reader.successful.flag;
  if (reader.errorCode.type == Json::value_t::string) decoded.ErrorCode = std::move(reader.errorCode.text);
  if (reader.errorMsg.type == Json::value_t::string) decoded.ErrorMsg = std::move(reader.errorMsg.text);
  decoded.Object = reader.TakeObject();
  return decoded;
}

}  // namespace detail

template <class ObjectReader>
util::Result<GenericResponse<ObjectOf<ObjectReader>>> DecodeGenericResponse(std::string_view body,
                                                                            ObjectReader reader) {
  detail::EnvelopeReader<ObjectReader> events(std::move(reader));
  return detail::readEnvelope(events, body);
}

}  // namespace kestrix::api
