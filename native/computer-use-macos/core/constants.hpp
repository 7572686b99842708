#pragma once
// The helper's process-wide constants: what it calls itself in the handshake, the password
// managers it never works with, the roles whose value it may set, and the longest request
// line it reads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tep_computer_use {

inline constexpr std::string_view kProviderName = "tep-computer-use-macos";
inline constexpr std::string_view kProviderVersion = "1.0.0";
inline constexpr int kProviderProtocolVersion = 1;
inline constexpr std::size_t kMaxRequestLineBytes = 25'165'824;

// Password managers, matched exactly and case-sensitively.
inline constexpr std::array<std::string_view, 8> kBlockedBundleIds = {
    "com.1password.1password",         "com.1password.safari",   "com.bitwarden.desktop",
    "com.dashlane.dashlanephonefinal", "com.lastpass.LastPass",  "com.nordsec.nordpass",
    "me.proton.pass.electron",         "me.proton.pass.catalyst"};

// The same products and the password managers Debian ships, as they announce themselves on
// Linux: Flatpak and desktop application ids and the window class names, matched exactly
// like the list above. Bitwarden's Flatpak id is its macOS id and sits there already.
inline constexpr std::array<std::string_view, 16> kBlockedLinuxIds = {
    "com.onepassword.OnePassword",
    "1password",
    "1Password",
    "Bitwarden",
    "me.proton.Pass",
    "Proton Pass",
    "com.nordpass.NordPass",
    "NordPass",
    "org.keepassxc.KeePassXC",
    "keepassxc",
    "KeePassXC",
    "KeePass2",
    "keepass2",
    "org.gnome.seahorse.Application",
    "seahorse",
    "Seahorse"};

inline constexpr std::array<std::string_view, 7> kValueSettableRoles = {
    "AXCheckBox", "AXComboBox", "AXRadioButton", "AXSearchField",
    "AXSlider",   "AXTextArea", "AXTextField"};

// Both lists: an application whose identity is on either is refused.
bool is_blocked_bundle_id(std::string_view bundle_id);
// The first list alone: a query's own text is refused before any application is looked up.
// The Linux identities include window class names that double as display names, and those
// are refused through the application they resolve to, naming its identity.
bool is_blocked_query(std::string_view query);

// The helper's exit statuses besides 0 and 1: a command-line usage error, and a start that
// was not the desktop's or the command-line client's.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotLaunchedByClient = 13;

}  // namespace tep_computer_use
