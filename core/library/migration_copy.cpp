// The data-moving step of a library migration. Every durable milestone is followed by a
// crash point, so the crash tests can stop the process right after it and check that the
// next start finds what the journal says.
#include "core/library/migration_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/library/crash_points.hpp"
#include "core/library/links.hpp"
#include "core/library/migration_sources.hpp"
#include "core/library/store_relocation.hpp"

namespace tep_core::library {
namespace fs = std::filesystem;

namespace {

// The target a link of the older library pointed at, made absolute and normalised
// lexically: "." is dropped and ".." removes the name before it. Nothing is resolved on
// disk, so a target that does not exist keeps working as a path.
Result<fs::path> original_target(const fs::path& location, const fs::path& link) {
  fs::path target;
  if (link.is_absolute()) {
    target = link;
  } else {
    if (!location.has_parent_path() || location.parent_path() == location)
      return fail("Invalid link");
    target = location.parent_path() / link;
  }
  fs::path prefix = target.root_path();
  std::vector<fs::path> names;
  for (const auto& part : target.relative_path()) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      if (names.empty()) return fail("Invalid link target");
      names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  fs::path out = prefix;
  for (const auto& name : names) out /= name;
  return out;
}

Status make_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0777) != 0) return fail(os_error_text(errno));
  return {};
}

Status make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

// Replaces the link at `copy` with one to `target`. The copy carries the original's
// permission bits, so a folder that was read-only is opened for the change and closed again.
Status replace_link(const fs::path& copy, const fs::path& target) {
  const fs::path folder = copy.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(os_error_text(errno));
  const mode_t mode = st.st_mode & 07777;
  const bool closed = (mode & S_IWUSR) == 0 || (mode & S_IXUSR) == 0;
  if (closed && ::chmod(folder.c_str(), mode | S_IWUSR | S_IXUSR) != 0)
    return fail(os_error_text(errno));
  int error = 0;
  if (::unlink(copy.c_str()) != 0 || ::symlink(target.c_str(), copy.c_str()) != 0) error = errno;
  if (closed && ::chmod(folder.c_str(), mode) != 0 && error == 0) error = errno;
  if (error != 0) return fail(os_error_text(error));
  return {};
}

Status save_phase(Journal& journal, const fs::path& data_root, MigrationPhase phase) {
  journal.status.migration = phase;
  return save(data_root, journal);
}

}  // namespace

Status copy_and_rebind(Journal& journal, const fs::path& library, const env::Env& env) {
  const fs::path data_root = env.data_dir();
  const auto& mappings = journal.status.mappings;
  const fs::path staged = journal.recovery / "staged-library";

  if (journal.sources.size() == 1 && journal.sources.front().relative.empty()) {
    TRY_STATUS(copy_verified(journal.sources.front().from, staged));
  } else {
    TRY_STATUS(make_folder(staged));
    for (const auto& source : journal.sources) {
      const fs::path destination = staged / source.relative;
      TRY_STATUS(make_folders(destination.parent_path()));
      TRY_STATUS(copy_verified(source.from, destination));
    }
  }
  for (const char* name : {"projects", "sessions"}) TRY_STATUS(make_folders(staged / name));
  crash_point(env, "copy.staged");

  // copy_verified recreated every link with its stored target; a relative one would now
  // resolve inside the staged tree, and one into another source would miss the library.
  for (const auto& source : journal.sources) {
    for (const auto& entry : source.entries) {
      if (!entry.link) continue;
      const fs::path location = source.from / entry.path;
      const fs::path target = TRY(original_target(location, *entry.link));
      const fs::path mapped = map_path(target, mappings).value_or(target);
      const fs::path copy =
          source.relative.empty() ? staged / entry.path : staged / source.relative / entry.path;
      TRY_STATUS(replace_link(copy, mapped));
    }
  }
  crash_point(env, "copy.links");

  tep_core::tighten_private(staged);
  if (::rename(staged.c_str(), library.c_str()) != 0) return fail(os_error_text(errno));
  crash_point(env, "copy.renamed");
  TRY_STATUS(save_phase(journal, data_root, MigrationPhase::Copied));
  crash_point(env, "copy.copied-saved");

  TRY_STATUS(relocate_store(env, mappings));
  TRY_STATUS(save_phase(journal, data_root, MigrationPhase::Rebound));
  crash_point(env, "copy.rebound-saved");

  TRY_STATUS(env.links<Links>()->rebuild_library_index(library));
  TRY_STATUS(
      write_atomic(pointer(data_root, "base-workspace.txt"), to_valid_utf8(library.native())));
  crash_point(env, "copy.base");
  if (journal.active) {
    if (auto mapped = map_path(fs::path(trim(*journal.active)), mappings)) {
      TRY_STATUS(write_atomic(pointer(data_root, "active-workspace.txt"),
                              to_valid_utf8(mapped->native())));
      crash_point(env, "copy.active");
    }
  }

  for (const auto& source : journal.sources) {
    const std::string changed = source.from.string() + " changed during migration";
    const Identity now = TRY(identity(source.from));
    if (source.identity != std::optional<Identity>(now)) return fail(changed);
    const auto entries = TRY(inventory(source.from));
    if (entries != source.entries) return fail(changed);
  }
  TRY_STATUS(save_phase(journal, data_root, MigrationPhase::Verified));
  crash_point(env, "copy.verified-saved");
  return {};
}

}  // namespace tep_core::library
