/*
 * Turns the output of ps and the kernel's socket tables into the figures a resource and port
 * display needs. Process rows are read once and passed to tree_of, which both the totals and the
 * groups are built on. Ports are found separately, by matching the socket inodes in /proc/net with
 * the descriptors of the given processes. The parsers take plain text and skip lines they cannot
 * read, so one odd line does not spoil the result.
 */
#include "core/platform/process_monitor.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "core/base/files.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"

namespace tep_core::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }

// The next white-space separated field of `rest`, which moves past it.
std::string_view next_field(std::string_view& rest) {
  // At the end of the text both loops stop at once and the field is empty, which parse_number
  // rejects; short lines therefore need no length check. From "  12 ab" the field is "12" and "
  // ab" remains.
  std::size_t i = 0;
  while (i < rest.size() && is_space(rest[i])) ++i;
  std::size_t j = i;
  while (j < rest.size() && !is_space(rest[j])) ++j;
  auto field = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return field;
}

// The whole text must be a number: "12x" is refused, though out has then already been set to 12.
// Unsigned targets also refuse a minus sign.
template <class T>
bool parse_number(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// " 42 1 2048 0.5 My App" gives pid 42, parent 1, 2048 KiB, 0.5 percent and the name "My App". An
// empty name is accepted.
std::optional<ProcessRow> parse_ps(std::string_view line) {
  ProcessRow row;
  std::string_view rest = line;
  if (!parse_number(next_field(rest), row.pid)) return std::nullopt;
  if (!parse_number(next_field(rest), row.ppid)) return std::nullopt;
  if (!parse_number(next_field(rest), row.rss)) return std::nullopt;
  auto pcpu = next_field(rest);
  if (pcpu.empty()) return std::nullopt;
  // from_chars for double does not take a leading "+"; ps never prints one.
  if (!parse_number(pcpu, row.pcpu)) return std::nullopt;
  row.comm = trim(rest);
  return row;
}

Result<std::vector<ProcessRow>> read_processes() {
  process::Command command("ps");
  // The "=" after each column gives it an empty heading, so ps prints no header line. The name
  // comes last because it may contain spaces.
  command.args = {"-Ao", "pid=,ppid=,rss=,pcpu=,comm="};
  command.search_path(process::PathSearch::Yes).set_stdin(process::Stdio::Null);
  // ps with fixed columns reads numbers in the C locale's form.
  command.set_env("LC_ALL", "C");
  auto output = process::run_capture(std::move(command), std::nullopt);
  if (!output) {
    const std::string& text = output.error().message();
    // Keeps what follows the last ": ", so that outer context in the message is not repeated after
    // this function's own prefix.
    const auto colon = text.rfind(": ");
    return fail("could not read the process list: " +
                (colon == std::string::npos ? text : text.substr(colon + 2)));
  }
  std::vector<ProcessRow> rows;
  const std::string text = to_valid_utf8(output->stdout_text);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto row = parse_ps(line)) rows.push_back(std::move(*row));
    // When the last line has no newline, this moves past the end of the text and stops the loop.
    start = end + 1;
  }
  return rows;
}

// The index holds pointers into rows, which must stay unchanged during the walk. For root 1 with
// children 2 and 3, where 2 has child 4 and 3 has child 5, the result is 1, 2, 3, 5, 4. If root
// has no row of its own, its children are still found through their parent id.
std::vector<ProcessRow> tree_of(const std::vector<ProcessRow>& rows, std::uint32_t root) {
  std::unordered_map<std::uint32_t, std::vector<const ProcessRow*>> children;
  std::vector<ProcessRow> out;
  for (const auto& row : rows) {
    children[row.ppid].push_back(&row);
    if (row.pid == root) out.push_back(row);
  }
  std::set<std::uint32_t> visited{root};
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const auto id = stack.back();
    stack.pop_back();
    auto it = children.find(id);
    if (it == children.end()) continue;
    for (const ProcessRow* child : it->second) {
      // Skips processes already met, so a row that is its own parent, or a loop of parents, cannot
      // make the walk endless.
      if (!visited.insert(child->pid).second) continue;
      out.push_back(*child);
      stack.push_back(child->pid);
    }
  }
  return out;
}

