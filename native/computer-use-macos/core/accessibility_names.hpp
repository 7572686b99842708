#pragma once
// The one table between the Linux accessibility tree (AT-SPI roles and action names) and the
// names the helper's renderer and actions use. Pure: the backend hands in AT-SPI's own role
// and action names as text, so the table is tested without a desktop.
#include <optional>
#include <string>
#include <string_view>

namespace tep_computer_use::accessibility_names {

// The helper's role for an AT-SPI role name ("push button", "page tab list", …); a text role
// is a text area when the element is multi-line. Anything not in the table is "AXUnknown".
std::string_view role_for(std::string_view atspi_role, bool multi_line);
// "AXSecureTextField" for password text, else nothing.
std::optional<std::string_view> subrole_for(std::string_view atspi_role);
// Whether the role's value is its text (single- and multi-line text, password text aside).
bool is_text_role(std::string_view atspi_role);
// Whether the role's value is the checked state as 0 or 1.
bool is_checkable_role(std::string_view atspi_role);
// The helper's action for an AT-SPI action name: "AXPress" for the press-like ones,
// "AXShowMenu" for a menu action, else the name as it stands.
std::string action_for(std::string_view atspi_action);

}  // namespace tep_computer_use::accessibility_names
