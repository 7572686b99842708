#pragma once
// Shared by the runtime tests only: a private temporary folder per test, an Env whose data,
// resource and Documents folders live inside it, and small file helpers.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/env/env.hpp"
#include "core/runtime/links.hpp"

namespace tep_core::runtime::testing {

namespace fs = std::filesystem;

using tep_core::testing::mode_of;
using tep_core::testing::read_file;
using tep_core::testing::ScopedEnv;
using tep_core::testing::write_file;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("tep-rt");
    dir_ = temp_->path();
    fs::create_directories(dir_ / "home");
    home_.emplace("HOME", (dir_ / "home").string());
  }
  void TearDown() override {
    home_.reset();
    temp_.reset();
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path resources() const { return dir_ / "resources"; }
  fs::path documents() const { return dir_ / "Documents"; }
  env::Env make_env() const {
    return env::Env::create(data(), resources(), documents(), "0.10.10");
  }

  std::optional<tep_core::testing::TempDir> temp_;
  fs::path dir_;
  std::optional<ScopedEnv> home_;
};

}  // namespace tep_core::runtime::testing
