#include <algorithm>
#include <array>
#include <string_view>

#include "step/descriptor.h"

namespace kestrix::step {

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
    const auto c = static_cast<unsigned char>(image[i]);
    if (c <= 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < image.size() && static_cast<unsigned char>(image[i + 1]) < 0xA0) return false;
  }
  return true;
}

}  // namespace

util::Result<> checkStepDesc(const StepDesc& desc) {
  if (desc.Name.empty()) return util::Failed("Step name is blank!");
  if (desc.Sign.empty()) return util::Failed("Step sign is blank!");
  if (desc.Image.empty()) return util::Failed("Step image is blank!");
  if (!IsSafeImage(desc.Image)) return util::Failed("Invalid image " + desc.Image);
  return {};
}

util::Result<> checkItemName(const Item& item) {
  if (!MatchesNamePattern(item.Name)) return util::Failed("Invalid item name " + item.Name);
  if (InTable(SYSTEM_PARAM, item.Name)) return util::Failed("Item name " + item.Name + " already been taken");
  return {};
}

util::Result<> checkAddableGroup(const Item& item) {
  if (item.Add_Button.empty()) return util::Failed("Invalid add_button in addable_group");
  if (item.Template.empty()) return util::Failed("Invalid template in addable_group");
  return {};
}

util::Result<> checkItemType(const Item& item) {
  if (!InTable(VALID_ITEM_TYPE, item.Type)) return util::Failed("Invalid item type " + item.Type);
  if (item.Type == "addable_group") return checkAddableGroup(item);
  return {};
}

util::Result<> valid(const StepDesc& desc) {
  if (auto result = checkStepDesc(desc); !result) return result;
  for (const Item& item : desc.Items) {
    if (item.Label.empty()) return util::Failed("Item label is blank!");
    if (auto result = checkItemName(item); !result) return result;
    if (auto result = checkItemType(item); !result) return result;
  }
  return {};
}

}  // namespace kestrix::step
