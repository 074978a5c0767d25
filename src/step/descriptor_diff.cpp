/*
 * Compares two descriptors of a step and collects the differences in one list. The helpers append
 * to the list that DiffDescriptors owns, so the order of the calls is the order of the result.
 * Field values are compared as text, certificates as whole records. Items are paired by name, then
 * by label, before their fields are compared.
 */
#include "step/descriptor_diff.h"

#include <algorithm>
#include <optional>

namespace kestrix::step {
namespace {

using Changes = std::vector<DescriptorChange>;

// One rule that sets "required" to true is enough, even next to another that sets it to false; an
// item without rules is not required.
bool isRequired(const Item& item) {
  return std::any_of(item.Rules.begin(), item.Rules.end(), [](const std::map<std::string, bool>& rule) {
    auto required = rule.find("required");
    return required != rule.end() && required->second;
  });
}

// "required: true, min: false; other: true": a rule's keys, then the next rule.
std::string rulesText(const std::vector<std::map<std::string, bool>>& rules) {
  std::string text;
  for (const auto& rule : rules) {
    if (!text.empty()) text += "; ";
    std::string keys;
    for (const auto& [key, on] : rule) {
      if (!keys.empty()) keys += ", ";
      keys += key + ": " + (on ? "true" : "false");
    }
    text += keys;
  }
  return text;
}

// An empty map becomes empty text rather than "{}", so an added button or template has an empty
// `from`. Keys come out sorted, so reordering them is no change.
std::string jsonText(const std::map<std::string, nlohmann::json>& values) {
  return values.empty() ? std::string() : nlohmann::json(values).dump();
}

std::string certificateText(const Certificate& certificate) {
  return certificate.Certificate + " (scope " + certificate.Scope + ", type " + certificate.Type + ")";
}

void addIfChanged(Changes& changes, const std::string& what, const std::string& item, const std::string& from,
                  const std::string& to, bool breaking = false) {
  if (from != to) changes.push_back({what, item, from, to, breaking});
}

void diffFields(Changes& changes, const StepDesc& published, const StepDesc& local) {
  addIfChanged(changes, "name", "", published.Name, local.Name);
  addIfChanged(changes, "description", "", published.Description, local.Description);
  addIfChanged(changes, "image", "", published.Image, local.Image);
}

bool sameCertificate(const Certificate& a, const Certificate& b) {
  return a.Scope == b.Scope && a.Type == b.Type && a.Certificate == b.Certificate;
}

// Tests presence, not number: a certificate listed twice on one side and once on the other is no
// difference.
bool holds(const std::vector<Certificate>& certificates, const Certificate& wanted) {
  return std::any_of(certificates.begin(), certificates.end(),
                     [&](const Certificate& certificate) { return sameCertificate(certificate, wanted); });
}

// A certificate has no key to pair it by, so an edit shows up as two changes: scope "a" turned
// into "b" gives a removal that is not breaking and an addition that is.
void diffCertificates(Changes& changes, const StepDesc& published, const StepDesc& local) {
  for (const Certificate& certificate : published.Certificates) {
    if (!holds(local.Certificates, certificate)) {
      changes.push_back({"certificate removed", "", certificateText(certificate), "", false});
    }
  }
  for (const Certificate& certificate : local.Certificates) {
    if (!holds(published.Certificates, certificate)) {
      changes.push_back({"certificate added", "", "", certificateText(certificate), true});
    }
  }
}

// The fields of one item that is in both descriptors, under its local name.
void diffItem(Changes& changes, const Item& published, const Item& local) {
  const std::string& name = local.Name;
  addIfChanged(changes, "type", name, published.Type, local.Type, true);
  addIfChanged(changes, "label", name, published.Label, local.Label);
  addIfChanged(changes, "value", name, published.Value, local.Value);
  // Breaking only when the item goes from not required to required; on an item that was required
  // already, switching "trim" on is an ordinary change.
  addIfChanged(changes, "rules", name, rulesText(published.Rules), rulesText(local.Rules),
               !isRequired(published) && isRequired(local));
  addIfChanged(changes, "add_button", name, jsonText(published.Add_Button), jsonText(local.Add_Button));
  addIfChanged(changes, "template", name, jsonText(published.Template), jsonText(local.Template));
}

const Item* findByName(const std::vector<Item>& items, const std::string& name) {
  auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.Name == name; });
  return found == items.end() ? nullptr : &*found;
}

// The local items that no published item has the name of, in their order.
std::vector<const Item*> newItems(const StepDesc& published, const StepDesc& local) {
  // The pointers lead into `local.Items`, so they hold only while that vector stays unchanged.
  std::vector<const Item*> items;
  for (const Item& item : local.Items) {
    if (findByName(published.Items, item.Name) == nullptr) items.push_back(&item);
  }
  return items;
}

// The first of `candidates` with the label of `gone`, taken out of them.
std::optional<const Item*> takeRenamed(std::vector<const Item*>& candidates, const Item& gone) {
  // Without this, a removed item with no label would pair with any new item that has none and pass
  // for a rename.
  if (gone.Label.empty()) return std::nullopt;
  auto found = std::find_if(candidates.begin(), candidates.end(),
                            [&](const Item* item) { return item->Label == gone.Label; });
  if (found == candidates.end()) return std::nullopt;
  const Item* renamed = *found;
  // Taken out so that two removed items with one label cannot both claim the same new item; what
  // is left over is reported as added.
  candidates.erase(found);
  return renamed;
}

void diffItems(Changes& changes, const StepDesc& published, const StepDesc& local) {
  std::vector<const Item*> added = newItems(published, local);
  for (const Item& item : published.Items) {
    // The name is tried before the label, so an item that keeps its name and gets another label is
    // a label change, not a rename.
    if (const Item* same = findByName(local.Items, item.Name)) {
      diffItem(changes, item, *same);
    } else if (auto renamed = takeRenamed(added, item)) {
      // For "user" turned into "account" under one label, this entry holds both names, and field
      // changes that follow are listed under "account".
      changes.push_back({"item renamed", (*renamed)->Name, item.Name, (*renamed)->Name, true});
      diffItem(changes, item, **renamed);
    } else {
      changes.push_back({"item removed", item.Name, "", "", true});
    }
  }
  for (const Item* item : added) {
    // A required new item with the value "x" is not breaking; with an empty value it is.
    changes.push_back({"item added", item->Name, "", "", isRequired(*item) && item->Value.empty()});
  }
}

}  // namespace

std::vector<DescriptorChange> DiffDescriptors(const StepDesc& published, const StepDesc& local) {
  Changes changes;
  diffFields(changes, published, local);
  diffCertificates(changes, published, local);
  diffItems(changes, published, local);
  return changes;
}

std::size_t BreakingCount(const std::vector<DescriptorChange>& changes) {
  return static_cast<std::size_t>(std::count_if(
      changes.begin(), changes.end(), [](const DescriptorChange& change) { return change.breaking; }));
}

}  // namespace kestrix::step
