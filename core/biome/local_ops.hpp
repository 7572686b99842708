#pragma once
// The only ways the biome file sync changes a project folder: install the cloud's version
// of a file (`receive`), move a local file into the biome trash (`displace`), keep a local
// version under a conflict-copy name (`keep_copy`), and move a file to a new path
// (`relocate`).
//
// None of them writes over an existing file: new content goes to a fresh
// ".quamor-sync-{24 hex}" name in the target's folder and is put in place with a hard link,
// and a file that must give way moves into `.tepwork/biome-trash/{16 hex}/`. Each compares
// digests before and after it acts, so a file the user edits during a sync is never lost:
// the step fails, the edited file stays reachable, and the next pass sees it. Every folder
// is opened beneath the root one component at a time without following links.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"
#include "core/biome/files_state.hpp"

namespace tep_core::biome_files {

// The four cloud operations the sync changes single files with.
class Originals {
 public:
  virtual ~Originals() = default;
  virtual Status trash(const std::string& path, const std::string& digest) = 0;
  virtual Status rename(const std::string& from, const std::string& to,
                        const std::string& digest) = 0;
  // Sends the open file's content; answers the digest the cloud recorded.
  virtual Result<std::string> upload(const std::string& path, UniqueFd file,
                                     const std::optional<std::string>& base) = 0;
  // Writes the cloud's content into the open file.
  virtual Status download(const std::string& path, int file) = 0;
};

// What the local steps need besides the cloud: the cloud operation's check, and a hook
// the crash tests use to end the process between two steps (empty in the product).
struct Steps {
  Originals& cloud;
  std::function<Status()> check = [] { return Status{}; };
  std::function<void(std::string_view)> fault;

  void at(std::string_view point) const {
    if (fault) fault(point);
  }
};

// The hard link that never replaces; where the file system refuses links (vfat, exFAT)
// a rename that refuses an existing target instead. Answers 0 or an errno value.
int link_no_replace(int from_folder, const std::string& from, int to_folder, const std::string& to);

[[nodiscard]] Status receive(const std::filesystem::path& root, const std::string& path,
                             const std::optional<std::string>& remote,
                             const std::optional<std::string>& local, const Steps& steps);
[[nodiscard]] Status displace(const std::filesystem::path& root, const std::string& path,
                              const std::string& expected, const Steps& steps);
// The conflict-copy name of `path` for attempt `n` (0, 1, 2, …), before the `allowed` test.
std::string conflict_name(std::string_view path, std::string_view digest, unsigned n);
[[nodiscard]] Result<std::string> keep_copy(const std::filesystem::path& root,
                                            const std::string& path, const std::string& local,
                                            const DigestMap& remote, const Steps& steps);

// The rename a case-only move makes, component by component; a seam so the walk can be
// tested on a file system that is not case-insensitive.
using RenameAt =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int plain_rename(const std::filesystem::path& from, const std::filesystem::path& to);
[[nodiscard]] Status case_only_rename(const std::filesystem::path& root, std::string_view from,
                                      std::string_view to, const RenameAt& rename);

[[nodiscard]] Status relocate(const std::filesystem::path& root, const std::string& from,
                              const std::string& to, const Steps& steps,
                              const RenameAt& rename = plain_rename);

}  // namespace tep_core::biome_files
