// Commands of the workspace file layer: writes, adds and listings; reading, locating,
// opening, revealing and saving through the system.
#include "apps/desktop/commands/workspace_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/desktop/commands/library.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/library/item_export.hpp"
#include "core/platform/launcher.hpp"
#include "core/runtime/workspace.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/listings.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/read.hpp"
#include "core/workspace_files/writes.hpp"

namespace vexa_workbench::commands {
namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;
using tep_core::fail;

namespace {

// 64 × 1024 × 1024 bytes; an image of exactly this size still passes.
constexpr std::size_t kPngLimit = 67'108'864;
constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Folds a failed lookup and a path that cannot be resolved into none. None never equals a real
// path, so in checked_directory such a candidate simply does not match and the next rule is tried.
std::optional<fs::path> canonical_or_none(const tep_core::Result<fs::path>& path) {
  if (!path) return std::nullopt;
  auto c = wf::detail::canonical(*path);
  if (!c) return std::nullopt;
  return *c;
}

// Writes the chosen file directly, creating it or replacing its content.
tep_core::Status write_chosen(const fs::path& path, std::string_view bytes) {
  // The umask narrows the 0666 of a new file, and O_CLOEXEC keeps the descriptor out of programs
  // the application starts.
  tep_core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail("write failed: " + tep_core::os_error_text(errno));
  // One write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
  // last 6. A call interrupted by a signal is repeated with the same bytes. Empty content skips
  // the loop and leaves an empty file.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write failed: " + tep_core::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The common end of both save commands. A dismissed dialog answers null and is no error; a
// finished save answers the path. `bytes` is only a view, so the caller's string must live until
// this returns, which it does because the dialog and the write happen within the call.
Result<Json> save_through_dialog(CommandContext& ctx, shell::SaveDialogOptions options,
                                 std::string_view bytes) {
  if (!ctx.app().has_shell()) return fail("File dialogs are not available in this window.");
  auto chosen = TRY(ctx.app().shell().save_file_dialog(options));
  if (!chosen) return Json(nullptr);
  TRY_STATUS(write_chosen(*chosen, bytes));
  return Json(wf::native_path(*chosen));
}

Result<Json> open_or_reveal(CommandContext& ctx, bool reveal) {
  auto path = TRY(ctx.string_arg("path"));
  auto root = TRY(ctx.optional_string_arg("root"));
  auto env = app::env_of(ctx.app());
  auto mapped = TRY(wf::mapped_path(env, path));
  auto root_dir = TRY(wf::scope_root(env, root));
  // The managed check and the launcher below both use this resolved path, so what is checked is
  // what gets opened.
  auto resolved = TRY(wf::resolve_under(root_dir, wf::native_path(mapped)));
  if (TRY(tep_core::library::is_managed(env, resolved))) {
    // Items of the internal library are exported, never shown or opened in place.
    TRY(export_path(ctx.app(), resolved));
    return Json(nullptr);
  }
  const auto launcher = env.links<WorkspaceFileCommandLinks>()->launcher;
  // The launcher opens plain text because it also takes URLs, as in open_url; revealing takes a
  // path.
  auto done = reveal ? launcher->reveal(resolved) : launcher->open(resolved.native());
  if (!done) return fail((reveal ? "reveal failed: " : "open failed: ") + done.error().message());
  return Json(nullptr);
}

}  // namespace

// ---- helpers -------------------------------------------------------------------------

Result<fs::path> scope_root(app::AppHandle& app, const std::optional<std::string>& scope) {
  return wf::scope_root(app::env_of(app), scope);
}

// Turns a folder named by the page into an open one, if it is one the commands may work in. With a
// base of /w, the folder /w/sessions/a passes because it lies within the base. The current
// workspace, the home folder where the caller allows it, and a listed project pass only by
// equality: with project /p, /p itself is accepted and /p/sub is not.
Result<wf::Folder> checked_directory(app::AppHandle& app, std::string_view directory,
                                     AllowHome allow_home) {
  const fs::path text{std::string(directory)};
  // Tested on the text as received, before it is mapped to a local path.
  if (!text.is_absolute()) return fail("workspace directory must be absolute");
  auto env = app::env_of(app);
  auto mapped = TRY(wf::mapped_path(env, directory));
  auto canonical = wf::detail::canonical(mapped);
  if (!canonical) return fail("project directory not found");
  // The canonical path is opened without following any link, so the descriptor is the
  // folder the checks below are about; it is what the caller then works in, however the
  // path is renamed or swapped for a link afterwards.
  wf::Folder folder{tep_core::UniqueFd(wf::detail::open_dir_nofollow(*canonical)), *canonical};
  if (!folder.fd) {
    // The path was resolved a moment ago, so ENOENT here means that the folder went away in
    // between.
    if (errno == ENOENT) return fail("project directory not found");
    return fail("directory is not a Quamor workspace");
  }
  // Without a base there is nothing to compare with, so a failure here ends the call, while an
  // unresolvable workspace or home further down only fails to match.
  auto base = TRY(tep_core::env::base_workspace_dir(env));
  auto canonical_base = TRY(wf::detail::canonical(base));
  if (tep_core::lies_within(*canonical, canonical_base)) return folder;
  if (canonical_or_none(tep_core::env::workspace_dir(env)) == *canonical) return folder;
  if (allow_home == AllowHome::Yes && canonical_or_none(wf::scope_root(env, "home")) == *canonical)
    return folder;
  // The project list comes last, so a folder accepted by an earlier rule neither waits for it nor
  // fails with it.
  auto projects = TRY(env.links<wf::Links>()->list_projects(env));
  for (const auto& project : projects)
    if (canonical_or_none(fs::path(project)) == *canonical) return folder;
  return fail("directory is not a Quamor workspace");
}

// Checks size and signature only and hands the same bytes back; the image itself is not decoded.
Result<std::string> checked_png(std::string bytes) {
  if (bytes.empty()) return fail("empty image");
  if (bytes.size() > kPngLimit) return fail("image too large");
  // The length is tested first, so memcmp never reads past the end of a shorter string.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0)
    return fail("not a PNG image");
  return bytes;
}

// Chooses the name the save dialog starts with. "Plot.PNG" is kept as it is, since the ending is
// compared in lower case; "plot.jpg", ".png" and "a/b.png" all become "image.png".
std::string png_name(const std::optional<std::string>& header) {
  if (!header || header->empty() || header->front() == '.') return "image.png";
  const std::string& name = *header;
  if (name.size() < 4 || tep_core::to_lower_ascii(name.substr(name.size() - 4)) != ".png")
    return "image.png";
  // Read as unsigned, so bytes of UTF-8 letters are 0x80 or more and do not look like control
  // characters.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return "image.png";
  return name;
}

// ---- writes, adds and listings -------------------------------------------------------

Result<Json> write_workspace_file(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto content = TRY(ctx.string_arg("content"));
  auto root = TRY(ctx.optional_string_arg("root"));
  TRY_STATUS(wf::write_workspace_file(app::env_of(ctx.app()), path, content, root));
  // Null tells the page that the write succeeded.
  return Json(nullptr);
}

Result<Json> write_workspace_bytes(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto base64 = TRY(ctx.string_arg("base64"));
  auto root = TRY(ctx.optional_string_arg("root"));
  return Json(TRY(wf::write_workspace_bytes(app::env_of(ctx.app()), path, base64, root)));
}

Result<Json> add_text_to_workspace(CommandContext& ctx) {
  auto filename = TRY(ctx.string_arg("filename"));
  auto content = TRY(ctx.string_arg("content"));
  auto directory = TRY(ctx.optional_string_arg("directory"));
  auto env = app::env_of(ctx.app());
  wf::Folder folder;
  // A folder from the page has to pass checked_directory. Without one the current workspace is
  // opened directly, as its path comes from the Env and not from the page.
  if (directory) {
    folder = TRY(checked_directory(ctx.app(), *directory, AllowHome::No));
  } else {
    folder = TRY(wf::open_folder(TRY(tep_core::env::workspace_dir(env))));
  }
  return Json(TRY(wf::add_text_to_workspace(env, folder, filename, content)));
}

Result<Json> add_binary_to_workspace(CommandContext& ctx) {
  auto filename = TRY(ctx.string_arg("filename"));
  auto base64 = TRY(ctx.string_arg("base64"));
  // Required here, while add_text_to_workspace falls back to the current workspace.
  auto directory = TRY(ctx.string_arg("directory"));
  auto folder = TRY(checked_directory(ctx.app(), directory, AllowHome::No));
  return Json(TRY(wf::add_binary_to_workspace(app::env_of(ctx.app()), folder, filename, base64)));
}

Result<Json> add_paths_to_workspace(CommandContext& ctx) {
  auto paths = TRY(ctx.string_list_arg("paths"));
  auto directory = TRY(ctx.string_arg("directory"));
  auto folder = TRY(checked_directory(ctx.app(), directory, AllowHome::No));
  std::vector<fs::path> list(paths.begin(), paths.end());
  return wf::to_json(TRY(wf::add_paths_to_workspace(app::env_of(ctx.app()), folder, list)));
}

Result<Json> add_files_to_workspace(CommandContext& ctx) {
  auto directory = TRY(ctx.string_arg("directory"));
  if (!ctx.app().has_shell()) return fail("File dialogs are not available in this window.");
  auto chosen = ctx.app().shell().open_files_dialog();
  // Choosing nothing is no error: the answer is an empty list, and the folder is not even looked
  // at.
  if (chosen.empty()) return Json::array();
  // Checked after the dialog closes, since the dialog can stay open for long and the folder may
  // change meanwhile.
  auto folder = TRY(checked_directory(ctx.app(), directory, AllowHome::No));
  std::vector<fs::path> paths;
  // Each entry is a result of its own. One that failed ends the command before any file is added.
  for (auto& entry : chosen) paths.push_back(TRY(std::move(entry)));
  return wf::to_json(TRY(wf::add_paths_to_workspace(app::env_of(ctx.app()), folder, paths)));
}

Result<Json> discard_workspace_file(CommandContext& ctx) {
  auto name = TRY(ctx.string_arg("name"));
  auto directory = TRY(ctx.string_arg("directory"));
  // The home folder is not allowed here, nor in the commands that add files.
  auto folder = TRY(checked_directory(ctx.app(), directory, AllowHome::No));
  TRY_STATUS(wf::discard_workspace_file(app::env_of(ctx.app()), folder, name));
  return Json(nullptr);
}

Result<Json> list_dir(CommandContext& ctx) {
  auto rel = TRY(ctx.string_arg("rel"));
  auto root = TRY(ctx.optional_string_arg("root"));
  auto dir = TRY(ctx.optional_string_arg("dir"));
  // `dir` counts only for the workspace root, named or left out. With root "home" it is ignored
  // and `rel` is listed under home.
  if (dir && (!root || *root == "workspace")) {
    auto folder = TRY(checked_directory(ctx.app(), *dir, AllowHome::Yes));
    return wf::to_json(TRY(wf::dir_entries(folder, rel)));
  }
  return wf::to_json(TRY(wf::list_dir(app::env_of(ctx.app()), rel, root)));
}

Result<Json> list_notebooks(CommandContext& ctx) {
  auto root = TRY(ctx.optional_string_arg("root"));
  return wf::to_json(TRY(wf::list_notebooks(app::env_of(ctx.app()), root)));
}

Result<Json> absolute_path(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto root = TRY(ctx.optional_string_arg("root"));
  return Json(TRY(wf::absolute_path(app::env_of(ctx.app()), path, root)));
}

// ---- reading, opening, revealing and saving -------------------------------------------

Result<Json> save_png_file(CommandContext& ctx) {
  const auto& invoke = ctx.invoke();
  std::string bytes;
  // The image arrives either as the raw request body or as a JSON array of byte values; the raw
  // body wins.
  if (invoke.raw_body) {
    bytes = *invoke.raw_body;
  } else if (invoke.args.is_array()) {
    bytes.reserve(invoke.args.size());
    for (const auto& v : invoke.args) {
      // Tested before the cast, which would silently wrap: 137 becomes one byte, while 256, -1 and
      // 1.5 are refused.
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
        return fail("image bytes expected");
      bytes.push_back(static_cast<char>(v.get<std::int64_t>()));
    }
  } else {
    return fail("image bytes expected");
  }
  // Done before the dialog, so nobody is asked for a place for data that cannot be saved.
  bytes = TRY(checked_png(std::move(bytes)));
  std::optional<std::string> header;
  // A file name with bytes outside printable ASCII is dropped whole, so "é.png" is offered as
  // "image.png". A tab passes here, but png_name then refuses it.
  if (auto it = invoke.headers.find("filename"); it != invoke.headers.end()) {
    bool printable = true;
    for (unsigned char c : it->second)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) printable = false;
    if (printable) header = it->second;
  }
  shell::SaveDialogOptions options;
  options.initial_name = png_name(header);
  options.filters = {{"PNG", {"png"}}};
  return save_through_dialog(ctx, std::move(options), bytes);
}

Result<Json> save_text_file(CommandContext& ctx) {
  auto filename = TRY(ctx.string_arg("filename"));
  auto content = TRY(ctx.string_arg("content"));
  shell::SaveDialogOptions options;
  // Offered as given, without the checks png_name makes; the dialog's answer decides where the
  // text goes.
  options.initial_name = filename;
  return save_through_dialog(ctx, std::move(options), content);
}

Result<Json> locate_local_path(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto cwd = TRY(ctx.optional_string_arg("cwd"));
  auto home = TRY(scope_root(ctx.app(), "home"));
  std::optional<fs::path> base;
  // Without `cwd` the base stays empty, and the lookup gets only the home folder and the path.
  if (cwd) base = fs::path(*cwd);
  auto found = wf::locate_local(home, path, base);
  // Not finding the path is an ordinary answer, null, and not an error.
  return found ? wf::to_json(*found) : Json(nullptr);
}

Result<Json> resolve_artifact(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto found = TRY(wf::resolve_artifact(app::env_of(ctx.app()), path));
  return found ? Json(*found) : Json(nullptr);
}

Result<Json> reveal_path(CommandContext& ctx) { return open_or_reveal(ctx, true); }
Result<Json> open_path(CommandContext& ctx) { return open_or_reveal(ctx, false); }

Result<Json> read_detached_artifact(CommandContext& ctx) {
  auto directory = TRY(ctx.string_arg("directory"));
  auto path = TRY(ctx.string_arg("path"));
  auto mapped = TRY(wf::mapped_path(app::env_of(ctx.app()), path));
  // Reading may also happen in the home folder. The read then works in the opened folder, not on
  // its name.
  auto folder = TRY(checked_directory(ctx.app(), directory, AllowHome::Yes));
  return wf::to_json(TRY(wf::read_artifact_at(folder, wf::native_path(mapped))));
}

Result<Json> read_artifact(CommandContext& ctx) {
  auto path = TRY(ctx.string_arg("path"));
  auto root = TRY(ctx.optional_string_arg("root"));
  return wf::to_json(TRY(wf::read_artifact(app::env_of(ctx.app()), path, root)));
}

Result<Json> open_url(CommandContext& ctx) {
  auto url = TRY(ctx.string_arg("url"));
  // Only the start of the text is compared, and in lower case, so "HTTPS:" is refused like
  // "file:". The test matters because the same launcher call also opens local paths.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    return fail("only http(s) URLs can be opened");
  const auto links = app::env_of(ctx.app()).links<WorkspaceFileCommandLinks>();
  auto done = links->launcher->open(url);
  if (!done) return fail("open failed: " + done.error().message());
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands
