/*
 * Assembles the argument vectors for ssh, one element per argument and without the program's name,
 * and starts nothing itself.
 */
#include "core/compute/ssh_client.hpp"

namespace tep_core::compute::ssh_client {

std::vector<std::string> batch_args(const std::optional<std::string>& config,
                                    const std::string& host, const std::string& remote_command) {
  std::vector<std::string> args;
  if (config) args = {"-F", *config};
  for (const char* option : {"BatchMode=yes", "ConnectTimeout=8", "StrictHostKeyChecking=yes"}) {
    args.emplace_back("-o");
    args.emplace_back(option);
  }
  // ssh hands the command to the remote shell, so any quoting inside it must suit that shell.
  args.insert(args.end(), {"--", host, remote_command});
  return args;
}

std::vector<std::string> master_args(const std::string& config, const std::string& host) {
  // -M makes this call a master despite "ControlMaster no" in the managed file, because ssh takes
  // command-line options before the file's.
  return {"-F", config,
          "-M", "-N",
          "-o", "BatchMode=no",
          "-o", "StrictHostKeyChecking=yes",
          "-o", "ControlPersist=8h",
          "-o", "ConnectTimeout=20",
          "-o", "NumberOfPasswordPrompts=3",
          "--", host};
}

std::vector<std::string> control_args(const std::string& config, Control request,
                                      const std::string& host) {
  return {"-F", config, "-O", request == Control::Check ? "check" : "exit", "--", host};
}

}  // namespace tep_core::compute::ssh_client
