#pragma once
// Looking at other processes from outside: what they hold open, where they are, what they
// are called, and who belongs to them. Used by the terminals' agent probe and by the agent
// accounts (which end the whole group of a sign-in).
//
// On Linux every answer is a read of /proc: no helper process is started. Each operation
// answers nothing (none, or an empty list) on any failure and never reports an error, since
// a process may end between any two reads.
#include <optional>
#include <string>
#include <vector>

namespace tep_core::platform {

// The targets of the process's open descriptors (file paths among them, and kernel names
// such as "pipe:[123]"), in increasing descriptor order.
std::vector<std::string> open_files(int pid);
// The process's current working folder; none when it cannot be read or is empty.
std::optional<std::string> process_cwd(int pid);
// The process's name as the kernel keeps it (/proc/PID/comm: at most 15 bytes, the file
// name of the program, or of the script for an interpreted program).
std::optional<std::string> process_name(int pid);
// The processes whose process group is `group`, in increasing process id order.
std::vector<int> group_members(int group);
// The direct children of the process.
std::vector<int> children(int pid);

}  // namespace tep_core::platform
