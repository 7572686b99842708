#pragma once
// The port and resource monitor of the status bar: the process list (from `ps`), the
// application's process tree, its use of memory and CPU by group, and the TCP ports the
// tree listens on (from /proc/net/tcp and tcp6 and each process's open sockets, the Linux
// form of `lsof -iTCP -sTCP:LISTEN`).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::platform {

struct ProcessRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint64_t rss = 0;  // KiB, as ps prints it
  double pcpu = 0;
  std::string comm;
};

// One line of `ps -Ao pid=,ppid=,rss=,pcpu=,comm=`; nothing for a line that does not parse
// (a header, a short line). The command is the rest of the line, spaces kept.
std::optional<ProcessRow> parse_ps(std::string_view line);

// Runs ps and parses its output. Fails with "could not read the process list: {reason}".
[[nodiscard]] Result<std::vector<ProcessRow>> read_processes();

// The rows of `root` and all its descendants: the root, then a depth-first walk that
// visits the children of the most recently found process first.
std::vector<ProcessRow> tree_of(const std::vector<ProcessRow>& rows, std::uint32_t root);

struct ResourceGroup {
  std::string kind{};  // "terminal", "kernel" or "app"
  std::string id{};
  std::string label{};
  std::uint64_t memory_bytes = 0;
  double cpu_percent = 0;
  std::uint64_t process_count = 0;
};

struct ResourceUsage {
  std::uint64_t memory_bytes = 0;
  std::uint64_t process_count = 0;
  double cpu_percent = 0;
  std::vector<ResourceGroup> groups;
};

// Groups by process id: (kind, id). Every group's tree is counted in its group; what is
// left of the application's own tree is the group "app". Largest memory first.
std::vector<ResourceGroup> group_usage(
    const std::vector<ProcessRow>& rows, std::uint32_t app_pid,
    const std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>>& owners);

ResourceUsage resource_usage(
    const std::vector<ProcessRow>& rows, std::uint32_t app_pid,
    const std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>>& owners);

struct ListeningPort {
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::string command;
  bool is_public = true;
};

// One listening socket of the kernel's tables: its inode, and its local address written
// as lsof writes it ("127.0.0.1", "[::1]", "*" for a wildcard).
struct ListeningSocket {
  std::uint64_t inode = 0;
  std::string host;
  std::uint16_t port = 0;
};

// The listening sockets of one /proc/net/tcp or tcp6 text.
std::vector<ListeningSocket> parse_proc_net_tcp(std::string_view text, bool ipv6);

// Loopback addresses are private; the wildcard and every other address is public.
bool is_public_host(std::string_view host);

// The listening TCP ports of the processes `owned` (in that order; one row per port, the
// first process and address found win), ordered by port.
[[nodiscard]] Result<std::vector<ListeningPort>> listening_ports_of(
    const std::vector<std::uint32_t>& owned);

}  // namespace tep_core::platform
