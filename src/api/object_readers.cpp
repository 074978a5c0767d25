/*
 * Turns the JSON reader's events into an envelope object's text, its texts by key, or its
 * organizations, without first building the whole value as a document. A depth counter, raised as
 * a container opens and lowered as it closes, tells a reader which level an event belongs to.
 * LevelReader passes values and endings on to Value and Ended; OrganizationsReader gathers one
 * element's members there, decodes them when the element ends, and keeps the first failure for
 * Take.
 */
#include "api/object_readers.h"

#include "model/record_json.h"

namespace kestrix::api {
namespace {

// What the list's decoder says of an empty text: what an answer without an
// object gave when the object's text was decoded on its own.
std::string emptyTextFailure() {
  std::vector<model::Organization> none;
  util::Result<> decoded = model::DecodeOrganizations(std::string(), none);
  return decoded ? std::string() : decoded.error();
}

}  // namespace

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
  // A top-level array also puts its elements at depth 1: ["a"] stores "a" under the empty key,
  // which must not come out as a member.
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

bool LevelReader::key(string_t& name) {
  key_ = std::move(name);
  return true;
}

bool LevelReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
  syntaxError_ = error.what();
  return false;
}

util::Result<> LevelReader::Read(std::string_view text) {
  nlohmann::json::sax_parse(text.data(), text.data() + text.size(), this,
                            nlohmann::json::input_format_t::json, true);
  if (!syntaxError_.empty()) return util::Failed(syntaxError_);
  return {};
}

bool LevelReader::value(nlohmann::json found) {
  Value(depth_, key_, std::move(found));
  key_.clear();
  return true;
}

bool LevelReader::open(nlohmann::json empty) {
  // The container is announced before the depth rises, and close() lowers it before Ended, so both
  // calls give the same depth: 1 for an organization in the list.
  value(std::move(empty));
  ++depth_;
  return true;
}

bool LevelReader::close() {
  --depth_;
  Ended(depth_);
  return true;
}

util::Result<std::vector<model::Organization>> OrganizationsReader::Take() && {
  if (!seen_) return util::Failed(emptyTextFailure());
  if (!failure_) return util::Failed(std::move(failure_.error()));
  return std::move(list_);
}

void OrganizationsReader::Value(int depth, const std::string& key, nlohmann::json value) {
  // After the first failure nothing more is gathered, so a later one cannot replace it.
  if (!failure_) return;
  if (depth == 0) {
    seen_ = true;
    fail(model::CheckListKind(value));
  } else if (depth == 1) {
    const std::string where = "[" + std::to_string(elements_++) + "]";
    inRecord_ = value.is_object();
    members_.Clear();
    if (!inRecord_) fail(model::CheckRecordKind(value, where));
    if (value.is_null()) list_.emplace_back();
  } else if (depth == 2 && inRecord_) {
    members_.Add(key, value, model::kOrganizationFields);
  }
}

void OrganizationsReader::Ended(int depth) {
  if (depth != 1 || !inRecord_ || !failure_) return;
  inRecord_ = false;
  model::Organization organization;
  // elements_ was raised when this object began, so the first one, counted as 1 by now, is named
  // [0].
  fail(model::DecodeFields(members_.Members(), organization, "[" + std::to_string(elements_ - 1) + "]"));
  if (failure_) list_.push_back(std::move(organization));
}

void OrganizationsReader::fail(util::Result<> result) {
  if (!result) failure_ = std::move(result);
}

}  // namespace kestrix::api
