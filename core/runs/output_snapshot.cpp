/*
 * Walks a folder tree into a map of file stamps and later compares a fresh walk with it to list
 * changed files. capture keeps two running estimates, one for stamps kept and one for folders
 * still to visit, and stops early when their sum would pass the cap. Whatever it could not cover
 * clears `complete`, which changed_outputs consults before it calls a file new.
 */
#include "core/runs/output_snapshot.hpp"

#include <sys/stat.h>

#include "core/runs/recording.hpp"

namespace tep_core::runs {

namespace fs = std::filesystem;

OutputSnapshot OutputSnapshot::capture(const fs::path& root, std::uint64_t budget) {
  OutputSnapshot picture;
  const std::uint64_t cap = std::min(budget, kSnapshotCap);
  const std::uint64_t root_length = root.native().size();
  // The root is charged to both estimates below, root_length + 128 each; a 20-byte root needs a
  // cap of at least 296. Otherwise the picture keeps an empty root, and changed_outputs finds
  // nothing for it.
  if (2 * root_length + 256 > cap) return picture;
  picture.root = root;
  picture.complete = true;
  std::uint64_t used = root_length + 128;
  std::uint64_t waiting = root_length + 128;
  std::uint64_t hash_budget = kSnapshotHashBudget;
  std::size_t examined = 0;
  std::vector<fs::path> stack{root};
  auto finish = [&] {
    picture.approx_bytes = used;
    return picture;
  };
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    // Gives back what the push charged; the min keeps the unsigned count from wrapping.
    waiting -= std::min<std::uint64_t>(waiting, folder.native().size() + 128);
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
      picture.complete = false;
      continue;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) {
        picture.complete = false;
        break;
      }
      if (examined >= kMaxEntries) {
        picture.complete = false;
        return finish();
      }
      ++examined;
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) {
        picture.complete = false;
        continue;
      }
      // Links are skipped without clearing `complete`, so the walk cannot loop or leave the tree
      // through them.
      if (S_ISLNK(info.st_mode)) continue;
      if (S_ISREG(info.st_mode)) {
        if (is_ignored_file(name)) continue;
        auto key = rel_key(root, path);
        if (!key) {
          picture.complete = false;
          continue;
        }
        // Checked before hashing, so a file that does not fit is not read.
        if (used + waiting + key->size() + 256 > cap) {
          picture.complete = false;
          return finish();
        }
        HashedFile hashed = hash_file_with_budget(path, hash_budget);
        FileStamp stamp;
        stamp.hash = std::move(hashed.hash);
        stamp.modified_ns =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        stamp.size = static_cast<std::uint64_t>(info.st_size);
        used += key->size() + 256;
        picture.files.insert_or_assign(std::move(*key), std::move(stamp));
      } else if (S_ISDIR(info.st_mode)) {
        if (is_ignored_dir(name)) continue;
        waiting += path.native().size() + 128;
        if (used + waiting > cap) {
          picture.complete = false;
          return finish();
        }
        stack.push_back(path);
      }
    }
  }
  return finish();
}

std::vector<RunArtifact> OutputSnapshot::changed_outputs(const fs::path& root) const {
  std::vector<RunArtifact> out;
  if (root.empty() || root.lexically_normal() != this->root.lexically_normal()) return out;
  OutputSnapshot now = capture(root, kSnapshotCap);
  for (const auto& [key, stamp] : now.files) {
    if (out.size() >= kMaxOutputs) break;
    auto before = files.find(key);
    bool changed = false;
    if (before != files.end()) {
      const FileStamp& old = before->second;
      // With both hashes, content alone decides: a file touched but identical is unchanged.
      // Otherwise size and time decide, and a missing time counts as equal.
      if (old.hash && stamp.hash) {
        changed = *old.hash != *stamp.hash;
      } else {
        bool same_time =
            !old.modified_ns || !stamp.modified_ns || *old.modified_ns == *stamp.modified_ns;
        changed = !(old.size == stamp.size && same_time);
      }
    } else {
      // After a partial first walk, a file absent from it may simply have been missed, so it is
      // not reported.
      changed = complete;
    }
    if (changed) out.push_back(RunArtifact{key, stamp.hash, stamp.size});
  }
  return out;
}

}  // namespace tep_core::runs
