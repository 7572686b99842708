#pragma once
// A private data folder, home folder and Env for the tests of this folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/env/env.hpp"
#include "core/workspace_files/links.hpp"

namespace tep_core::workspace_files::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const fs::path& base = fs::temp_directory_path()) {
  std::string pattern = (base / "tep-wsf-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  return fs::canonical(made);
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// data/ (the application data folder, its library the base workspace), home/ (HOME).
struct Sandbox {
  fs::path top;
  fs::path data = top / "data";
  fs::path home = top / "home";
  fs::path library = data / "library";
  env::Env env = env::Env::create(data, top / "resources", std::nullopt, "0.0.0-test");
  std::string old_home = ::getenv("HOME") ? ::getenv("HOME") : "";

  // Trees of many thousand folders are built in memory when /dev/shm is there.
  static fs::path fast_base() {
    return ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
  }

  explicit Sandbox(const fs::path& base = fs::temp_directory_path()) : top(make_temp_dir(base)) {
    fs::create_directories(library / "projects");
    fs::create_directories(library / "sessions");
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~Sandbox() {
    ::setenv("HOME", old_home.c_str(), 1);
    std::error_code ec;
    fs::remove_all(top, ec);
    if (ec) {
      // Folders made read-only by a test must be writable again to be removed.
      for (auto it = fs::recursive_directory_iterator(top, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
      }
      fs::remove_all(top, ec);
    }
  }
};

}  // namespace tep_core::workspace_files::testing
