#pragma once
// Approval modes and the permission section that expresses them. No mode is stored
// anywhere else: the mode in force is read back from the section each time.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/engine_config/document.hpp"

namespace tep_core::engine_config {

// The 44 risky shell commands, in the order their rules are written.
extern const std::array<std::string_view, 44> kRiskyCommands;
// The 20 of them the "full" section also asks about, in the same relative order.
extern const std::array<std::string_view, 20> kFullRiskyCommands;

// "full", "approve" or "ask" as the section reads, or nothing when the text is
// unreadable (after the unreadable line) or has no "permission" member.
std::optional<std::string> permission_mode_of(std::string_view text);

// "{c} *", "* {c} *", "*/{c} *".
std::array<std::string, 3> bash_ask_globs(std::string_view command);

// Adds a temporary root (slashes normalised, trailing ones removed) and its /private twin.
void push_temp_root(std::vector<std::string>& roots, std::string_view path);

// "*": "ask" and the allow rules of the temporary folder (TMPDIR, else /tmp) and /tmp.
Json temp_dir_rules();
Json full_permission();
Json approve_permission();

// Sets "permission" to the whole section of `mode`; always re-serialises. Errors:
// "unknown approval mode "{mode}"" and "invalid existing config: {error}".
[[nodiscard]] Result<std::string> set_permission_mode(std::string_view text, std::string_view mode);

// A document without a readable mode receives the "approve" section.
EditResult seed_default_permission(std::string_view text);

// True when every member of `wanted` is in `current` with an equal value, recursively.
bool has_rules(const Json& current, const Json& wanted);

// A "full" section missing one of its rules (or holding another value) is replaced whole.
EditResult ensure_full_rules(std::string_view text);

}  // namespace tep_core::engine_config
