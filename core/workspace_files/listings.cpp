/*
 * Reads one folder into sorted entries, or walks a whole root for notebooks, and turns either list
 * into JSON. A scope name is first turned into a root, which is then canonicalised and opened
 * before anything is read. Entries are read through descriptors, and their metadata is taken
 * without following links. Failing to open the root or folder is an error, while unreadable
 * metadata costs at most the entry concerned.
 */
#include "core/workspace_files/listings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/walk.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

namespace {

// Times before 1970 are negative in `tv_sec`; they become 0 here, because a cast to unsigned would
// turn them into huge values.
std::uint64_t seconds(const struct stat& st) {
  return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

// Full Unicode lower-casing (not locale-tailored); the name is valid UTF-8 already.
std::string lower(const std::string& name) {
  // ASCII names (most of them) lower-case the same way byte by byte.
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  if (ascii) return to_lower_ascii(name);
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

Json to_json(const std::vector<DirEntry>& list) {
  Json out = Json::array();
  for (const auto& e : list) {
    Json item = Json::object();
    item["path"] = e.path;
    item["name"] = e.name;
    item["isDir"] = e.is_dir;
    item["size"] = e.size;
    item["modified"] = e.modified;
    out.push_back(std::move(item));
  }
  return out;
}

Json to_json(const std::vector<NotebookEntry>& list) {
  Json out = Json::array();
  for (const auto& e : list) {
    Json item = Json::object();
    item["path"] = e.path;
    item["modified"] = e.modified;
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<DirEntry>> dir_entries(const fs::path& root, std::string_view path) {
  auto canonical_root = detail::canonical(root);
  if (!canonical_root) return fail(canonical_root.error());
  return dir_entries(TRY(open_folder(*canonical_root)), path);
}

Result<std::vector<DirEntry>> dir_entries(const Folder& root, std::string_view path) {
  auto opened = TRY(open_under(root, fs::path(std::string(path)), O_PATH));
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");
  // An O_PATH descriptor cannot be read, so "." is opened again through it; this gives a readable
  // descriptor of the same folder even if its path has changed meanwhile.
  int fd = ::openat(opened.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // `close` may overwrite errno, so the cause is saved first. After a successful `fdopendir` the
    // stream owns `fd`, and `closedir` releases both.
    const int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  std::string prefix;
  // The prefix comes from the resolved path: if "results/linked" points to "apple", entries start
  // with "results/apple/". For the root itself it stays empty, so names carry no leading "/".
  if (auto rel = relative_text(opened.root, opened.path); rel && !rel->empty()) prefix = *rel + "/";

  struct Keyed {
    DirEntry entry;
    std::string key;
  };
  std::vector<Keyed> items;
  while (dirent* entry = ::readdir(dir)) {
    const char* raw = entry->d_name;
    if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
    std::string name = to_valid_utf8(raw);
    if (hidden_name(name)) continue;
    struct stat es {};
    // The raw bytes are needed here, since `name` may hold replacement characters and then no
    // longer names the file on disk.
    const bool have_meta = ::fstatat(::dirfd(dir), raw, &es, AT_SYMLINK_NOFOLLOW) == 0;
    bool is_dir;
    bool is_reg;
    // Some file systems report no type, and the mode from `fstatat` decides instead. A symbolic
    // link is neither folder nor regular file either way, so its size is 0.
    if (entry->d_type != DT_UNKNOWN) {
      is_dir = entry->d_type == DT_DIR;
      is_reg = entry->d_type == DT_REG;
    } else if (have_meta) {
      is_dir = S_ISDIR(es.st_mode);
      is_reg = S_ISREG(es.st_mode);
    } else {
      continue;
    }
    DirEntry e;
    e.path = prefix + name;
    e.is_dir = is_dir;
    e.size = have_meta && is_reg ? static_cast<std::uint64_t>(es.st_size) : 0;
    e.modified = have_meta ? seconds(es) : 0;
    std::string key = lower(name);
    e.name = std::move(name);
    items.push_back({std::move(e), std::move(key)});
  }
  ::closedir(dir);
  // Folders come before everything else, then keys decide: "Data" gives "data" and follows
  // "apple", while a name starting with "É" has a first byte above 0x7F and so lands after
  // "z.txt".
  std::stable_sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;  // bytewise on UTF-8, a prefix first
  });
  std::vector<DirEntry> out;
  out.reserve(items.size());
  for (auto& k : items) out.push_back(std::move(k.entry));
  return out;
}

Result<std::vector<DirEntry>> list_dir(const env::Env& env, std::string_view path,
                                       const std::optional<std::string>& scope) {
  auto root = TRY(scope_root(env, scope));
  return dir_entries(root, path);
}

Result<std::vector<NotebookEntry>> notebooks_under(const fs::path& root) {
  auto canonical_root = detail::canonical(root);
  if (!canonical_root) return fail(canonical_root.error());
  UniqueFd root_fd(detail::open_dir_nofollow(*canonical_root));
  if (!root_fd) return fail(os_error_text(errno));
  std::vector<NotebookEntry> out;
  walk_files(root_fd.get(), [&](const fs::path& dir_rel, std::string_view name, int dir_fd) {
    constexpr std::string_view kExt = ".ipynb";
    if (name.size() < kExt.size() || name.substr(name.size() - kExt.size()) != kExt) return;
    struct stat st {};
    std::uint64_t modified = 0;
    if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      modified = seconds(st);
    out.push_back({*relative_text(fs::path(), dir_rel / std::string(name)), modified});
  });
  // Times are whole seconds, so notebooks changed within the same second tie and keep the order of
  // the walk.
  std::stable_sort(out.begin(), out.end(), [](const NotebookEntry& a, const NotebookEntry& b) {
    return a.modified > b.modified;
  });
  return out;
}

Result<std::vector<NotebookEntry>> list_notebooks(const env::Env& env,
                                                  const std::optional<std::string>& scope) {
  auto root = TRY(scope_root(env, scope));
  return notebooks_under(root);
}

}  // namespace tep_core::workspace_files
