#pragma once
// What changed between the published descriptor of a step and the local one,
// each change marked breaking when pipelines that use the published version
// may stop working with the local one.
#include <string>
#include <vector>

#include "step/step_desc.h"

namespace kestrix::step {

// One change. `what` is one of "name", "description", "image", "certificate
// removed", "certificate added", "item removed", "item renamed", "item added",
// "type", "label", "value", "rules", "add_button", "template". `item` is the
// item's name (its local name when renamed), empty for the descriptor's own
// fields and its certificates. `from` and `to` are the published and the
// local text of what changed (a certificate as "<certificate> (scope <scope>,
// type <type>)", a renamed item's names); both are empty for an item added or
// removed.
struct DescriptorChange {
  std::string what;
  std::string item;
  std::string from;
  std::string to;
  bool breaking = false;
  bool operator==(const DescriptorChange&) const = default;
};

// The changes from `published` to `local`. Items are matched by name, so their
// order makes no difference; a published item whose name is gone and a new
// item with the same (non-empty) label are one rename. Breaking: an item
// removed or renamed, an item's type changed, a "required: true" rule added to
// an item, a new item that is required and has no value, a certificate added.
// The descriptor's fields come first, then certificates, then the published
// items in their order, then the new items in theirs.
std::vector<DescriptorChange> DiffDescriptors(const StepDesc& published, const StepDesc& local);

// How many of `changes` are breaking.
std::size_t BreakingCount(const std::vector<DescriptorChange>& changes);

}  // namespace kestrix::step
