#pragma once
// Handing a file, a folder or a web link to the desktop: open it with its default
// application, or show it selected in the file manager.
//
// On Linux opening runs xdg-open (gio open when xdg-open is missing); revealing asks the
// file manager over the freedesktop org.freedesktop.FileManager1.ShowItems call and, when
// no file manager offers it, opens the containing folder instead. Both wait for the
// opener to finish (at most a few seconds: an opener that stays in the foreground is left
// running and reaped in the background).
//
// An error is the inner description the commands put into their own sentence: "IO error"
// when the opener cannot be started or waited for, else "command '{}' did not execute
// successfully; {exit status}" followed by the opener's trimmed error output.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  [[nodiscard]] virtual Status open(std::string_view target) = 0;
  [[nodiscard]] virtual Status reveal(const std::filesystem::path& item) = 0;
};

// The system's launcher. Callers receive the launcher they use through their links, so
// tests hand them a FakeLauncher instead.
std::shared_ptr<Launcher> system_launcher();

// Records every call and answers with a preset result.
class FakeLauncher final : public Launcher {
 public:
  struct Call {
    std::string kind;  // "open" or "reveal"
    std::string target;
  };
  Status open(std::string_view target) override;
  Status reveal(const std::filesystem::path& item) override;
  std::vector<Call> calls() const;
  // Every later call fails with this inner description (nothing: succeeds).
  void fail_with(std::optional<std::string> description);

 private:
  Status record(std::string kind, std::string target);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<std::string> failure_;
};

}  // namespace tep_core::platform
