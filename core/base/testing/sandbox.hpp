#pragma once
// Environment variables for the length of a test: one variable (ScopedEnv), or the whole
// home and XDG set pointed into a temporary folder (HomeSandbox), so that nothing a test
// runs can read or change the settings of the person running the tests.
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tep_core::testing {

// Sets (or, given nothing, removes) one environment variable and puts the earlier state
// back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// What the sandbox does with the XDG base folders.
enum class Xdg {
  // Each one points to its own folder inside the sandbox (created).
  Inside,
  // Each one is removed, so that code falls back on the folders below HOME.
  Unset,
};

// HOME becomes `<root>/home` (created) and the XDG base folders follow `xdg`; everything is
// put back when the object goes. The folders are `<root>/xdg-config`, `xdg-data`,
// `xdg-cache` and `xdg-state`.
class HomeSandbox {
 public:
  explicit HomeSandbox(const std::filesystem::path& root, Xdg xdg = Xdg::Inside)
      : home_(root / "home"),
        vars_{{{"HOME", home_.string()},
               {"XDG_CONFIG_HOME", folder(root, "xdg-config", xdg)},
               {"XDG_DATA_HOME", folder(root, "xdg-data", xdg)},
               {"XDG_CACHE_HOME", folder(root, "xdg-cache", xdg)},
               {"XDG_STATE_HOME", folder(root, "xdg-state", xdg)}}} {
    std::filesystem::create_directories(home_);
  }
  HomeSandbox(const HomeSandbox&) = delete;
  HomeSandbox& operator=(const HomeSandbox&) = delete;

  const std::filesystem::path& home() const { return home_; }

 private:
  static std::optional<std::string> folder(const std::filesystem::path& root, const char* name,
                                           Xdg xdg) {
    if (xdg == Xdg::Unset) return std::nullopt;
    std::filesystem::create_directories(root / name);
    return (root / name).string();
  }

  std::filesystem::path home_;
  std::array<ScopedEnv, 5> vars_;
};

}  // namespace tep_core::testing
