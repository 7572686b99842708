/*
 * Brings an existing folder into the library in one of three ways. A folder already inside the
 * base is adopted where it stands; otherwise "in-place" makes a new project folder that only
 * records the source path, and "copy" fills a locked staging folder and publishes it with one
 * rename. import_in chooses the way and cleans up after a failure. import_project holds the
 * library's write admission around it and joins the cloud after that admission has ended.
 */
#include "core/projects/import.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/projects/creation.hpp"
#include "core/projects/links.hpp"
#include "core/projects/tree.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::project {
namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;

namespace {

// Gives nothing for a path that cannot be resolved, such as a base folder not made yet, so that
// the caller can skip its comparisons.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// Equal when each lies within the other, which rests on lies_within counting a folder as inside
// itself.
bool same_path(const fs::path& a, const fs::path& b) {
  return lies_within(b, a) && lies_within(a, b);
}

// File names on Linux are plain bytes, while the project name is kept as text, so invalid
// sequences are repaired here.
std::string last_component_text(const fs::path& path) {
  return to_valid_utf8(path.filename().native());
}

// Whether the open file holds the import marker and is UTF-8 as a whole. It is read in
// pieces with the marker's length less one byte kept between them, so a file of any size
// is looked at whole without being held: a large file that already has the block must
// not get a second one.
bool holds_marker(int fd) {
  constexpr std::size_t kPiece = 1 << 20;
  // The longest part of the marker that can end one piece without the whole marker being there:
  // for a marker of 10 bytes, 9.
  const std::size_t keep = kImportMarker.size() - 1;
  std::string piece(kPiece, '\0');
  std::string overlap;  // the last bytes before this piece, for a marker across the seam
  std::string partial;  // an unfinished UTF-8 sequence at the end of the last piece
  bool found = false;
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd, piece.data(), piece.size()); });
    if (n < 0) return false;
    if (n == 0) break;
    const std::string_view got(piece.data(), static_cast<std::size_t>(n));
    // Once the marker is found the search stops, but reading goes on because the rest must still
    // prove to be UTF-8.
    if (!found) {
      const std::string seam = overlap + std::string(got);
      found = seam.find(kImportMarker) != std::string::npos;
      // Taken from the seam, not from the piece alone, so that several short reads in a row still
      // add up to a full overlap.
      overlap = seam.substr(seam.size() > keep ? seam.size() - keep : 0);
    }
    std::string text = partial + std::string(got);
    // The cut goes before a lead byte whose sequence the piece does not finish.
    std::size_t cut = text.size();
    // Three bytes back is enough, since an unfinished sequence holds at most three of its four
    // bytes. For a piece ending in E2 80, 80 is skipped, E2 needs 3 bytes but has 2, and the cut
    // goes before E2.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto byte = static_cast<unsigned char>(text[text.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) cut = text.size() - back;
      break;
    }
    // Bytes before the cut can no longer be completed by the next piece, so a fault there is
    // final.
    if (!is_valid_utf8(std::string_view(text).substr(0, cut))) return false;
    partial = text.substr(cut);
  }
  // Bytes left over mean that the file ends inside a character and is not UTF-8, so its marker
  // does not count.
  return found && partial.empty();
}

