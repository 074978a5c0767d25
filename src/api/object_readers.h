#pragma once
// Readers of an envelope's "object" member: the envelope's reader hands each
// the events of that member's value, in the JSON reader's SAX form, and Take()
// gives what it read. The steps' reader is api/step_reader.h.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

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

// The object as a document, for the records decoded from one (model's
// decoders); none when the answer has no object.
class DocumentReader : public IgnoredObject {
  using Builder = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

 public:
  DocumentReader();
  // A copy is a fresh reader: what was read stays with the original.
  DocumentReader(const DocumentReader&);
  DocumentReader& operator=(const DocumentReader&) = delete;
  ~DocumentReader() override;

  bool null() override { return builder_->null(); }
  bool boolean(bool flag) override { return builder_->boolean(flag); }
  bool number_integer(number_integer_t value) override { return builder_->number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return builder_->number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override { return builder_->number_float(value, text); }
  bool string(string_t& value) override { return builder_->string(value); }
  bool binary(binary_t& bytes) override { return builder_->binary(bytes); }
  bool start_object(std::size_t size) override { return builder_->start_object(size); }
  bool key(string_t& name) override { return builder_->key(name); }
  bool end_object() override { return builder_->end_object(); }
  bool start_array(std::size_t size) override { return builder_->start_array(size); }
  bool end_array() override { return builder_->end_array(); }

  std::optional<nlohmann::json> Take() && { return std::move(*root_); }

 private:
  std::unique_ptr<nlohmann::json> root_;
  std::unique_ptr<Builder> builder_;
};

}  // namespace kestrix::api
