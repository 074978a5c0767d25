#pragma once
// The index that finds a mapping's keys by their text while the mapping is
// composed. One index serves the mappings of a document in turn.
#include <cstddef>
#include <string_view>
#include <unordered_map>

namespace kestrix::util {

class YamlKeyIndex {
 public:
  // The position recorded for `key`, or null.
  const std::size_t* Find(std::string_view key) const {
    auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &found->second;
  }

  // Records `position` for `key` unless the key already has one.
  void Add(std::string_view key, std::size_t position) {
    ++work_;
    positions_.emplace(key, position);
  }

  // Forgets every key. The buckets go too: a cleared map keeps them and
  // clearing it again visits each one, so a huge mapping would make every
  // later mapping pay for its size. (Assigning {} would clear in place.)
  void Clear() {
    work_ += positions_.bucket_count();
    Positions().swap(positions_);
  }

  // Slots visited so far by additions and clearing.
  std::size_t Work() const { return work_; }

 private:
  using Positions = std::unordered_map<std::string_view, std::size_t>;
  Positions positions_;
  std::size_t work_ = 0;
};

}  // namespace kestrix::util