namespace {

void add_rows(ResourceGroup& group, const std::vector<ProcessRow>& rows) {
  for (const auto& row : rows) {
    // ps reports KiB: an rss of 2048 adds 2097152 bytes.
    group.memory_bytes += row.rss * 1024;
    group.cpu_percent += row.pcpu;
    ++group.process_count;
  }
}

}  // namespace

std::vector<ResourceGroup> group_usage(
    const std::vector<ProcessRow>& rows, std::uint32_t app_pid,
    const std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>>& owners) {
  std::vector<ResourceGroup> groups;
  std::set<std::uint32_t> claimed;
  for (const auto& [pid, owner] : owners) {
    auto tree = tree_of(rows, pid);
    // The owner has ended and left no children in the list, so it gets no group.
    if (tree.empty()) continue;
    ResourceGroup group{owner.first, owner.second};
    // Starting at zero with a >= comparison lets even a process of size 0 name the group. Sizes
    // 10, 30, 30 pick the third.
    std::uint64_t largest = 0;
    for (const auto& row : tree) {
      claimed.insert(row.pid);
      // Among equal sizes the last one in tree order names the group.
      if (row.rss >= largest) {
        largest = row.rss;
        group.label = row.comm;
      }
    }
    add_rows(group, tree);
    groups.push_back(std::move(group));
  }
  std::vector<ProcessRow> rest;
  // Processes already counted for an owner are left out here, so the "app" group does not count
  // them again.
  for (auto& row : tree_of(rows, app_pid))
    if (!claimed.count(row.pid)) rest.push_back(std::move(row));
  if (!rest.empty()) {
    ResourceGroup app{"app"};
    add_rows(app, rest);
    groups.push_back(std::move(app));
  }
  // The stable sort keeps groups of equal memory in owner order, with "app" after them.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.memory_bytes > b.memory_bytes; });
  return groups;
}

ResourceUsage resource_usage(
    const std::vector<ProcessRow>& rows, std::uint32_t app_pid,
    const std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>>& owners) {
  ResourceUsage usage;
  ResourceGroup total;
  // The totals come from walking the application's tree, not from adding up the groups.
  add_rows(total, tree_of(rows, app_pid));
  usage.memory_bytes = total.memory_bytes;
  usage.process_count = total.process_count;
  usage.cpu_percent = total.cpu_percent;
  usage.groups = group_usage(rows, app_pid, owners);
  return usage;
}

