#include "core/platform/process_info.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string_view>

#include "core/base/files.hpp"
#include "core/base/text.hpp"

namespace tep_core::platform {

namespace {

std::string proc_path(int pid, std::string_view rest) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(rest);
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// A process's record under /proc, whole, or nothing when the process is gone or the file
// cannot be read.
std::optional<std::string> read_proc_file(const std::string& path) {
  auto text = tep_core::read_small_file(path);
  if (!text) return std::nullopt;
  return *text;
}

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The numeric entries of a /proc folder, in increasing order.
std::vector<int> numeric_entries(const std::string& folder) {
  std::vector<int> numbers;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return numbers;
  while (dirent* entry = ::readdir(dir)) {
    if (auto number = parse_number(entry->d_name)) numbers.push_back(*number);
  }
  ::closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The fields of /proc/PID/stat after the command name, which is in parentheses and may hold
// spaces and parentheses itself: field 0 here is the state, 1 the parent, 2 the group.
std::vector<std::string_view> stat_fields(const std::string& stat) {
  std::vector<std::string_view> fields;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::string_view rest(stat);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space);
  }
  return fields;
}

// Every process whose stat field `index` (after the name) equals `value`.
std::vector<int> processes_where(std::size_t index, int value) {
  std::vector<int> found;
  for (int pid : numeric_entries("/proc")) {
    auto stat = read_proc_file(proc_path(pid, "stat"));
    if (!stat) continue;
    auto fields = stat_fields(*stat);
    if (fields.size() > index && parse_number(fields[index]) == value) found.push_back(pid);
  }
  return found;
}

}  // namespace

std::vector<std::string> open_files(int pid) {
  std::vector<std::string> names;
  if (pid <= 0) return names;
  const std::string folder = proc_path(pid, "fd");
  for (int fd : numeric_entries(folder)) {
    if (auto target = read_link(folder + "/" + std::to_string(fd)))
      names.push_back(to_valid_utf8(*target));
  }
  return names;
}

std::optional<std::string> process_cwd(int pid) {
  if (pid <= 0) return std::nullopt;
  auto folder = read_link(proc_path(pid, "cwd"));
  if (!folder || folder->empty()) return std::nullopt;
  return to_valid_utf8(*folder);
}

std::optional<std::string> process_name(int pid) {
  if (pid <= 0) return std::nullopt;
  auto name = read_proc_file(proc_path(pid, "comm"));
  if (!name) return std::nullopt;
  if (!name->empty() && name->back() == '\n') name->pop_back();
  if (name->empty()) return std::nullopt;
  return to_valid_utf8(*name);
}

std::vector<int> group_members(int group) {
  if (group <= 0) return {};
  return processes_where(2, group);
}

std::vector<int> children(int pid) {
  std::vector<int> found;
  if (pid <= 0) return found;
  // The kernel keeps each thread's children; together they are the process's children.
  const std::string tasks = proc_path(pid, "task");
  for (int task : numeric_entries(tasks)) {
    auto list = read_proc_file(tasks + "/" + std::to_string(task) + "/children");
    if (!list) continue;
    std::istringstream words(*list);
    int child = 0;
    while (words >> child)
      if (child > 0) found.push_back(child);
  }
  return found;
}

}  // namespace tep_core::platform
