#include "core/provenance/index_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/core.h>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/provenance/loose_objects.hpp"

namespace tep_core::git_snapshot {

namespace fs = std::filesystem;

namespace {

void put_be32(std::string& out, std::uint64_t value) {
  const auto word = static_cast<std::uint32_t>(value);  // git keeps the low 32 bits
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(word >> shift));
}

void put_be16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// The header, "DIRC", version 2 and the entry count.
std::string header(std::size_t count) {
  std::string out("DIRC\0\0\0\2", 8);
  put_be32(out, count);
  return out;
}

// An empty bitmap in git's compressed form: no bits, one word (the empty run marker), and
// the marker's position.
void put_empty_bitmap(std::string& out) {
  put_be32(out, 0);
  put_be32(out, 1);
  out.append(8, '\0');
  put_be32(out, 0);
}

// `bytes` (which end in their own digest) written to `temporary`, made exclusively, then
// renamed to `final_path`.
Status write_through(const fs::path& temporary, const fs::path& final_path,
                     std::string_view bytes) {
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    return fail(fmt::format("could not write {}: {}", temporary.string(), std::strerror(errno)));
  }
  if (auto wrote = write_all(fd.get(), bytes); !wrote) {
    ::unlink(temporary.c_str());
    return fail(fmt::format("could not write {}: {}", temporary.string(), wrote.error().message()));
  }
  if (::close(fd.release()) != 0 || ::rename(temporary.c_str(), final_path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temporary.c_str());
    return fail(fmt::format("could not write {}: {}", final_path.string(), why));
  }
  return {};
}

// Git's cached trees for the entries: each folder as its name (the top one's empty), NUL,
// "<entries below it> <folders in it>\n" and its tree's raw name, then its folders the
// same way, ordered by the length of their names and then by the names. Nothing when a
// folder's tree is not known.
std::optional<std::string> cached_trees(const std::vector<IndexEntry>& entries,
                                        const FolderTrees& trees) {
  struct Folder {
    std::size_t entries = 0;
    std::vector<std::string> names;  // of the folders in it
  };
  std::map<std::string, Folder> folders;
  folders[""];
  for (const auto& entry : entries) {
    ++folders[""].entries;
    for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
      auto [it, fresh] = folders.try_emplace(entry.path.substr(0, slash));
      ++it->second.entries;
      if (fresh) {
        const std::size_t before = entry.path.rfind('/', slash - 1);
        const std::string parent =
            before == std::string::npos ? std::string() : entry.path.substr(0, before);
        folders[parent].names.push_back(
            entry.path.substr(before == std::string::npos ? 0 : before + 1,
                              slash - (before == std::string::npos ? 0 : before + 1)));
      }
    }
  }
  std::string out;
  // Depth first from the top, without recursion (a path may hold thousands of folders).
  std::vector<std::pair<std::string, std::string>> pending{{"", ""}};  // (path, name)
  while (!pending.empty()) {
    auto [path, name] = std::move(pending.back());
    pending.pop_back();
    Folder& folder = folders[path];
    const auto tree = trees.find(path);
    if (tree == trees.end() || tree->second.size() != 20) return std::nullopt;
    out += name;
    out.push_back('\0');
    out += fmt::format("{} {}\n", folder.entries, folder.names.size());
    out += tree->second;
    std::sort(folder.names.begin(), folder.names.end(),
              [](const std::string& a, const std::string& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
              });
    for (auto it = folder.names.rbegin(); it != folder.names.rend(); ++it) {
      pending.emplace_back(path.empty() ? *it : path + "/" + *it, *it);
    }
  }
  return out;
}

}  // namespace

Result<std::string> write_split_index(const fs::path& git_dir, const fs::path& index,
                                      const std::vector<IndexEntry>& entries,
                                      const FolderTrees& trees) {
  std::string shared = header(entries.size());
  std::size_t size = shared.size() + 20;
  for (const auto& entry : entries) size += (62 + entry.path.size() + 8) & ~std::size_t{7};
  shared.reserve(size);
  for (const auto& entry : entries) {
    const struct stat& info = entry.info;
    const std::size_t start = shared.size();
    put_be32(shared, static_cast<std::uint64_t>(info.st_ctim.tv_sec));
    put_be32(shared, static_cast<std::uint64_t>(info.st_ctim.tv_nsec));
    put_be32(shared, static_cast<std::uint64_t>(info.st_mtim.tv_sec));
    put_be32(shared, static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
    put_be32(shared, info.st_dev);
    put_be32(shared, info.st_ino);
    put_be32(shared, entry.mode);
    put_be32(shared, info.st_uid);
    put_be32(shared, info.st_gid);
    put_be32(shared, static_cast<std::uint64_t>(info.st_size));
    shared += entry.raw;
    // Stage 0, no flags, the name's length (0xFFF for a longer one, which git then reads
    // up to its end marker).
    put_be16(shared, static_cast<std::uint32_t>(std::min<std::size_t>(entry.path.size(), 0xFFF)));
    shared += entry.path;
    // One to eight end markers, so each entry is a whole number of eight bytes long.
    shared.append(((62 + entry.path.size() + 8) & ~std::size_t{7}) - (shared.size() - start), '\0');
  }
  const std::string shared_sum = sha1_raw(shared);
  shared += shared_sum;
  const std::string shared_name = "sharedindex." + hex_of(shared_sum);
  TRY_STATUS(write_through(git_dir / kSharedIndexTemporary, git_dir / shared_name, shared));
  object_step("index.shared");

  std::string split = header(0);
  split += "link";
  put_be32(split, 20 + 2 * 20);
  split += shared_sum;
  put_empty_bitmap(split);  // deleted entries
  put_empty_bitmap(split);  // replaced entries
  if (!entries.empty() && !trees.empty()) {
    if (auto cached = cached_trees(entries, trees)) {
      split += "TREE";
      put_be32(split, cached->size());
      split += *cached;
    }
  }
  split += sha1_raw(split);
  TRY_STATUS(write_through(fs::path(index.string() + ".lock"), index, split));
  return shared_name;
}

}  // namespace tep_core::git_snapshot
