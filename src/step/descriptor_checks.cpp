#include <algorithm>
#include <array>
#include <string_view>

#include "step/descriptor.h"
#include "util/text.h"

namespace kestrix::step {

// The size must equal the number of entries: std::array would fill a shortfall with empty views,
// and an item with an empty type would then be found here and pass.
const std::array<std::string_view, 22> VALID_ITEM_TYPE = {
    "input",
    "password",
    "shell",
    "textarea",
    "build_setting",
    "link",
    "add_redlines",
    "upstream_component_output",
    "pipeline_global_params",
    "dropdown",
    "select",
    "machine_group_select",
    "text_label",
    "checkbox",
    "addable_group",
    "authorization_reminder",
    "number",
    "input_list",
    "multi_upstream_component_output",
    "add_members",
    "redline_dropdown",
    "custom_redline_dropdown",
};

// The lookup is case-sensitive, so "version" is refused as an item name while "Version" is not.
const std::array<std::string_view, 14> SYSTEM_PARAM = {
    "PIPELINE_ID", "PIPELINE_NAME", "EMPLOYEE_ID",  "BUILD_NUMBER",   "WORK_SPACE",
    "PROJECT_DIR", "PLUGIN_DIR",    "BUILD_JOB_ID", "stepIdentifier", "versionName",
    "version",     "type",          "name",         "sign",
};

namespace {

bool InTable(const auto& table, const std::string& text) {
  return std::find(table.begin(), table.end(), text) != table.end();
}

// The item name pattern ^[a-zA-Z_-]+$, tested by hand: a backtracking regex
// engine recurses per character and would overflow the stack on a long name.
bool MatchesNamePattern(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

// An image reaches docker's argument list as one word: one that begins with
// "-" would be read as an option, white space or control characters (C0, DEL
// and C1) as something other than an image reference.
bool IsSafeImage(const std::string& image) {
  if (image.starts_with('-')) return false;
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and fall under the 0x20 test,
    // refusing all non-ASCII text; the cast prevents that.
    const auto c = static_cast<unsigned char>(image[i]);
    if (c <= 0x20 || c == 0x7F) return false;
    // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F. U+00A0
    // is 0xC2 0xA0, so it passes this test.
    if (c == 0xC2 && i + 1 < image.size() && static_cast<unsigned char>(image[i + 1]) < 0xA0) return false;
  }
  return true;
}

// A text quoted for a message, cut short when long.
std::string Shown(const std::string& text) {
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) return util::Quote(text);
  // The cut steps back over UTF-8 continuation bytes so that no character is split. With a
  // three-byte character at bytes 59 to 61, byte 60 is a continuation, so the cut moves to 59 and
  // the whole character is left out.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return util::Quote(text.substr(0, cut)) + "...";
}

// The fault keeps `key` as a view, so the caller must pass text that outlives it, such as a
// literal.
CheckFault Blank(std::string message, std::string_view key) {
  return CheckFault{std::move(message), std::nullopt, key, "\"" + std::string(key) + "\" is blank", {}};
}

std::optional<CheckFault> StepDescFault(const StepDesc& desc) {
  if (desc.Name.empty()) return Blank("Step name is blank!", "name");
  if (desc.Sign.empty()) return Blank("Step sign is blank!", "sign");
  if (desc.Image.empty()) return Blank("Step image is blank!", "image");
  if (!IsSafeImage(desc.Image)) {
    std::string words =
        "image " + Shown(desc.Image) +
        (desc.Image.starts_with('-') ? " starts with \"-\", so docker would take it for an option"
                                     : " holds white space or a control character");
    return CheckFault{"Invalid image " + desc.Image, std::nullopt, "image", std::move(words), {}};
  }
  return std::nullopt;
}

std::optional<CheckFault> ItemNameFault(const Item& item) {
  // Most names pass: the message is made only for one that does not.
  if (MatchesNamePattern(item.Name) && !InTable(SYSTEM_PARAM, item.Name)) return std::nullopt;
  const std::string message = "Invalid item name " + item.Name;
  if (item.Name.empty()) return Blank(message, "name");
  if (!MatchesNamePattern(item.Name)) {
    return CheckFault{message,
                      std::nullopt,
                      "name",
                      "item name " + Shown(item.Name) + " may hold only ASCII letters, \"_\" and \"-\"",
                      {}};
  }
  return CheckFault{"Item name " + item.Name + " already been taken",
                    std::nullopt,
                    "name",
                    "item name " + Shown(item.Name) + " is reserved by the pipeline",
                    {}};
}

std::optional<CheckFault> AddableGroupFault(const Item& item) {
  auto needs = [](std::string message, std::string_view key) {
    return CheckFault{std::move(message),
                      std::nullopt,
                      key,
                      "an addable_group needs at least one entry in \"" + std::string(key) + "\"",
                      {}};
  };
  if (item.Add_Button.empty()) return needs("Invalid add_button in addable_group", "add_button");
  if (item.Template.empty()) return needs("Invalid template in addable_group", "template");
  return std::nullopt;
}

std::optional<CheckFault> ItemTypeFault(const Item& item) {
  if (InTable(VALID_ITEM_TYPE, item.Type)) {
    return item.Type == "addable_group" ? AddableGroupFault(item) : std::nullopt;
  }
  const std::string message = "Invalid item type " + item.Type;
  if (item.Type.empty()) return Blank(message, "type");
  return CheckFault{message, std::nullopt, "type",
                    "item type " + Shown(item.Type) + " is not one of the " +
                        std::to_string(VALID_ITEM_TYPE.size()) + " item types",
                    util::NearestWord(item.Type, VALID_ITEM_TYPE)};
}

// The order label, name, type decides which fault is reported when an item has several.
std::optional<CheckFault> ItemFault(const Item& item) {
  if (item.Label.empty()) return Blank("Item label is blank!", "label");
  if (auto fault = ItemNameFault(item)) return fault;
  return ItemTypeFault(item);
}

util::Result<> AsResult(const std::optional<CheckFault>& fault) {
  if (fault) return util::Failed(fault->message);
  return {};
}

}  // namespace

std::optional<CheckFault> FirstFault(const StepDesc& desc) {
  if (auto fault = StepDescFault(desc)) return fault;
  for (std::size_t i = 0; i < desc.Items.size(); ++i) {
    if (auto fault = ItemFault(desc.Items[i])) {
      // The item checks see one item and leave the position unset, so it is filled in here,
      // counting from 0: a fault in the second item gives 1. A fault in the descriptor's own
      // fields returns earlier and keeps it empty.
      fault->item = i;
      return fault;
    }
  }
  return std::nullopt;
}

util::Result<> checkStepDesc(const StepDesc& desc) { return AsResult(StepDescFault(desc)); }

util::Result<> checkItemName(const Item& item) { return AsResult(ItemNameFault(item)); }

util::Result<> checkAddableGroup(const Item& item) { return AsResult(AddableGroupFault(item)); }

util::Result<> checkItemType(const Item& item) { return AsResult(ItemTypeFault(item)); }

util::Result<> valid(const StepDesc& desc) { return AsResult(FirstFault(desc)); }

}  // namespace kestrix::step
