#pragma once
// A reader of an envelope's object for the tests: what the envelope's reader
// hands it, written back as compact JSON.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "api/envelope_reader.h"
#include "api/object_readers.h"
#include "util/failure.h"

namespace kestrix::testing {

// The events handed over as JSON text without whitespace: keys in document
// order, numbers with a fraction or an exponent as the answer wrote them,
// texts as the JSON writer escapes them; empty when nothing was handed over.
class ObjectText : public api::IgnoredObject {
 public:
  bool null() override { return scalar("null"); }
  bool boolean(bool flag) override { return scalar(flag ? "true" : "false"); }
  bool number_integer(number_integer_t number) override { return scalar(std::to_string(number)); }
  bool number_unsigned(number_unsigned_t number) override { return scalar(std::to_string(number)); }
  bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
  bool string(string_t& text) override { return scalar(nlohmann::json(text).dump()); }
  bool start_object(std::size_t) override { return open('{'); }
  bool key(string_t& name) override {
    separate();
    text_ += nlohmann::json(name).dump() + ':';
    return true;
  }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }

  std::string Take() && { return std::move(text_); }

 private:
  void separate() {
    if (afterValue_) text_ += ',';
    afterValue_ = false;
  }
  bool scalar(const std::string& text) {
    separate();
    text_ += text;
    afterValue_ = true;
    return true;
  }
  bool open(char bracket) {
    separate();
    text_ += bracket;
    return true;
  }
  bool close(char bracket) {
    text_ += bracket;
    afterValue_ = true;
    return true;
  }

  std::string text_;
  bool afterValue_ = false;  // a value just ended: the next member or element follows a comma
};

// The object of the envelope `body` as ObjectText writes it; the reader's
// failure when `body` is no envelope.
inline util::Result<std::string> ObjectTextOf(std::string_view body) {
  auto envelope = api::DecodeGenericResponse(body, ObjectText());
  if (!envelope) return util::Failed(envelope.error());
  return std::move(envelope->Object);
}

}  // namespace kestrix::testing
