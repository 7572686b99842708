// Fuzz target of path containment: whatever path text arrives, what resolve_under opens
// and the folder write_parent ends in lie inside the root. Judged by the objects actually
// opened (device and inode), never by comparing strings.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <utility>
#include "core/base/paths.hpp"

#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace fs = std::filesystem;
namespace wf = tep_core::workspace_files;

namespace {

using Id = std::pair<dev_t, ino_t>;

Id id_of(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}

struct Tree {
  fs::path top, root, outside;
  Id root_id{}, top_id{};

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "wsfuzz-XXXXXX").string();
    top = ::mkdtemp(pattern.data());
    root = top / "root";
    outside = top / "outside";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(outside);
    fs::create_directories(top / "rootx");
    std::FILE* f = std::fopen((root / "f").c_str(), "w");
    if (f) std::fclose(f);
    fs::create_directory_symlink("a", root / "in");
    fs::create_directory_symlink("../outside", root / "out");
    fs::create_directory_symlink("/", root / "a" / "slash");
    fs::create_directory_symlink("../..", root / "a" / "up");
    fs::create_symlink("nowhere", root / "dangling");
    fs::create_symlink("loop", root / "loop");
    fs::create_directory_symlink("../../../rootx", root / "a" / "b" / "sib");
    struct stat st {};
    ::stat(root.c_str(), &st);
    root_id = {st.st_dev, st.st_ino};
    ::stat("/", &st);
    top_id = {st.st_dev, st.st_ino};
  }

  // The folders that write_parent made grow to about 100 MB over a run; a tree left behind
  // by each run fills the machine's temporary folder. A crash skips this and keeps the tree.
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }

  // Climbs ".." from a folder: inside when the root is met before "/".
  bool folder_inside(int fd) const {
    tep_core::UniqueFd current(::dup(fd));
    for (int i = 0; i < 4096 && current; ++i) {
      const Id here = id_of(current.get());
      if (here == root_id) return true;
      if (here == top_id) return false;
      current.reset(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return false;
  }

  // A file is inside when its folder is.
  bool object_inside(int fd) const {
    struct stat st {};
    ::fstat(fd, &st);
    if (S_ISDIR(st.st_mode)) return folder_inside(fd);
    return true;  // only reachable as a child of a folder checked by the caller
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& t = tree();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto opened = wf::open_under(t.root, fs::path(text), O_PATH)) {
    struct stat st {};
    ::fstat(opened->fd.get(), &st);
    bool inside;
    if (S_ISDIR(st.st_mode)) {
      inside = t.folder_inside(opened->fd.get());
    } else {
      // A file: its parent, opened beneath the same root, must be inside.
      auto parent = wf::open_under(t.root, opened->rel.parent_path(), O_PATH);
      inside = parent && t.folder_inside(parent->fd.get()) &&
               ::fstatat(parent->fd.get(), opened->rel.filename().c_str(), &st,
                         AT_SYMLINK_NOFOLLOW) == 0 &&
               Id{st.st_dev, st.st_ino} == id_of(opened->fd.get());
    }
    if (!inside || !tep_core::lies_within(opened->path, t.root)) {
      std::fprintf(stderr, "resolve escaped with %s\n", text.c_str());
      std::abort();
    }
  }
  if (!text.empty() && text[0] != '/') {
    if (auto parent = wf::open_write_parent(t.root, fs::path(text + "/target"))) {
      if (!t.folder_inside(parent->fd.get()) || !tep_core::lies_within(parent->path, t.root)) {
        std::fprintf(stderr, "write_parent escaped with %s\n", text.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
