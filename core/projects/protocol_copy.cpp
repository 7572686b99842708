/*
 * Places one protocol folder into another project, or reports why nothing was placed.
 * copy_protocol checks the name and the project ids under the locks, resolves both `protocols`
 * folders and reads the protocol's document; holder then looks for the same `protocol_id` in the
 * target, and copy_into runs only when holder finds none. An answer from checked holds just for
 * the moment of the call, so it is asked again before steps that depend on it. The locks are taken
 * in copy_protocol alone, so holder and copy_into count on being called while they are held.
 */
#include "core/projects/protocol_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/env/coordinator.hpp"
#include "core/projects/links.hpp"
#include "core/projects/registry.hpp"
#include "core/projects/sync_lock.hpp"
#include "core/projects/tree.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::protocol_copy {
namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;
namespace tree = tep_core::project::tree;

namespace {

Error err(int error) { return Error(os_error_text(error)); }
Error err(const std::error_code& error) { return Error(os_error_text(error)); }

// File names are raw bytes on this platform, so the name is made valid UTF-8 before it goes into a
// message.
std::string link_refusal(const fs::path& path) {
  return to_valid_utf8(path.filename().native()) +
         " is a link or a special file, or is reached through a link, so the protocol was not "
         "copied";
}

// Whether `path` is a real file or folder inside `root`, reached through no link.
Result<mode_t> checked(const fs::path& path, const fs::path& root) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(err(errno));
  // lstat tells a link only in the last component. A link higher up shows when the canonical path
  // falls outside `root`, which is why both tests are needed. copy_protocol builds its roots from
  // canonical project paths, so the two spellings can be compared.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (!error && lies_within(canonical, root)) return st.st_mode & S_IFMT;
  }
  return fail(link_refusal(path));
}

// Both 2 and "2" come out as the text 2. A missing version, or one of another type such as null or
// a list, becomes "?", so a conflict has something to show in each case.
std::string version_text(const Json& document) {
  const Json* version = json::member(document, "version");
  if (!version) return "?";
  if (version->is_string()) return version->get<std::string>();
  if (version->is_number()) return json::dump(*version);
  return "?";
}

// Scans the direct subfolders of `root` for one whose document carries `id`. The result is Reused
// for a byte-identical document, Conflict for the same id with other bytes, and empty when the id
// is not there. Only `protocol.json` is compared, not the rest of the folder. Entries that are
// links, unreadable or not protocols are skipped rather than failing the scan. A leftover staging
// folder does not count either, because its copy sits one level deeper.
Result<std::optional<ProtocolCopy>> holder(const fs::path& root, const std::string& id,
                                           const std::string& bytes) {
  std::optional<ProtocolCopy> conflict;
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return tl::unexpected(err(error));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return tl::unexpected(err(error));
    const fs::path entry = it->path();
    auto kind = checked(entry, root);
    if (!kind || *kind != S_IFDIR) continue;
    auto file_kind = checked(entry / "protocol.json", root);
    if (!file_kind || *file_kind != S_IFREG) continue;
    auto text = read_whole_file(entry / "protocol.json");
    if (!text || !*text) continue;
    auto document = json::parse(**text);
    if (!document || !document->is_object()) continue;
    const std::string* other = json::string_member(*document, "protocol_id");
    if (!other || *other != id) continue;
    const std::string name = entry.filename().native();
    // An identical copy ends the scan at once, while a conflict is only remembered, so the order
    // of the listing cannot turn a reuse into a conflict. A name that is not valid UTF-8 cannot be
    // reported as the reused folder, so such a copy counts as a conflict.
    if (**text == bytes && is_valid_utf8(name)) return ProtocolCopy{Reused{name}};
    if (!conflict) conflict = Conflict{version_text(*document)};
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check. Without this line a listing cut short would look like "no such
  // protocol".
  if (error) return tl::unexpected(err(error));
  return conflict;
}

