#include "core/cloud_import/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/text.hpp"
#include "core/cloud_import/import_types.hpp"
#include "core/connectors/google_docs.hpp"

namespace tep_core::cloud_import {

namespace fs = std::filesystem;

namespace {

// Names that a desktop leaves in folders and that nobody means to import. The tests are on
// ASCII alone, so the raw bytes of a name and its repaired text give the same answer.
bool left_out(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  return equals_lower_ascii(name, "desktop.ini") || equals_lower_ascii(name, "thumbs.db");
}

// The judgement of `entry` on a path already made text. A pointer file is read at its real
// path, `real_folder` followed by `real_name` (the bytes, not the repaired text), which is
// only put together for a pointer.
ScanEntry judged(std::string path, std::string name, std::string dir, std::uint64_t size,
                 std::string_view real_folder, std::string_view real_name) {
  ScanEntry out;
  out.path = std::move(path);
  out.name = std::move(name);
  out.dir = std::move(dir);
  out.size = size;
  if (is_google_pointer(out.name)) {
    // A pointer stands for an online document: its own size says nothing.
    std::string real(real_folder);
    real += real_name;
    if (!google_docs::read_gdoc(fs::path(std::move(real)))) out.rejected = "type";
    out.max_mb = 20;
    return out;
  }
  const auto mime = mime_for(out.name);
  if (!mime) {
    out.rejected = "type";
    out.max_mb = 20;
    return out;
  }
  const std::uint64_t limit = limit_for(*mime);
  if (size > limit) out.rejected = "size";
  out.max_mb = limit / (1024 * 1024);
  return out;
}

}  // namespace

Json ScanEntry::to_json() const {
  Json out = Json::object();
  out["path"] = path;
  out["name"] = name;
  out["dir"] = dir;
  out["size"] = size;
  if (rejected) out["rejected"] = *rejected;
  out["maxMb"] = max_mb;
  return out;
}

ScanEntry entry(const fs::path& path, std::string name, std::string dir, std::uint64_t size) {
  return judged(to_valid_utf8(path.native()), std::move(name), std::move(dir), size, path.native(),
                "");
}

namespace {

// One folder of a dropped tree: its own files in listing order and its sub-folders, each
// listed on its own.
struct Folder {
  std::string path;  // the bytes of its path
  std::string relative;
  std::vector<ScanEntry> files;
  std::vector<std::unique_ptr<Folder>> subfolders;
};

// Each folder is read through its own descriptor and its entries are looked at relative to
// it (the entry's type from the listing, a file's size by `fstatat` without following
// links), so a large drop costs one short lookup per file instead of a walk of its whole
// path. The folder's path is made text once: it ends with "/", after which no broken
// sequence can run on, so its text followed by a name's text is the text of the whole path.
void list(Folder& folder) {
  DIR* listing = ::opendir(folder.path.c_str());
  if (listing == nullptr) return;
  const int at = ::dirfd(listing);
  std::string& base = folder.path;
  if (!base.ends_with('/')) base.push_back('/');
  const std::string base_text = to_valid_utf8(base);
  while (const dirent* found = ::readdir(listing)) {
    const std::string_view raw(found->d_name);
    if (left_out(raw)) continue;  // also "." and ".."
    unsigned char type = found->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(at, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      std::string child = to_valid_utf8(raw);
      std::string path = base_text;
      path += child;
      folder.files.push_back(judged(std::move(path), std::move(child), folder.relative,
                                    static_cast<std::uint64_t>(info.st_size), base, raw));
    } else if (type == DT_DIR) {
      std::string child = to_valid_utf8(raw);
      auto sub = std::make_unique<Folder>();
      sub->path = base + found->d_name;
      sub->relative = folder.relative.empty() ? std::move(child) : folder.relative + "/" + child;
      folder.subfolders.push_back(std::move(sub));
    }
  }
  ::closedir(listing);
}

// Runs `work` on this thread and on up to `helpers` more at once, and returns when all
// have returned. A thread that cannot be started leaves its share to the others.
void on_threads(std::size_t helpers, const std::function<void()>& work) {
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& t : threads) t.join();
}

std::size_t helpers_for(std::size_t tasks) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(static_cast<std::size_t>(std::min(cores, 8u)) - 1,
                               tasks == 0 ? 0 : tasks - 1);
}

// Lists a whole tree. The folders are listed by a few threads at once, since nearly all of
// a large drop's time is the kernel's per-file lookups, which run side by side; the order of
// the answer does not depend on which thread listed what (see `flatten`).
void list_tree(Folder& root) {
  list(root);
  if (root.subfolders.empty()) return;
  std::mutex mutex;
  std::condition_variable more;
  std::vector<Folder*> waiting;
  std::size_t busy = 0;
  for (auto& sub : root.subfolders) waiting.push_back(sub.get());
  on_threads(helpers_for(root.subfolders.size()), [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      more.wait(lock, [&] { return !waiting.empty() || busy == 0; });
      if (waiting.empty()) return;
      Folder* next = waiting.back();
      waiting.pop_back();
      ++busy;
      lock.unlock();
      list(*next);
      lock.lock();
      --busy;
      for (auto& sub : next->subfolders) waiting.push_back(sub.get());
      more.notify_all();
    }
  });
}

// Last in, first out: the folders found last come first, and every folder's own files come
// before any of its sub-folders' files. The order is settled first, folder by folder, and
// the files are then moved into their places by a few threads at once: on a large drop the
// moving is most of what is left once the listing is done.
void flatten(Folder& root, std::vector<ScanEntry>& out) {
  struct Placed {
    Folder* folder;
    std::size_t at;
  };
  std::vector<Placed> order;
  std::size_t next = out.size();
  std::vector<Folder*> stack{&root};
  while (!stack.empty()) {
    Folder* folder = stack.back();
    stack.pop_back();
    if (!folder->files.empty()) order.push_back({folder, next});
    next += folder->files.size();
    for (auto& sub : folder->subfolders) stack.push_back(sub.get());
  }
  out.resize(next);
  std::atomic<std::size_t> taken{0};
  on_threads(helpers_for(order.size()), [&] {
    for (std::size_t k = taken++; k < order.size(); k = taken++) {
      auto& files = order[k].folder->files;
      std::move(files.begin(), files.end(), out.begin() + static_cast<std::ptrdiff_t>(order[k].at));
      files = {};
    }
  });
}

}  // namespace

std::vector<ScanEntry> scan(const std::vector<std::string>& paths) {
  std::vector<ScanEntry> out;
  for (const std::string& given : paths) {
    const fs::path dropped(given);
    std::error_code ec;
    const fs::file_status status = fs::status(dropped, ec);  // follows a dropped link
    if (ec || !fs::exists(status)) continue;
    const std::string name = file_name_text(dropped);
    if (left_out(name)) continue;
    if (fs::is_regular_file(status)) {
      const auto size = fs::file_size(dropped, ec);
      if (ec) continue;
      out.push_back(entry(dropped, name, "", size));
      continue;
    }
    if (!fs::is_directory(status)) continue;
    Folder root;
    root.path = dropped.native();
    root.relative = name;
    list_tree(root);
    flatten(root, out);
  }
  return out;
}

}  // namespace tep_core::cloud_import
