#pragma once
// The helper's entry: the first argument picks one of five modes, and each mode answers the
// process's exit status. The backend is made on first use by the mode that needs one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/computer-use-macos/app/backend.hpp"

namespace tep_computer_use {

using BackendFactory = std::function<std::unique_ptr<Backend>()>;

// `arguments` excludes the program path.
int run_helper(const std::vector<std::string>& arguments, const BackendFactory& make_backend);

// The agent mode, once the command line has been checked.
struct AgentOptions {
  std::string socket_path;
  std::string token;
  std::int32_t client_pid = 0;
};
int run_agent(const AgentOptions& options, Backend& backend);

// The session deadline: the agent mode ends this long after it starts listening when no
// authenticated connection has claimed the session.
inline constexpr std::int64_t kUnclaimedSessionTimeoutMs = 30'000;

}  // namespace tep_computer_use