// Returns the name the folder finally got, which can differ from `folder`. The copy is built as
// {staging}/{folder} and only that inner folder is renamed, so the staging folder stays behind as
// a shell to be removed on success and on failure.
Result<std::string> copy_into(const fs::path& source, const fs::path& source_root,
                              const fs::path& root, const std::string& folder) {
  TRY(checked(root, root));
  {
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error) return tl::unexpected(err(error));
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) return tl::unexpected(err(error));
      const std::string name = to_valid_utf8(it->path().filename().native());
      // Staging folders found here were left by an earlier copy, since copies exclude each other
      // through the sync lock. Just real folders are removed: symlink_status does not follow, so a
      // link with such a name stays. A failed removal does not stop the new copy.
      if (name.size() < 12 || !name.starts_with(kStagingPrefix)) continue;
      std::error_code type_error;
      auto status = fs::symlink_status(it->path(), type_error);
      if (type_error) return tl::unexpected(err(type_error));
      if (status.type() == fs::file_type::directory) (void)tree::remove_tree(it->path());
    }
  }
  const std::string staging_name = std::string(kStagingPrefix) + random_hex(8);
  const fs::path staging = root / staging_name;
  TRY(checked(root, root));
  if (::mkdir(staging.c_str(), 0777) != 0) return tl::unexpected(err(errno));
  // The steps run inside a lambda so that an early return, those hidden in TRY included, leaves
  // only the lambda and still reaches the removal of the staging folder. The descriptors are
  // closed by then as well.
  auto outcome = [&]() -> Result<std::string> {
    TRY(checked(staging, root));
    TRY(checked(source, source_root));
    UniqueFd from(tree::open_canonical_folder(source));
    if (!from) return fail(link_refusal(source));
    UniqueFd stage(tree::open_canonical_folder(staging));
    if (!stage) return tl::unexpected(err(errno));
    if (::mkdirat(stage.get(), folder.c_str(), 0777) != 0) return tl::unexpected(err(errno));
    UniqueFd target(tree::open_folder_at(stage.get(), folder));
    if (!target) return tl::unexpected(err(errno));
    tree::CopyRules rules;
    rules.copy_links = false;
    rules.keep_modes = false;
    // Every entry is opened without following a link, and anything but a plain file or
    // folder ends the copy.
    rules.admit = [](const tree::Entry& entry) -> Result<bool> {
      // The refusal is returned as an error instead of false, so the message can name the entry
      // that caused it.
      if (S_ISDIR(entry.st.st_mode) || S_ISREG(entry.st.st_mode)) return true;
      return fail(link_refusal(entry.name));
    };
    TRY_STATUS(tree::copy_contents(from.get(), target.get(), rules));
    // The free-name rule; a name taken between the look and the rename is never replaced
    // (not even an empty folder): the next number is tried instead.
    UniqueFd destination(tree::open_canonical_folder(root));
    if (!destination) return tl::unexpected(err(errno));
    TRY(checked(root, root));
    // With "qc" and "qc (2)" taken, n runs 1, 2, 3 and the copy becomes "qc (3)". The look does
    // not follow links, so a dangling link counts as a taken name. If the look fails for a reason
    // other than a missing name, the rename meets the trouble and its error is returned.
    for (int n = 1;; ++n) {
      const std::string name = n == 1 ? folder : folder + " (" + std::to_string(n) + ")";
      struct stat st {};
      if (::fstatat(destination.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat2(stage.get(), folder.c_str(), destination.get(), name.c_str(),
                      RENAME_NOREPLACE) == 0)
        return name;
      if (errno != EEXIST) return tl::unexpected(err(errno));
    }
  }();
  (void)tree::remove_tree(staging);
  return outcome;
}

}  // namespace

Json to_json(const ProtocolCopy& result) {
  // Each alternative of ProtocolCopy needs its own branch here, because there is no final return
  // for one that matches none.
  return std::visit(
      [](const auto& value) -> Json {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Copied>)
          return {{"kind", "copied"}, {"folder", value.folder}};
        if constexpr (std::is_same_v<T, Reused>)
          return {{"kind", "reused"}, {"folder", value.folder}};
        if constexpr (std::is_same_v<T, Conflict>)
          return {{"kind", "conflict"}, {"version", value.version}};
      },
      result);
}

