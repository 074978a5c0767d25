#include "api/object_readers.h"

namespace kestrix::api {

bool TextReader::string(string_t& value) {
  if (depth_ == 0) text_ = std::move(value);
  return true;
}

bool TextReader::open() {
  ++depth_;
  return true;
}

bool TextReader::close() {
  --depth_;
  return true;
}

bool TextsReader::string(string_t& value) {
  if (depth_ == 1) texts_[key_] = std::move(value);
  return true;
}

bool TextsReader::start_object(std::size_t) {
  if (depth_ == 0) anObject_ = true;
  return open();
}

bool TextsReader::key(string_t& name) {
  if (depth_ == 1) key_ = std::move(name);
  return true;
}

bool TextsReader::start_array(std::size_t) { return open(); }

std::map<std::string, std::string> TextsReader::Take() && {
  if (!anObject_) return {};
  return std::move(texts_);
}

// A member's value that is no string.
bool TextsReader::scalar() {
  if (depth_ == 1) texts_[key_].clear();
  return true;
}

bool TextsReader::open() {
  if (depth_ == 1) texts_[key_].clear();
  ++depth_;
  return true;
}

bool TextsReader::close() {
  --depth_;
  return true;
}

DocumentReader::DocumentReader()
    : root_(std::make_unique<nlohmann::json>()), builder_(std::make_unique<Builder>(*root_, false)) {}

DocumentReader::DocumentReader(const DocumentReader&) : DocumentReader() {}

DocumentReader::~DocumentReader() = default;

}  // namespace kestrix::api
