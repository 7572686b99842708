#pragma once
// The workspace harness: the hidden `.quamor` folder that workspaces and projects carry
// (the workspace rules `.quamor/AGENTS.md`, the knowledge index, knowledge files and
// dated notes). Seeded from the `harness` resource folder without overwriting anything,
// its rules upgraded only while the person never changed them, and an older, visible
// harness layout moved out of the person's sight.
//
// None of these report a failure to the caller: seeding and rule updates print one line
// to standard error; the hiding of the older layout leaves in place what it cannot move.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/env/env.hpp"

namespace tep_core::harness {

// The earlier default text of `.quamor/AGENTS.md`. A rules file equal to it byte for
// byte was never changed by the person and may be upgraded.
std::string_view earlier_default_rules();

// The text the older layout wrote at `relative_path` (one of its five files), or nothing.
std::optional<std::string_view> legacy_text(std::string_view relative_path);

// Copies the harness resource into `folder` with examples::copy_missing.
void seed_harness(const env::Env& env, const std::filesystem::path& folder);

// Replaces `folder`/.quamor/AGENTS.md by the text of `new_rules_file` (write_atomic)
// only when it is byte for byte the earlier default text.
void update_rules(const std::filesystem::path& folder, const std::filesystem::path& new_rules_file);

// update_rules with the harness resource's own rules file, when the resource exists.
void update_biome_rules(const env::Env& env, const std::filesystem::path& folder);

// Moves `source` to `destination` without ever overwriting: a missing destination is
// renamed into place, two folders are merged entry by entry (the emptied source folder
// removed), anything else stays where it is. Every failure is ignored.
void move_missing(const std::filesystem::path& source, const std::filesystem::path& destination);

// When `folder`/AGENTS.md begins with "# Viridi Dezir" (the older visible layout): deletes
// its files the person never changed, moves changed ones and the `notes` and `knowledge`
// folders into `.quamor`, and answers true. Otherwise changes nothing and answers false.
bool hide_legacy_harness(const std::filesystem::path& folder);

// At engine start: under a library write admission, for the base workspace and each
// folder of its `projects` and `sessions`: hides an older layout (then seeds the current
// harness), and upgrades unchanged rules of folders not linked to a web workspace.
void hide_legacy_harnesses(const env::Env& env);

}  // namespace tep_core::harness