std::vector<ListeningSocket> parse_proc_net_tcp(std::string_view text, bool ipv6) {
  std::vector<ListeningSocket> out;
  std::size_t start = text.find('\n');  // the first line names the columns
  // start rests on the newline before the next line, hence the + 1 in the offsets below.
  while (start != std::string_view::npos && start < text.size()) {
    auto end = text.find('\n', start + 1);
    std::string_view rest =
        text.substr(start + 1, (end == std::string_view::npos ? text.size() : end) - start - 1);
    start = end;
    next_field(rest);  // "sl"
    auto local = next_field(rest);
    next_field(rest);  // remote address
    auto state = next_field(rest);
    if (state != "0A") continue;  // TCP_LISTEN
    // Queues, timer, retransmits, uid and timeout come before the inode.
    for (int i = 0; i < 5; ++i) next_field(rest);
    std::uint64_t inode = 0;
    if (!parse_number(next_field(rest), inode)) continue;
    const auto colon = local.find(':');
    if (colon == std::string_view::npos) continue;
    auto hex_addr = local.substr(0, colon);
    unsigned port = 0;
    auto port_hex = local.substr(colon + 1);
    if (std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), port, 16).ec !=
            std::errc() ||
        port > 65535)
      continue;
    // The kernel prints the address as 32-bit words in host byte order.
    const std::size_t words = ipv6 ? 4 : 1;
    // Exactly eight digits per word are required, because the loop below reads eight characters at
    // a time.
    if (hex_addr.size() != words * 8) continue;
    unsigned char bytes[16] = {};
    bool ok = true;
    for (std::size_t w = 0; w < words && ok; ++w) {
      std::uint32_t word = 0;
      auto part = hex_addr.substr(w * 8, 8);
      ok = std::from_chars(part.data(), part.data() + 8, word, 16).ec == std::errc();
      // Copying the word in host order restores network order: on a little-endian machine 0100007F
      // becomes the bytes 7F 00 00 01, or 127.0.0.1.
      std::memcpy(bytes + w * 4, &word, 4);
    }
    if (!ok) continue;
    char buffer[INET6_ADDRSTRLEN] = {};
    bool any = std::all_of(bytes, bytes + words * 4, [](unsigned char b) { return b == 0; });
    std::string host;
    if (any) {
      host = "*";
    } else if (inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, buffer, sizeof buffer)) {
      // The brackets matter to is_public_host, which compares against "[::1]".
      host = ipv6 ? "[" + std::string(buffer) + "]" : std::string(buffer);
    } else {
      continue;
    }
    out.push_back({inode, host, static_cast<std::uint16_t>(port)});
  }
  return out;
}

bool is_public_host(std::string_view host) {
  return !(host.rfind("127.", 0) == 0 || host == "localhost" || host == "[::1]");
}

// The kernel tables give port and address by inode but no process; the descriptor links give the
// inodes a process holds. Joining the two yields the owner of a port.
Result<std::vector<ListeningPort>> listening_ports_of(const std::vector<std::uint32_t>& owned) {
  std::unordered_map<std::uint64_t, ListeningSocket> sockets;
  for (const auto& [file, v6] : {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
    auto text = read_whole_file(file);
    if (!text) return fail("could not list ports: " + text.error().message());
    if (!*text) continue;  // no IPv6 in this kernel
    for (auto& socket : parse_proc_net_tcp(**text, v6)) sockets.emplace(socket.inode, socket);
  }
  std::vector<ListeningPort> ports;
  std::set<std::uint16_t> seen;
  for (auto pid : owned) {
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) continue;  // gone, or not ours to read
    std::vector<int> fds;
    while (auto* entry = ::readdir(dir)) {
      int fd = 0;
      if (parse_number(std::string_view(entry->d_name), fd)) fds.push_back(fd);
    }
    ::closedir(dir);
    // readdir promises no order, and the first descriptor found for a port wins, so sorting keeps
    // the result repeatable.
    std::sort(fds.begin(), fds.end());
    std::string command;
    bool named = false;
    for (int fd : fds) {
      char target[64] = {};
      const std::string link = fd_dir + "/" + std::to_string(fd);
      auto n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string_view t(target, static_cast<std::size_t>(n));
      if (t.rfind("socket:[", 0) != 0 || t.back() != ']') continue;
      std::uint64_t inode = 0;
      // Removes the 8 characters of "socket:[" and the closing bracket: "socket:[4711]" has 13
      // characters, leaving 4 from position 8.
      if (!parse_number(t.substr(8, t.size() - 9), inode)) continue;
      auto it = sockets.find(inode);
      // One row per port number: a second socket on the same port, in this or a later process, is
      // dropped.
      if (it == sockets.end() || !seen.insert(it->second.port).second) continue;
      // The name is read once per process, and not before a port of that process is to be listed.
      if (!named) {
        auto comm = read_whole_file("/proc/" + std::to_string(pid) + "/comm");
        command = comm && *comm ? trim(**comm) : std::string();
        named = true;
      }
      ports.push_back({it->second.port, pid, command, is_public_host(it->second.host)});
    }
  }
  std::stable_sort(ports.begin(), ports.end(),
                   [](const auto& a, const auto& b) { return a.port < b.port; });
  return ports;
}

}  // namespace tep_core::platform
