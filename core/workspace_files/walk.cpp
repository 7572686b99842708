/*
 * Keeps a stack of folder paths relative to the root instead of recursing, and opens each one
 * beneath root_fd when its turn comes, so one folder descriptor at most is held here whatever the
 * depth.
 */
#include "core/workspace_files/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

void walk_files(int root_fd,
                const std::function<void(const fs::path&, std::string_view, int)>& on_file) {
  std::vector<std::pair<fs::path, int>> stack;
  stack.emplace_back(fs::path(), 0);
  int read = 0;
  while (!stack.empty()) {
    auto [dir_rel, depth] = std::move(stack.back());
    stack.pop_back();
    int fd = detail::open_beneath(root_fd, dir_rel, O_RDONLY | O_DIRECTORY);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // The count spans the whole walk, so the 10,001st entry ends it at once, with folders still
      // on the stack left unread.
      if (++read > kWalkEntryLimit) {
        ::closedir(dir);
        return;
      }
      if (hidden_name(to_valid_utf8(name))) continue;
      unsigned char type = entry->d_type;
      // Some file systems leave d_type unset. What is neither folder nor regular file is then
      // labelled a link, which both branches below ignore.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        // The root has depth 0, so a folder at depth 8 is read but its subfolders are not pushed.
        if (depth < kWalkMaxDepth) stack.emplace_back(dir_rel / name, depth + 1);
      } else if (type == DT_REG) {
        on_file(dir_rel, name, ::dirfd(dir));
      }
    }
    ::closedir(dir);
  }
}

}  // namespace tep_core::workspace_files
