/*
 * Renames a project together with what refers to it, and changes its icon, its pin and its list of
 * past moves. Each change first lets leftover renames be dealt with, then holds the project's
 * mutex while it finds the folder, alters the document in memory and writes it back. A rename that
 * moves the folder saves an intent, moves the folder, runs the follow-up links and writes the new
 * document last; a step that fails makes it undo the earlier ones. Renames and the clearing of
 * moves also take the library's write admission, before the mutex.
 */
#include "core/projects/rename.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/unicode.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/layout.hpp"
#include "core/projects/creation.hpp"
#include "core/projects/links.hpp"
#include "core/projects/registry.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::project {
namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;

namespace {

// State shared by the callers of one Env. `guard` protects the map only; the documents are
// protected by the mutexes in it. Entries are not removed, so a reference to a mutex stays valid
// as long as this object lives.
struct MetadataLocks {
  std::mutex guard;
  // The transparent comparison lets a string_view be looked up without building a string first.
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> by_id;
  std::once_flag recovered;
};

// Creates the state on first use, under the slot's own mutex so that two threads cannot both
// create it. The cast holds only while nothing else stores another type under this key.
MetadataLocks& locks_of(const env::Env& env) {
  auto& slot = env.slot("project-metadata-locks");
  std::lock_guard lock(slot.mutex);
  if (!slot.value) slot.value = std::make_shared<MetadataLocks>();
  return *static_cast<MetadataLocks*>(slot.value.get());
}

// One rename in flight, as the intent record stores it.
struct Intent {
  std::string id;
  fs::path from_folder, to_folder;
  std::string from, to;  // the working-folder texts the follow-up moves between
  std::string meta;      // the document the target receives
};

Result<fs::path> intent_dir(const env::Env& env) {
  return TRY(env::runtime_root(env)) / "project-renames";
}

// The id is text from a document, so it is hashed rather than used as a file name. The first 32
// hex digits are kept, and the same id gives the same file, so a project has one intent at a time.
Result<fs::path> intent_file(const env::Env& env, std::string_view id) {
  return TRY(intent_dir(env)) / (sha256_hex(id).substr(0, 32) + ".json");
}

Status save_intent(const env::Env& env, const Intent& intent) {
  Json record = {{"id", intent.id},
                 {"fromFolder", wf::native_path(intent.from_folder)},
                 {"toFolder", wf::native_path(intent.to_folder)},
                 {"from", intent.from},
                 {"to", intent.to},
                 {"meta", intent.meta}};
  const fs::path file = TRY(intent_file(env, intent.id));
  TRY_STATUS(ensure_dirs(file.parent_path(), FileMode::Private));
  return write_atomic(file, json::dump(record), FileMode::Private);
}

// A removal that fails is not reported; a file left behind is looked at again by the recovery of a
// later run.
void drop_intent(const env::Env& env, std::string_view id) {
  if (auto file = intent_file(env, id)) {
    std::error_code ignored;
    fs::remove(*file, ignored);
  }
}

// The moves of everything that points at the folder, each undone when a later one fails.
Status follow_up(const env::Env& env, const Links& links, const std::string& id,
                 const std::string& from, const std::string& to, const fs::path& to_folder,
                 const fs::path& from_folder) {
  // Nothing has changed yet if this first step fails, so there is nothing to undo.
  TRY_STATUS(links.relink(env, id, to_folder));
  // The results of undoing are dropped so that the caller gets the error that stopped the move.
  if (auto moved = links.relocate_queue(env, from, to); !moved) {
    (void)links.relink(env, id, from_folder);
    return moved;
  }
  // Undone in reverse order, the queue before the link. The link takes the project folder, the
  // other two steps take working-folder texts.
  if (auto followed = links.follow_moved_workspace(env, from, to); !followed) {
    (void)links.relocate_queue(env, to, from);
    (void)links.relink(env, id, from_folder);
    return followed;
  }
  return {};
}

void rename_back(const fs::path& target, const fs::path& folder) {
  std::error_code ignored;
  fs::rename(target, folder, ignored);
}

// Callers hold the project's mutex, so the folder found here is still the right one when they
// write to it. The second message covers a document that cannot be read after the folder was
// found.
Result<std::pair<fs::path, ProjectMeta>> find(const env::Env& env, std::string_view id) {
  const fs::path base = TRY(env::base_workspace_dir(env));
  auto folder = project_dir_by_id(base, id);
  if (!folder) return fail("project not found");
  auto meta = read_meta(*folder);
  if (!meta) return fail("not a project folder");
  return std::pair{*folder, std::move(*meta)};
}

// Accepts 1 to 32 bytes of lower-case ASCII letters, digits and hyphens; the bytes of a letter
// such as "é" fall outside these ranges.
bool valid_icon(std::string_view icon) {
  if (icon.empty() || icon.size() > 32) return false;
  for (char c : icon)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

void complete_intent(const env::Env& env, const fs::path& file) {
  auto text = read_small_file(file);
  // A record whose text cannot be had stays where it is, whereas one that is not a JSON object is
  // removed.
  if (!text || !*text) return;
  auto record = json::parse(**text);
  if (!record || !record->is_object()) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return;
  }
  auto text_of = [&](std::string_view key) {
    const std::string* member = json::string_member(*record, key);
    return member ? *member : std::string();
  };
  Intent intent;
  intent.id = text_of("id");
  intent.from_folder = text_of("fromFolder");
  intent.to_folder = text_of("toFolder");
  intent.from = text_of("from");
  intent.to = text_of("to");
  intent.meta = text_of("meta");
  auto there = read_meta(intent.to_folder);
  auto meta = parse_meta(intent.meta);
  // The target tells how far the rename got: if it holds this id, the folder had moved and the
  // rest is run again. Otherwise the record is dropped and the project keeps its old folder and
  // document.
  if (there && meta && there->id == intent.id) {
    const auto links = env.links<Links>();
    auto followed = follow_up(env, *links, intent.id, intent.from, intent.to, intent.to_folder,
                              intent.from_folder);
    if (followed) {
      (void)write_meta(intent.to_folder, *meta);
    } else {
      std::fprintf(stderr, "project rename could not be completed: %s\n",
                   followed.error().message().c_str());
      return;  // kept for the next start
    }
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

Json to_json(const RenamedProject& renamed) {
  return Json{{"from", renamed.from}, {"to", renamed.to}};
}

// Returns the mutex unlocked; the caller locks it. The map's guard is held only for the lookup, so
// waiting on one project does not block access to another.
std::mutex& metadata_lock(const env::Env& env, std::string_view id) {
  auto& locks = locks_of(env);
  std::lock_guard lock(locks.guard);
  auto it = locks.by_id.find(id);
  if (it == locks.by_id.end())
    it = locks.by_id.emplace(std::string(id), std::make_unique<std::mutex>()).first;
  return *it->second;
}

void recover_renames(const env::Env& env) {
  // Concurrent callers wait here until the pass is over, so no change starts while intents are
  // being completed. Nothing called from the pass may enter this function again for the same Env,
  // since a nested call on one flag can deadlock.
  std::call_once(locks_of(env).recovered, [&] {
    auto folder = intent_dir(env);
    if (!folder) return;
    std::error_code error;
    // A folder that does not exist sets `error`, and the loop ends without a pass.
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".json") complete_intent(env, it->path());
    }
  });
}

Result<RenamedProject> rename_project(const env::Env& env, std::string_view id,
                                      std::string_view new_name) {
  recover_renames(env);
  auto* library = TRY(env.library());
  // Kept until the function returns, so it covers the undo steps too. clear_project_moves takes
  // the two in the same order, admission before mutex.
  auto admission = TRY(library->try_write());
  const fs::path base = TRY(env::base_workspace_dir(env));
  const std::string name = trim_white_space(new_name);
  if (name.empty()) return fail("project name is empty");
  std::lock_guard serialised(metadata_lock(env, id));
  auto [folder, meta] = TRY(find(env, id));
  const std::string from = info_of(meta, folder).path;
  meta.name = name;
  // The folder moves only if the project works in it and it sits directly in {base}/projects;
  // lying within each other both ways means the two parents are the same folder.
  const bool movable = !meta.source_path && folder.has_parent_path() &&
                       lies_within(base / "projects", folder.parent_path()) &&
                       lies_within(folder.parent_path(), base / "projects");
  std::optional<fs::path> target;
  if (movable) target = folder_for(base / "projects", folder_slug(name), folder);
  // Without a free folder name, or with one that is the present folder, only the document changes.
  // With "Full" and "Full-2" to "Full-99" taken, a project in "Crowd" takes the name "Full" and
  // stays in "Crowd".
  if (!target || same_dir(*target, folder)) {
    TRY_STATUS(write_meta(folder, meta));
    return RenamedProject{from, from};
  }
  const auto links = env.links<Links>();
  // The document the target will hold, known before anything moves, goes into the intent.
  ProjectMeta moved = meta;
  std::string to_text;
  {
    // The target does not exist yet and cannot be made canonical itself, so its parent is and the
    // name is appended.
    std::error_code error;
    auto canonical_parent = fs::canonical(target->parent_path(), error);
    to_text = wf::native_path(error ? *target : canonical_parent / target->filename());
  }
  // The list names folders the project has left, so the one it enters goes out. After Alpha to
  // Beta it holds Alpha; after the way back it holds only Beta.
  std::erase(moved.moved_from, to_text);
  if (std::find(moved.moved_from.begin(), moved.moved_from.end(), from) == moved.moved_from.end())
    moved.moved_from.push_back(from);
  Intent intent{std::string(id), folder, *target, from, to_text, meta_text(moved)};
  // Must be saved before the move; if saving fails, nothing has changed.
  TRY_STATUS(save_intent(env, intent));
  std::error_code error;
  fs::rename(folder, *target, error);
  if (error) {
    drop_intent(env, id);
    return fail("could not rename the folder: " + os_error_text(error));
  }
  // Formed by the same function as `from`, so both texts have the same form.
  const std::string to = info_of(meta, *target).path;
  // The follow-up has already undone its own steps, so only the folder has to go back. The intent
  // is dropped last, after the undoing.
  if (auto followed = follow_up(env, *links, intent.id, from, to, *target, folder); !followed) {
    rename_back(*target, folder);
    drop_intent(env, id);
    return fail(followed.error());
  }
  if (auto written = write_meta(*target, moved); !written) {
    // The folder returns first, then the follow-up runs with its arguments swapped to point
    // everything at the old place.
    rename_back(*target, folder);
    (void)follow_up(env, *links, intent.id, to, from, folder, *target);
    drop_intent(env, id);
    return fail(written.error());
  }
  drop_intent(env, id);
  return RenamedProject{from, to};
}

Status set_project_icon(const env::Env& env, std::string_view id, std::string_view icon) {
  recover_renames(env);
  // Called only for its error, which thus comes before a complaint about the icon name.
  TRY(env::base_workspace_dir(env));
  if (!valid_icon(icon)) return fail("invalid icon name");
  std::lock_guard serialised(metadata_lock(env, id));
  auto [folder, meta] = TRY(find(env, id));
  meta.icon = std::string(icon);
  return write_meta(folder, meta);
}

Status set_project_pinned(const env::Env& env, std::string_view id, bool pinned) {
  recover_renames(env);
  std::lock_guard serialised(metadata_lock(env, id));
  auto [folder, meta] = TRY(find(env, id));
  // Unpinned is stored as no key at all, not as false.
  if (pinned)
    meta.pinned = true;
  else
    meta.pinned.reset();
  return write_meta(folder, meta);
}

Status clear_project_moves(const env::Env& env, std::string_view id,
                           const std::vector<std::string>& done) {
  recover_renames(env);
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  std::lock_guard serialised(metadata_lock(env, id));
  auto [folder, meta] = TRY(find(env, id));
  // The list is read under the mutex, so an entry added since the caller looked survives unless
  // `done` names it. Repeated entries go together, and unknown ones in `done` have no effect.
  std::erase_if(meta.moved_from, [&](const std::string& entry) {
    return std::find(done.begin(), done.end(), entry) != done.end();
  });
  return write_meta(folder, meta);
}

}  // namespace tep_core::project