std::optional<std::string> protocol_id(std::string_view bytes) {
  auto document = json::parse(bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const std::string* id = json::string_member(*document, "protocol_id");
  if (!id) return std::nullopt;
  // Copied out, because `id` points into `document`, which ends with this call.
  return *id;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // The bytes are read as unsigned so that those from 0x80 up, the parts of a multi-byte UTF-8
  // character, are not taken for negative values below 0x20. They pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

Status copy_file(const fs::path& source, const fs::path& destination) {
  UniqueFd from(retry_eintr([&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!from) return tl::unexpected(err(errno));
  // `destination` needs a folder part: a bare file name has an empty parent path, which open
  // refuses.
  UniqueFd folder(::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return tl::unexpected(err(errno));
  auto copied = tree::copy_file_into(from.get(), folder.get(), destination.filename().string(),
                                     0666, std::nullopt);
  if (!copied) return tl::unexpected(copied.error());
  return {};
}

Result<ProtocolCopy> copy_protocol(const env::Env& env, std::string_view from,
                                   std::string_view folder_view, std::string_view to) {
  const std::string folder(folder_view);
  // The length 3 is spelled out because the set starts with a NUL, at which a plain C string would
  // end.
  const bool plain = !folder.empty() && folder != "." && folder != ".." &&
                     folder.find_first_of(std::string_view("\0/\\", 3)) == std::string::npos &&
                     !folder.starts_with('.');
  if (!plain) return fail(protocol_copy::quoted(folder) + " is not a protocol folder name");
  // Compared before the ids are looked up, so an unknown id given twice gets this answer and not
  // "project not found".
  if (from == to) return fail("This protocol is already in this biome");
  // `lock` and `admission` are held until the function returns. The projects are listed after both
  // are obtained, so a change made during the wait is seen.
  auto lock = TRY(biomes::sync_lock(env));
  TRY_STATUS(lock.lock_exclusive_blocking());
  auto* library = TRY(env.library());
  auto admission = TRY(library->try_write());
  const auto projects = TRY(project::list_projects(env));
  // The pointers returned point into `projects`, which must outlive them. Entries marked
  // unreadable are passed over, since list_projects gives them no id from a document.
  auto find = [&](std::string_view id) -> Result<const project::ProjectInfo*> {
    for (const auto& info : projects)
      if (info.id == id && !info.unreadable) {
        if (info.imported)
          return fail("Protocols are not copied into or out of an imported folder");
        return &info;
      }
    return fail("project not found");
  };
  const auto* source_project = TRY(find(from));
  const auto* target_project = TRY(find(to));
  std::error_code error;
  // Only the project path is resolved; "protocols" is appended as it stands. If that folder is
  // itself a link, the canonical source falls outside `source_root` and is refused below.
  const fs::path source_root = fs::canonical(source_project->path, error) / "protocols";
  if (error) return tl::unexpected(err(error));
  const fs::path root = fs::canonical(target_project->path, error) / "protocols";
  if (error) return tl::unexpected(err(error));

  const fs::path source = source_root / folder;
  struct stat st {};
  fs::path canonical_source = fs::canonical(source, error);
  if (::lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || error ||
      !lies_within(canonical_source, source_root))
    return fail("protocols/" + folder + " is not a protocol folder of this biome");
  const std::string not_library =
      "protocols/" + folder + "/protocol.json is not a library protocol (no protocol_id)";
  if (::lstat((canonical_source / "protocol.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(not_library);
  auto bytes = read_whole_file(canonical_source / "protocol.json");
  if (!bytes) return tl::unexpected(bytes.error());
  if (!*bytes) return fail(not_library);
  auto id = protocol_id(**bytes);
  if (!id) return fail(not_library);

  // Remembers whether this call made the folder, so a failed copy can take it away again. rmdir
  // removes only an empty folder, so contents are not lost.
  bool created = false;
  // lstat keeps a dangling link from looking like a missing folder: it exists, is no folder, and
  // is refused.
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno != ENOENT) return tl::unexpected(err(errno));
    if (::mkdir(root.c_str(), 0777) != 0) return tl::unexpected(err(errno));
    created = true;
  } else if (!S_ISDIR(st.st_mode)) {
    return fail("protocols in the other biome is a link or a file, not a folder");
  }
  auto found = holder(root, *id, **bytes);
  if (!found) return tl::unexpected(found.error());
  // Reuse and conflict end here, before anything is copied and without a snapshot request.
  if (*found) return **found;
  auto placed = copy_into(canonical_source, source_root, root, folder);
  if (!placed) {
    if (created) (void)::rmdir(root.c_str());
    return tl::unexpected(placed.error());
  }
  env.links<project::Links>()->request_snapshot(target_project->path);
  return ProtocolCopy{Copied{*placed}};
}

}  // namespace tep_core::protocol_copy
