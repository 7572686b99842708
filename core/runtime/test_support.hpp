#pragma once
// Shared by the runtime tests only: a private temporary folder per test, an Env whose data,
// resource and Documents folders live inside it, and small file helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/env/env.hpp"
#include "core/runtime/links.hpp"

namespace tep_core::runtime::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tep_rt_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    dir_ = fs::canonical(dir_);
    home_.emplace("HOME", (dir_ / "home").string());
  }
  void TearDown() override {
    home_.reset();
    fs::remove_all(dir_);
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path resources() const { return dir_ / "resources"; }
  fs::path documents() const { return dir_ / "Documents"; }
  env::Env make_env() const {
    return env::Env::create(data(), resources(), documents(), "0.10.10");
  }

  fs::path dir_;
  std::optional<ScopedEnv> home_;
};

}  // namespace tep_core::runtime::testing
