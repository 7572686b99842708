#pragma once
// A private data folder, home folder and Env for the tests of this folder.
#include <filesystem>
#include <string>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"
#include "core/workspace_files/links.hpp"

namespace tep_core::workspace_files::testing {

namespace fs = std::filesystem;

using tep_core::testing::read_file;
using tep_core::testing::write_file;

// data/ (the application data folder, its library the base workspace), home/ (HOME).
struct Sandbox {
  tep_core::testing::TempDir temp;
  fs::path top = temp.path();
  fs::path data = top / "data";
  fs::path home = top / "home";
  fs::path library = data / "library";
  env::Env env = env::Env::create(data, top / "resources", std::nullopt, "0.0.0-test");
  tep_core::testing::ScopedEnv home_variable{"HOME", home.string()};

  // Trees of many thousand folders are built in memory when /dev/shm is there.
  static fs::path fast_base() { return tep_core::testing::TempDir::fast_base(); }

  explicit Sandbox(const fs::path& base = fs::temp_directory_path()) : temp("tep-wsf", base) {
    fs::create_directories(library / "projects");
    fs::create_directories(library / "sessions");
    fs::create_directories(home);
  }
};

}  // namespace tep_core::workspace_files::testing
