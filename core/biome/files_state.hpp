#pragma once
// What the biome file sync stands on: the saved state `files.json` of one biome, the
// cloud's file list (`Manifest`) and its validation, the rule of which relative paths take
// part in the sync (`allowed`), the way a relative path becomes a file below the project
// folder without leaving it (`under`), the local scan with content digests, and the size
// count the consent question shows.
//
// The project folder is walked one component at a time beneath a descriptor of its root,
// never following a symbolic link, so a folder swapped for a link after a check is never
// entered. Nothing here talks to the cloud; no locks are taken (the sync pass holds the
// sync lock).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"

namespace tep_core::biome_files {

using DigestMap = std::map<std::string, std::string>;

struct State {
  DigestMap synced;
  DigestMap exported;

  bool operator==(const State&) const = default;
};

struct Entry {
  std::string path;
  std::string sha256;
};

struct Manifest {
  bool writable = false;
  std::vector<Entry> files;
};

struct Checked {
  bool writable = false;
  DigestMap files;
};

std::string state_text(const State& state);
[[nodiscard]] Result<State> parse_state(std::string_view text);
// The state file with the changes its journal holds applied in order; a missing file is an
// empty state, a missing journal no changes.
[[nodiscard]] Result<State> read_state(const std::filesystem::path& file);
// Replaces the whole state. A journal that exists is folded into the file first, so that a
// crash between the two writes never applies old changes to the new state.
[[nodiscard]] Status save(const State& state, const std::filesystem::path& file);

// A sync pass records every step in a journal beside the state file ("files.json.journal"):
// one JSON line per step naming the paths it changed, each with its new digest or null,
// synchronised to storage before the pass goes on. Rewriting the whole state after every
// path would write bytes growing with the square of the file count; the journal keeps the
// same promise (what a step did is on disk before the next step starts) with one short
// append per step. Records set values rather than change them, so replaying a journal over
// a state that already holds it changes nothing, and a last line cut short by a crash is
// a step that was never recorded.
std::filesystem::path journal_of(const std::filesystem::path& file);

class StateJournal {
 public:
  explicit StateJournal(std::filesystem::path file) : file_(std::move(file)) {}

  // Appends the present values in `state` of the given paths (null where absent).
  [[nodiscard]] Status append(const State& state, const std::vector<std::string>& synced,
                              const std::vector<std::string>& exported);

 private:
  [[nodiscard]] Status open();

  std::filesystem::path file_;
  UniqueFd fd_;
};

// Writes the state file whole from itself and its journal, then removes the journal;
// nothing when there is no journal. `written` runs between the two (the crash tests' hook).
[[nodiscard]] Status fold_journal(const std::filesystem::path& file,
                                  const std::function<void()>& written = {});

[[nodiscard]] Result<Manifest> parse_manifest(std::string_view text);
[[nodiscard]] Result<Entry> parse_entry(std::string_view text);
// Every entry allowed, with a 64-hex digest, each path once; else "Invalid biome file
// manifest".
[[nodiscard]] Result<Checked> checked(Manifest manifest);

// Whether a relative path may take part in the sync.
bool allowed(std::string_view path);

// The file path of a relative path below the root: existing components must be real
// folders (or the final regular file) reached without links; the part that does not
// exist yet is taken as it stands. "Cannot share {path}" for a link or a special file on
// the way, "Biome folder changed" when the root no longer is where it was.
[[nodiscard]] Result<std::filesystem::path> under(const std::filesystem::path& root,
                                                  std::string_view path);

// The root opened as a folder without following a link, refused with "Biome folder
// changed" when it is no longer its own canonical path.
[[nodiscard]] Result<UniqueFd> open_root(const std::filesystem::path& root);
// The folder of a relative path's parent opened beneath the root, one component at a
// time without following links; with `create`, missing folders are made (0777 before the
// umask). Answers the descriptor and the final component.
struct Parent {
  UniqueFd folder;
  std::string name;
};
[[nodiscard]] Result<Parent> open_parent(const std::filesystem::path& root, std::string_view path,
                                         bool create);

// SHA-256 of a file's content as 64 lower-case hex digits.
[[nodiscard]] Result<std::string> digest(const std::filesystem::path& file);
[[nodiscard]] Result<std::string> digest_fd(int fd);

// Adds every allowed regular file below `folder` (the root, or a folder below it) to the
// map, keyed by its path relative to the root.
[[nodiscard]] Status scan(const std::filesystem::path& root, const std::filesystem::path& folder,
                          DigestMap& map);

// The bytes of the files `scan` would list; errors count 0.
std::uint64_t local_size(const std::filesystem::path& folder);

// Records the folder's present files (those `keep` accepts) as exported, replacing any
// earlier state of the biome.
[[nodiscard]] Status remember_export(const std::filesystem::path& project,
                                     const std::filesystem::path& biome,
                                     const std::function<bool(const std::string&)>& keep);

// Download temporaries: ".quamor-sync-" and 24 lower-case hex digits.
bool is_download_name(std::string_view name);
std::string download_name();
// Removes download temporaries a killed pass left anywhere below the root (regular files
// only; links and folders of that name stay).
void clear_download_files(const std::filesystem::path& root);

}  // namespace tep_core::biome_files
