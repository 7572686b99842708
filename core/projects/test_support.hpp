#pragma once
// Shared by the project tests only: an Env inside a private temporary folder (HOME
// included), its base workspace, and small helpers that lay out project folders.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"
#include "core/env/layout.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::project::testing {
namespace fs = std::filesystem;
using tep_core::testing::mode_of;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some trees here are ten thousand folders deep: memory-backed storage keeps them quick.
    temp_.emplace("tep-proj", tep_core::testing::TempDir::fast_base());
    dir_ = temp_->path();
    fs::create_directories(dir_ / "home");
    home_.emplace("HOME", (dir_ / "home").string());
    env_ = env::Env::create(dir_ / "data", dir_ / "resources", std::nullopt, "0.1.0");
    base_ = env::base_workspace_dir(*env_).value();
  }
  void TearDown() override {
    env_.reset();
    home_.reset();
    temp_.reset();
  }
  const env::Env& env() const { return *env_; }
  fs::path projects() const { return base_ / "projects"; }
  // A project folder with a minimal valid document.
  fs::path add_project(const fs::path& folder, const std::string& id, const std::string& name) {
    ProjectMeta meta;
    meta.id = id;
    meta.name = name;
    meta.created_at = 1;
    EXPECT_TRUE(write_meta(folder, meta));
    return folder;
  }

  std::optional<tep_core::testing::TempDir> temp_;
  fs::path dir_;
  fs::path base_;
  std::optional<tep_core::testing::ScopedEnv> home_;
  std::optional<env::Env> env_;
};

}  // namespace tep_core::project::testing
