#pragma once
// Migrations that bring a permission section written earlier up to date. Each adds only
// what is missing; a rule already there keeps the value the person gave it.
#include <string_view>

#include "core/engine_config/document.hpp"

namespace tep_core::engine_config {

// Any mode: "external_directory" with the temporary-folder rules when missing.
EditResult migrate_external_directory(std::string_view text);
// The rest act only in "approve" and "ask".
EditResult migrate_external_directory_ask(std::string_view text);
EditResult migrate_browser_permission(std::string_view text);
EditResult migrate_literature_permission(std::string_view text);
EditResult migrate_computer_permission(std::string_view text);
EditResult migrate_dangerous_bash(std::string_view text);

}  // namespace tep_core::engine_config
