#pragma once
// Automatic snapshots of a workspace in the workspace's own git repository, on private
// refs ("refs/tepwork/snapshots/{branch}") staged through a private index
// (`.git/tepwork-index`, a split index whose shared part never expires) or, when the
// workspace watcher saw every change, built from the parent snapshot's trees, so the
// user's branch, index, HEAD and files are never touched. Without a private index (the
// first snapshot) the tree, a pack of its blobs and the private index are written in this
// process from git's list of what `add -A` would stage.
// `git` is run as a program, every child with "-c core.fsmonitor=false -c
// core.hooksPath=/dev/null -c commit.gpgSign=false", LC_ALL=C and a fixed author.
//
// Two size guards keep data out: files of 20 MiB or more never enter a snapshot (they are
// excluded before staging, so git never reads or stores them, and taken out of the
// private index again should an older snapshot have staged them), and every file listed
// directly in a folder whose listed files total 50 MiB or more is taken out after
// staging.
//
// One process-wide mutex (`git_lock`) serialises every snapshot commit; pause_snapshots
// lends it out. It is not re-entrant: a thread holding it must not call `commit`.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core::git_snapshot {

inline constexpr std::uint64_t kFileLimit = 20'971'520;
inline constexpr std::uint64_t kBulkLimit = 52'428'800;
inline constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
inline constexpr std::string_view kRefPrefix = "refs/tepwork/snapshots";
inline constexpr std::string_view kAuthorName = "Quamor";
inline constexpr std::string_view kAuthorEmail = "snapshots@quamor.invalid";

std::mutex& git_lock();

// Writes one snapshot of the workspace (an absolute folder). True when a commit was made
// and the ref moved to it; false when nothing was committed (the home folder or one of
// its ancestors, the opt-out marker `.tepwork/.no-snapshots`, an unchanged tree, an empty
// tree without parent); otherwise git's sentence, or "git is not available".
[[nodiscard]] Result<bool> commit(const std::filesystem::path& workspace, std::string_view message);

// True when the folder is the user's home folder or one of its ancestors.
bool covers_home(const std::filesystem::path& folder);

// Prepares an imported project folder: a repository gets ".tepwork/" in its local exclude
// list; any other folder gets the opt-out marker. Reports nothing.
void mark_imported(const std::filesystem::path& folder);

// The last component of the snapshot ref for a branch name ("_detached" for none).
std::string ref_component(const std::optional<std::string>& branch);

// The managed `.gitignore` written into a repository the snapshots created.
const std::string& managed_gitignore();

}  // namespace tep_core::git_snapshot
