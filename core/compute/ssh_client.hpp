#pragma once
// The OpenSSH client as the workbench calls it. Every argument list given to `ssh` is
// built here, so the options the other modules rely on (batch mode, strict host keys, the
// managed configuration, the master's own options) are written down in one place.
//
// Each list ends with "--" and the target, so a target can never be read as an option;
// targets have passed `is_safe_host` before they get here.
#include <optional>
#include <string>
#include <vector>

namespace tep_core::compute::ssh_client {

// The program, looked up along the application's PATH.
inline constexpr const char* kProgram = "ssh";

// A short non-interactive command: never prompts, at most 8 s to connect, unknown host
// keys refused. Without a managed configuration (it could not be made) the call connects
// on its own.
std::vector<std::string> batch_args(const std::optional<std::string>& config,
                                    const std::string& host, const std::string& remote_command);

// The interactive connection master, run in a pseudo-terminal: sixteen arguments.
std::vector<std::string> master_args(const std::string& config, const std::string& host);

// The control requests to a running master: "check" (exit status 0 exactly when a master
// answers) and "exit" (the master ends).
enum class Control { Check, Exit };
std::vector<std::string> control_args(const std::string& config, Control request,
                                      const std::string& host);

}  // namespace tep_core::compute::ssh_client
