#pragma once
// A private temporary folder for one test, removed with everything in it when the object
// goes, even when the test made folders inside it read-only.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tep_core::testing {

class TempDir {
 public:
  // Creates "<base>/<prefix>-XXXXXX" (0700, a fresh name every time, so tests running in
  // parallel never share one) and keeps its canonical path: code under test often
  // canonicalises paths, and /tmp may itself be a link.
  explicit TempDir(std::string_view prefix = "tep-test",
                   const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      // Nothing can run without the folder; a test that went on would write elsewhere.
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() { remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Tests pass the folder wherever a path is taken.
  operator const std::filesystem::path&() const {
    return path_;
  }  // NOLINT(google-explicit-constructor)
  std::filesystem::path operator/(const std::filesystem::path& inside) const {
    return path_ / inside;
  }

  // Removes the folder now; later calls do nothing.
  void remove() {
    if (path_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) {
      // Folders a test made read-only must be writable again before they can be emptied.
      for (auto it = fs::recursive_directory_iterator(path_, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
      }
      ::chmod(path_.c_str(), 0700);
      fs::remove_all(path_, ec);
    }
    path_.clear();
  }

  // Where trees of many thousand entries are built fastest: /dev/shm when it is writable.
  static std::filesystem::path fast_base() {
    return ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tep_core::testing
