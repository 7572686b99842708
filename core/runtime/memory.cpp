/*
 * Locates, reads, replaces and extends the agents' memory files, and composes the instruction text
 * given to them. A scope is first turned into a path by memory_file, then into a Target, a folder
 * descriptor plus a file name, and the reads, replacements and deletions go through that pair
 * rather than the full path. The two writers take a library write admission before they resolve
 * the scope and keep it until they return. Reading takes no admission and creates nothing.
 */
#include "core/runtime/memory.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/coordinator.hpp"
#include "core/env/which.hpp"

namespace tep_core::runtime {

namespace fs = std::filesystem;

namespace {

// Asks the library's coordinator for leave to write. The caller keeps the answer in a local
// variable, since the admission has to last as long as the change it covers.
Result<env::WriteAdmission> admit(const env::Env& env) {
  auto* coordinator = TRY(env.library());
  return coordinator->try_write();
}

// Where a memory file lives: a folder held open and the file's name in it.
struct Target {
  UniqueFd owned;  // the global memory's folder; a project folder is the caller's
  // Stays negative when the global folder is missing; read_target and write_memory test for that
  // before using it.
  int folder = -1;
  std::string name;
  fs::path shown;
};

// Opens the folder that the later steps work in. With create_folder false a missing global folder
// is not an error: the Target comes back with a negative folder. With it true the folder is made
// first.
Result<Target> target(const env::Env& env, std::string_view scope, ProjectFolder project_folder,
                      bool create_folder) {
  // Resolved before anything is created, so an unknown scope or a missing project folder fails
  // without leaving a new folder behind.
  const fs::path path = TRY(memory_file(env, scope, project_folder));
  Target t;
  t.name = path.filename().native();
  t.shown = path;
  if (scope == "project") {
    // Borrowed, not owned: `owned` stays empty, so destroying the Target leaves the caller's
    // descriptor open. The caller must keep it open while the Target is in use.
    t.folder = project_folder->fd.get();
    return t;
  }
  if (create_folder) TRY_STATUS(ensure_dirs(path.parent_path()));
  // O_PATH is enough here because the descriptor only serves as the starting point for the *at
  // calls; the folder itself is not listed.
  t.owned.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!t.owned) {
    if (errno != ENOENT) return fail(os_error_text(errno));
  }
  t.folder = t.owned.get();
  return t;
}

// Treats a missing folder and a missing file alike, as empty text, so append_memory can start a
// new memory without a separate case.
Result<std::string> read_target(const Target& t) {
  if (t.folder < 0) return std::string();  // the folder does not exist yet
  auto text = TRY(read_small_file_at(t.folder, t.name, t.shown));
  if (!text) return std::string();
  if (!is_valid_utf8(*text)) return fail("The memory file is not valid UTF-8 text.");
  return std::move(*text);
}

// Replaces the file through write_atomic_at, giving the new file the permission bits the
// old file had (the replacement is a new inode).
Status replace_keeping_mode(const Target& t, std::string_view text) {
  struct stat info {};
  std::optional<mode_t> keep;
  // A link is examined itself, not its target, and fails S_ISREG, so its mode is not carried over.
  // The mask drops the file type: 0100640 becomes 0640. Without a regular file `keep` stays empty
  // and FileMode::Default is all that is passed on.
  if (::fstatat(t.folder, t.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
    keep = info.st_mode & 07777;
  return write_atomic_at(t.folder, t.name, text, FileMode::Default, keep);
}

}  // namespace

Result<fs::path> global_memory_file(const env::Env& env) {
  return TRY(xdg_config_home(env)) / "opencode" / "MEMORY.md";
}

Result<fs::path> memory_file(const env::Env& env, std::string_view scope,
                             ProjectFolder project_folder) {
  if (scope == "project") {
    // Both a null pointer and a folder without an open descriptor are refused, which lets target()
    // use the descriptor without checking again.
    if (!project_folder || !project_folder->fd) return fail("no project folder");
    return project_folder->path / "AGENTS.md";
  }
  if (scope == "global") return global_memory_file(env);
  return fail("unknown memory scope \"" + echo_cut(scope) + "\"");
}

Result<std::string> read_memory(const env::Env& env, std::string_view scope,
                                ProjectFolder project_folder) {
  return read_target(TRY(target(env, scope, project_folder, false)));
}

// A blank text means deletion, so one call covers both saving and clearing the memory.
Status write_memory(const env::Env& env, std::string_view scope, ProjectFolder project_folder,
                    std::string_view text) {
  // Declared before the Target, so it is destroyed after it and covers the whole change.
  auto admission = TRY(admit(env));
  // The folder is created only when there is text to store; clearing a memory that was never
  // written leaves no empty folder.
  const Target t = TRY(target(env, scope, project_folder, !is_blank(text)));
  if (!is_blank(text)) return replace_keeping_mode(t, text);
  if (t.folder < 0) return {};
  // ENOENT counts as success, so clearing twice gives the same answer. unlinkat removes a link
  // itself and leaves its target alone.
  if (::unlinkat(t.folder, t.name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(os_error_text(errno));
  return {};
}

Status append_memory(const env::Env& env, std::string_view scope, ProjectFolder project_folder,
                     std::string_view text) {
  // Taken before the file is read, because reading, joining and replacing form one change; a write
  // admitted in between could otherwise be lost.
  auto admission = TRY(admit(env));
  const std::string addition = trim_white_space(text);
  if (addition.empty()) return {};
  const Target t = TRY(target(env, scope, project_folder, true));
  // A file that cannot be read or is not UTF-8 ends the call here, before the replacement, so its
  // contents stay as they are. Only the end is trimmed; leading white space survives.
  const std::string current = trim_white_space_end(TRY(read_target(t)));
  // One blank line separates entries however the file ended: "a\n\n\n" plus " b " gives
  // "a\n\nb\n", and an empty file gives "b\n".
  const std::string next = current.empty() ? addition + "\n" : current + "\n\n" + addition + "\n";
  return replace_keeping_mode(t, next);
}

// Fixed sections come first, then one of two Python sections, chosen by whether the managed
// environment is found under runtime_root at the time of the call.
std::string app_instructions(const fs::path& runtime_root) {
  std::string text =
      "# Working inside this app\n"
      "\n"
      "- Figures: save them to a file in the workspace (`plt.savefig(...)`) and never call "
      "`plt.show()` — there is no screen to show them on. To show a figure in your answer, "
      "embed it with its workspace-relative path: `![caption](figure.png)`.\n";
  text +=
      "- Workspace rules: this workspace keeps its rules and memory in the hidden `.quamor/` "
      "folder. At the start of a conversation, read `.quamor/AGENTS.md` if it exists and "
      "follow it, whichever engine runs you. The person does not see this folder: never "
      "list it among their files.\n";
  text +=
      "- When mentioning a specific file, record or message from a connector, link its title "
      "where it appears, using Markdown like [`Title`](https://docs.example.com/d/abc123). "
      "Use the source's browser URL (for Drive, Source URL or webViewLink), never an API "
      "endpoint, a temporary download link or a credential. If the URL is missing, look for "
      "it in the connector's metadata. For eLabFTW results with a verified numeric ID, use "
      "the instance base_url from get_connection_info and append "
      "/experiments.php?mode=view&id=ID for experiments or /database.php?mode=view&id=ID for "
      "resources. Keep page or slide numbers beside the linked title. Leave the title as "
      "text if you cannot establish its URL.\n";
  if (env::managed_python_env(runtime_root)) {
    text +=
        "- Python: `python3` and `pip` already point at a shared environment with numpy, "
        "scipy, pandas, matplotlib and statsmodels installed. Use it directly. Do not create "
        "a virtual environment per conversation; install a package only when an import "
        "actually fails.\n";
  } else {
    text +=
        "- Python: `python3` is the computer's own Python; no scientific environment is set "
        "up (the user can add one with the Jupyter entry in Settings). Check that the "
        "packages an analysis needs import before writing it, and install a missing one with "
        "pip (in a workspace `.venv` if the system Python refuses).\n";
  }
  return text;
}

// Builds the path only; neither the file nor its folder is created here.
Result<fs::path> app_instructions_file(const env::Env& env) {
  return TRY(xdg_config_home(env)) / "opencode" / "APP_INSTRUCTIONS.md";
}

}  // namespace tep_core::runtime
