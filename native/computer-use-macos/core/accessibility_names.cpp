#include "native/computer-use-macos/core/accessibility_names.hpp"

#include <array>
#include <utility>

#include "core/base/text.hpp"

namespace tep_computer_use::accessibility_names {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 42> kRoles = {{
    {"application", "AXApplication"},
    {"push button", "AXButton"},
    {"toggle button", "AXButton"},
    {"button", "AXButton"},
    {"check box", "AXCheckBox"},
    {"radio button", "AXRadioButton"},
    {"combo box", "AXComboBox"},
    {"slider", "AXSlider"},
    {"list", "AXList"},
    {"list box", "AXList"},
    {"table", "AXTable"},
    {"tree table", "AXOutline"},
    {"list item", "AXRow"},
    {"table row", "AXRow"},
    {"table cell", "AXCell"},
    {"page tab", "AXTab"},
    {"page tab list", "AXTabGroup"},
    {"scroll pane", "AXScrollArea"},
    {"frame", "AXWindow"},
    {"dialog", "AXWindow"},
    {"file chooser", "AXWindow"},
    {"window", "AXWindow"},
    {"alert", "AXWindow"},
    {"menu bar", "AXMenuBar"},
    {"menu", "AXMenu"},
    {"menu item", "AXMenuItem"},
    {"check menu item", "AXMenuItem"},
    {"radio menu item", "AXMenuItem"},
    {"link", "AXLink"},
    {"heading", "AXHeading"},
    {"label", "AXStaticText"},
    {"static", "AXStaticText"},
    {"image", "AXImage"},
    {"icon", "AXImage"},
    {"document web", "AXWebArea"},
    {"panel", "AXGroup"},
    {"filler", "AXGroup"},
    {"section", "AXGroup"},
    {"text", "AXTextField"},
    {"entry", "AXTextField"},
    {"password text", "AXTextField"},
    {"spin button", "AXTextField"},
}};

}  // namespace

bool is_text_role(std::string_view atspi_role) {
  return atspi_role == "text" || atspi_role == "entry" || atspi_role == "spin button";
}

bool is_checkable_role(std::string_view atspi_role) {
  return atspi_role == "check box" || atspi_role == "radio button" ||
         atspi_role == "toggle button" || atspi_role == "check menu item" ||
         atspi_role == "radio menu item";
}

std::string_view role_for(std::string_view atspi_role, bool multi_line) {
  if (is_text_role(atspi_role) && multi_line) return "AXTextArea";
  for (const auto& [name, role] : kRoles)
    if (name == atspi_role) return role;
  return "AXUnknown";
}

std::optional<std::string_view> subrole_for(std::string_view atspi_role) {
  if (atspi_role == "password text") return "AXSecureTextField";
  return std::nullopt;
}

std::string action_for(std::string_view atspi_action) {
  const std::string name = tep_core::to_lower_ascii(atspi_action);
  if (name == "click" || name == "press" || name == "activate" || name == "jump") return "AXPress";
  if (name == "menu" || name == "popup" || name == "showmenu" || name == "show menu" ||
      name == "show-menu" || name == "context menu")
    return "AXShowMenu";
  return std::string(atspi_action);
}

}  // namespace tep_computer_use::accessibility_names