// Appends to AGENTS.md without following a link: a copied tree may hold one that points
// outside the project, and the import must not write there.
void append_agents_block(const fs::path& folder, const fs::path& source) {
  const fs::path file = folder / "AGENTS.md";
  {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a named
    // pipe; fstat then lets only a regular file be read.
    UniqueFd existing(retry_eintr([&] {
      return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat info {};
    if (existing && ::fstat(existing.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        holds_marker(existing.get()))
      return;
  }
  // Creates the file when there is none and otherwise adds at its end, so the text copied from the
  // source stays. When the open fails, as on a link, the import goes on without the block.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return;
  const std::string block = agents_block(source);
  (void)!::write(fd.get(), block.data(), block.size());
}

// Publishes the staged project under the first free name and sets `claimed` only on success. With
// RENAME_NOREPLACE a taken name gives EEXIST, whereas a plain rename would replace an empty folder
// of that name.
Status claim(int staging, const std::string& staged_name, const fs::path& projects,
             const std::string& slug, fs::path& claimed) {
  UniqueFd target(tree::open_folder(projects));
  if (!target) return fail(os_error_text(errno));
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? slug : slug + "-" + std::to_string(n);
    if (::renameat2(staging, staged_name.c_str(), target.get(), name.c_str(), RENAME_NOREPLACE) ==
        0) {
      claimed = projects / name;
      return {};
    }
    // Only a taken name leads to the next number; other errors, and a taken slug-99, end the
    // search.
    const int e = errno;
    if (e != EEXIST || n == 99) return fail(os_error_text(e));
  }
}

}  // namespace

std::string provenance_note(const fs::path& source) {
  return "# Import provenance\n"
         "\n"
         "This project was imported by copying the folder below into the app workspace:\n"
         "\n" +
         source.string() +
         "\n"
         "\n"
         "The original folder is unchanged. Two things to know when working here:\n"
         "\n"
         "- **External references.** If any code or config references paths *outside* this "
         "folder (relative paths like `../data`, absolute paths, or symlinks that pointed "
         "elsewhere), the originals live under the source location above \u2014 they were not "
         "copied in, and this sandbox cannot read the user's `~/Documents`/`~/Desktop` "
         "directly.\n"
         "- **Copied environments.** Virtual environments and dependency dirs (`.venv`, "
         "`node_modules`, tool caches) were copied verbatim and may contain absolute paths baked "
         "in at the original location (venv script shebangs, `activate`, editable installs). If "
         "an interpreter, CLI tool, or import fails, recreate the environment from the lockfiles "
         "that were copied in (`uv venv` / `uv sync`, `npm ci`, etc.) rather than trusting the "
         "copied one.\n";
}

// The leading line break puts the marker on a line of its own even when the file does not end with
// one. The marker is what holds_marker looks for, so importing a copy that has the block adds no
// second one.
std::string agents_block(const fs::path& source) {
  return "\n" + std::string(kImportMarker) + "\n> Imported into this workspace by copying from `" +
         source.string() +
         "` \u2014 see `.tepwork/IMPORTED_FROM.md` for the original location and caveats.\n";
}

// Makes the target when it is missing, then copies between two open folders, so the copy itself
// works on descriptors and not on the paths.
Status copy_tree(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail(os_error_text(error));
  UniqueFd from(tree::open_folder(source));
  if (!from) return fail(os_error_text(errno));
  UniqueFd to(tree::open_folder(target));
  if (!to) return fail(os_error_text(errno));
  tree::CopyRules rules;
  rules.copy_links = true;
  rules.keep_modes = true;
  return tree::copy_contents(from.get(), to.get(), rules);
}

// Fills the staged folder in a fixed order: the copy, removal of the copied `.tepwork`, the new
// note, the agents block, the document. Removing later would delete the new note and the document
// too.
Status populate_import(const fs::path& source, const fs::path& folder, ProjectMeta& meta) {
  auto copied = copy_tree(source, folder);
  if (!copied) return fail("could not copy the folder: " + copied.error().message());
  // Whatever application state the source carried in its own `.tepwork` goes.
  (void)tree::remove_tree(folder / ".tepwork");
  // Set on the caller's object before write_meta, so the document and the ProjectInfo built from
  // it later agree.
  meta.imported_from = wf::native_path(source);
  std::error_code ignored;
  fs::create_directories(folder / ".tepwork", ignored);
  (void)write_atomic(folder / ".tepwork" / "IMPORTED_FROM.md", provenance_note(source));
  // Works on the copy; the user's own AGENTS.md is not touched.
  append_agents_block(folder, source);
  // The document comes last: until it is written the staged folder is not a project.
  return write_meta(folder, meta);
}

// Housekeeping before a new copy: what cannot be opened, listed or locked is passed over, and the
// import goes on.
void remove_stale_staging(const fs::path& projects) {
  UniqueFd folder(tree::open_folder(projects));
  if (!folder) return;
  auto entries = tree::list(folder.get());
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.name.starts_with(kStagingPrefix) || !S_ISDIR(entry.st.st_mode)) continue;
    // The lock lives as long as this descriptor, so it is held through the removal. The kernel
    // drops a lock when its process ends, which is how the folder of an import that was cut short
    // becomes free to take.
    UniqueFd staging(tree::open_folder_at(folder.get(), entry.name));
    // A running import holds its staging folder locked; only abandoned ones are removed.
    if (!staging || ::flock(staging.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)tree::remove_tree_at(folder.get(), entry.name);
  }
}

// Makes a folder inside the base a project where it stands, with nothing copied or moved.
Result<ProjectInfo> adopt_in_base(const fs::path& base, const fs::path& folder) {
  // These folders hold the projects and sessions themselves; a document in one of them would make
  // the whole collection a single project.
  if (same_path(folder, base) || same_path(folder, base / "projects") ||
      same_path(folder, base / "sessions"))
    return fail("this folder holds your projects; pick one of the folders inside it");
  // A folder that already has a readable document keeps its id and name, so importing it again
  // answers with the same project.
  if (auto meta = read_meta(folder)) return info_of(*meta, folder);
  std::string name = last_component_text(folder);
  if (is_blank(name)) name = "project";
  ProjectMeta meta = new_meta(name);
  TRY_STATUS(write_meta(folder, meta));
  return info_of(meta, folder);
}

// Expects the caller to hold the library's write admission, as import_project does. `mode` is
// looked at only for a source outside the base.
Result<ProjectInfo> import_in(const env::Env& env, const fs::path& base, const fs::path& projects,
                              std::string_view source_text,
                              const std::optional<std::string>& mode) {
  const auto links = env.links<Links>();
  const std::string trimmed = trim_white_space(source_text);
  std::error_code error;
  if (trimmed.empty() || !fs::is_directory(fs::path(trimmed), error))
    return fail("the selected folder does not exist");
  // Links are resolved first, so the containment checks below compare real locations and a link
  // into the base is recognised.
  const fs::path source = fs::canonical(fs::path(trimmed), error);
  if (error) return fail("could not resolve the selected folder: " + os_error_text(error));
  // A base that does not resolve skips both containment checks.
  if (auto canonical_base = canonical_or_none(base)) {
    // With the base at /data/app, the source /data is refused: a copy of it would take in the very
    // staging folder it is being written to.
    if (lies_within(*canonical_base, source) && !same_path(source, *canonical_base))
      return fail("cannot import a folder that contains the app's workspace");
    if (lies_within(source, *canonical_base)) return adopt_in_base(*canonical_base, source);
  }
  std::string name = last_component_text(source);
  if (is_blank(name)) name = "imported";
  // Without a mode nothing is copied.
  const std::string chosen = mode.value_or("in-place");
  if (chosen == "in-place") {
    auto [folder, meta] = TRY(create_in(projects, name));
    // The new folder holds only the project's document; the work itself stays at the source, which
    // this path points to.
    meta.source_path = wf::native_path(source);
    // create_in has already written a document without the source path. If the second write fails
    // the folder goes, or a project that does not know its source would stay listed.
    if (auto written = write_meta(folder, meta); !written) {
      (void)tree::remove_tree(folder);
      return fail(written.error());
    }
    (void)links->mark_imported(source);
    return info_of(meta, folder);
  }
  // Any other mode is refused before the copy branch has made a folder.
  if (chosen != "copy") return fail("invalid import mode; expected \"copy\" or \"in-place\"");

  fs::create_directories(projects, error);
  if (error) return fail(os_error_text(error));
  remove_stale_staging(projects);
  // Staging inside the projects folder lets claim publish by a rename, which works only within one
  // file system. The random part keeps two imports apart.
  const std::string staging_name = std::string(kStagingPrefix) + random_hex(8);
  const fs::path staging = projects / staging_name;
  // Only the user can enter while the copy is unfinished. The published folder is the "project"
  // one inside, so it does not carry this mode.
  if (::mkdir(staging.c_str(), 0700) != 0) return fail(os_error_text(errno));
  UniqueFd staging_fd(tree::open_folder(staging));
  // Held until the function returns, this lock tells remove_stale_staging in another process that
  // the copy is still running.
  if (!staging_fd || ::flock(staging_fd.get(), LOCK_EX) != 0) {
    // Saved first, because the removal may change errno.
    const int e = errno;
    (void)tree::remove_tree(staging);
    return fail(os_error_text(e));
  }
  // Run as a lambda so that each early return inside still reaches the removal of the staging
  // folder below.
  auto outcome = [&]() -> Result<ProjectInfo> {
    ProjectMeta meta = new_meta(trim_white_space(name));
    // The name must match the one passed to claim, which moves this folder out of staging.
    const fs::path staged = staging / "project";
    TRY_STATUS(populate_import(source, staged, meta));
    fs::path folder;
    TRY_STATUS(claim(staging_fd.get(), "project", projects, folder_slug(meta.name), folder));
    std::error_code ignored;
    // Only a copied tree that brought its own `.git` is marked, and before the commit touches it.
    if (fs::exists(folder / ".git", ignored)) (void)links->mark_imported(folder);
    // The project is already published here, so a failed snapshot is only reported and does not
    // fail the import.
    if (auto committed = links->commit(folder, "Import project"); !committed)
      std::fprintf(stderr, "workspace git snapshot skipped: %s\n",
                   committed.error().message().c_str());
    return info_of(meta, folder);
  }();
  (void)tree::remove_tree(staging);
  return outcome;
}

Result<ProjectInfo> import_project(const env::Env& env, std::string_view source,
                                   const std::optional<std::string>& mode) {
  // Declared outside the block so that the admission ends before the cloud step, which gets the
  // finished project.
  ProjectInfo local;
  {
    auto* library = TRY(env.library());
    auto admission = TRY(library->try_write());
    const fs::path base = TRY(env::base_workspace_dir(env));
    const fs::path projects = TRY(env::base_workspace_dir(env)) / "projects";
    local = TRY(import_in(env, base, projects, source, mode));
  }
  return env.links<Links>()->join_cloud_now(env, std::move(local));
}

}  // namespace tep_core::project
