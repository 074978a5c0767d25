#pragma once
// Readers of an envelope's "object" member: the envelope's reader hands each
// the events of that member's value, in the JSON reader's SAX form, and Take()
// gives what it read. The steps' reader is api/step_reader.h.
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/config.h"
#include "util/failure.h"
#include "util/json_member.h"

namespace kestrix::api {

// Every event taken and nothing kept.
class IgnoredObject : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::monostate Take() && { return {}; }
};

// An object that is a JSON string: its text; empty for any other value.
class TextReader : public IgnoredObject {
 public:
  bool string(string_t& value) override;
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }

  std::string Take() && { return std::move(text_); }

 private:
  bool open();
  bool close();

  int depth_ = 0;
  std::string text_;
};

// An object that is a JSON object: each member's text by its key, empty for
// a member that holds no string (of repeated keys the last counts); no
// members for any other value.
class TextsReader : public IgnoredObject {
 public:
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override;
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override;
  bool key(string_t& name) override;
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override;
  bool end_array() override { return close(); }

  std::map<std::string, std::string> Take() &&;

 private:
  bool scalar();
  bool open();
  bool close();

  int depth_ = 0;
  bool anObject_ = false;  // the value read is an object
  std::string key_;        // the key of the member being read
  std::map<std::string, std::string> texts_;
};

// The events of a value as the values that begin at each of its levels, for
// the readers of records: Value(depth, key, value) for each (depth 0 is the
// whole value, 1 its members or elements, 2 theirs, ...), an object or an
// array standing as an empty one of its kind and `key` empty for an element
// or the whole; Ended(depth) when an object or an array that began at `depth`
// ends.
class LevelReader : public IgnoredObject {
 public:
  bool null() override { return value(nullptr); }
  bool boolean(bool flag) override { return value(flag); }
  bool number_integer(number_integer_t number) override { return value(number); }
  bool number_unsigned(number_unsigned_t number) override { return value(number); }
  bool number_float(number_float_t number, const string_t&) override { return value(number); }
  bool string(string_t& text) override { return value(std::move(text)); }
  bool binary(binary_t& bytes) override { return value(nlohmann::json::binary(bytes)); }
  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool key(string_t& name) override;
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override;

  // Reads a whole text that is the value; the failure is the JSON reader's
  // text when it is not JSON.
  util::Result<> Read(std::string_view text);

 protected:
  virtual void Value(int depth, const std::string& key, nlohmann::json value) = 0;
  virtual void Ended(int depth) { (void)depth; }

 private:
  bool value(nlohmann::json found);
  bool open(nlohmann::json empty);
  bool close();

  int depth_ = 0;
  std::string key_;  // the key of the member whose value comes next
  std::string syntaxError_;
};

// The members of one JSON object that a record's fields take (`fields`, its
// table), gathered as they are read, for the record's decoder once the object
// ends. Of a key repeated exactly the last value counts, in the place of the
// first, as the decoders of a parsed document see it.
class RecordMembers {
 public:
  template <class Fields>
  void Add(const std::string& key, const nlohmann::json& value, const Fields& fields) {
    if (util::MatchField(key, fields)) members_[key] = value;
  }
  const nlohmann::ordered_json& Members() const { return members_; }
  void Clear() { members_ = nlohmann::ordered_json::object(); }

 private:
  nlohmann::ordered_json members_ = nlohmann::ordered_json::object();
};

// An object that is a JSON array of organizations, with the rules of
// model::DecodeOrganizations: each decoded once its object ends, in document
// order; the failure is the first that one of them, or the list, gives.
class OrganizationsReader : public LevelReader {
 public:
  // The list, or the failure; a reader that saw no value fails as an empty
  // text does.
  util::Result<std::vector<model::Organization>> Take() &&;

 protected:
  void Value(int depth, const std::string& key, nlohmann::json value) override;
  void Ended(int depth) override;

 private:
  void fail(util::Result<> result);

  bool seen_ = false;
  util::Result<> failure_;
  std::vector<model::Organization> list_;
  std::size_t elements_ = 0;  // of the list, so far
  bool inRecord_ = false;     // an organization's object is being read
  RecordMembers members_;
};

}  // namespace kestrix::api
