#pragma once
// One running application per user: the first launch holds a lock and listens on
// a local socket; a later launch hands its arguments to it and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace vexa_workbench::shell {

// What a later launch hands to the running instance.
struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

class SingleInstance {
 public:
  struct Options {
    std::string application_id;
    // Folder for the lock and the socket: empty means $XDG_RUNTIME_DIR, or
    // `fallback_dir` when that is not set.
    std::filesystem::path runtime_dir;
    std::filesystem::path fallback_dir;
  };
  // Called on the listener thread, once per later launch.
  using LaunchCallback = std::function<void(const Launch&)>;

  enum class Role { Primary, HandedOver };
  struct Outcome {
    Role role;
    // Set for Primary: keep it alive for the life of the application.
    std::unique_ptr<SingleInstance> instance;
  };

  // Takes the lock and starts listening (Primary), or, when another instance
  // holds it, sends `self` to that instance and waits for its acknowledgement
  // (HandedOver: the caller ends with status 0).
  [[nodiscard]] static tep_core::Result<Outcome> acquire(const Options& options, const Launch& self,
                                                         LaunchCallback on_launch);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa_workbench::shell
