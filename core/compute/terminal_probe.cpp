/*
 * Decides from outside what runs in a terminal by testing process ids with two recognisers in a
 * fixed order: the session file named after the id first, then the process name together with its
 * open rollout files. probe() gives agent_of() the foreground leader and, if that yields nothing,
 * its direct children until one matches. A Codex id that was found goes into a mutex-guarded map
 * shared by all callers; Claude answers and misses are not kept, so they are looked up again on
 * the next probe. A step that fails ends in an empty optional, not in an error for the caller.
 */
#include "core/compute/terminal_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/platform/process_info.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeadBuffer = 8192;
constexpr std::size_t kHeadLimit = 1024 * 1024;
constexpr std::size_t kCacheLimit = 256;

// Process id to Codex session id, for the life of the application.
struct CodexCache {
  std::mutex mutex;
  std::map<std::uint32_t, std::string> ids;
};

// Built on the first call; C++ makes that initialisation happen once even when several threads
// arrive together.
CodexCache& codex_cache() {
  static CodexCache cache;
  return cache;
}

std::optional<fs::path> claude_folder() {
  // The variable names the folder itself, so ".claude" is added only to HOME.
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(dir);
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".claude";
  return std::nullopt;
}

std::optional<std::string> claude_session(int pid) {
  auto folder = claude_folder();
  if (!folder) return std::nullopt;
  auto text = read_whole_file(*folder / "sessions" / (std::to_string(pid) + ".json"));
  // The result has two layers, and both must hold a value before the double dereference below.
  if (!text || !*text) return std::nullopt;
  auto document = json::parse(**text);
  if (!document || !document->is_object()) return std::nullopt;
  const std::string* id = json::string_member(*document, "sessionId");
  if (!id || id->empty()) return std::nullopt;
  return *id;
}

bool is_codex_name(const std::string& name) {
  // rfind with position 0 is a prefix test: "codex-x" matches, "codexx" and "my-codex" do not.
  return name == "codex" || name.rfind("codex-", 0) == 0;
}

std::optional<std::string> codex_session(int pid) {
  std::vector<fs::path> rollouts;
  for (const std::string& name : platform::open_files(pid))
    if (is_codex_rollout(name)) rollouts.emplace_back(name);
  auto newest = newest_rollout(rollouts);
  if (!newest) return std::nullopt;
  // Opening the path again gives a descriptor with its own offset, so reading starts at the first
  // line wherever the agent's own descriptor stands.
  UniqueFd file(::open(newest->c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  return parse_codex_rollout_head(file.get());
}

}  // namespace

Json to_json(const TerminalProbe& probe) {
  Json answer = Json::object();
  answer["cwd"] = probe.cwd ? Json(*probe.cwd) : Json(nullptr);
  if (probe.agent)
    answer["agent"] = Json{{"kind", probe.agent->kind}, {"sessionId", probe.agent->session_id}};
  else
    answer["agent"] = nullptr;
  return answer;
}

TerminalProbe probe(std::optional<int> shell_pid, std::optional<int> foreground_group) {
  TerminalProbe answer;
  if (shell_pid) answer.cwd = platform::process_cwd(*shell_pid);
  // While the shell itself is in the foreground nothing else is looked at.
  if (!foreground_group || (shell_pid && *foreground_group == *shell_pid)) return answer;
  const int leader = *foreground_group;
  answer.agent = agent_of(leader);
  if (answer.agent) return answer;
  for (int child : platform::children(leader)) {
    answer.agent = agent_of(child);
    if (answer.agent) break;
  }
  return answer;
}

std::optional<TerminalAgent> agent_of(int pid) {
  if (pid <= 0) return std::nullopt;
  // Tested before the name, so a process with a valid session file counts as "claude" whatever it
  // is called.
  if (auto session = claude_session(pid)) return TerminalAgent{"claude", *session};

  auto name = platform::process_name(pid);
  if (!name || !is_codex_name(*name)) return std::nullopt;
  // The check for pid <= 0 above means this cast cannot wrap.
  const auto key = static_cast<std::uint32_t>(pid);
  CodexCache& cache = codex_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.ids.find(key); it != cache.ids.end())
      return TerminalAgent{"codex", it->second};
  }
  // The files are read without the cache's lock; two probes at once may both read them.
  auto session = codex_session(pid);
  // A miss is not stored, so an agent that has not opened its rollout yet is found by a later
  // probe.
  if (!session) return std::nullopt;
  {
    std::lock_guard lock(cache.mutex);
    // Emptying the map bounds it without tracking age; a dropped id is read from the files again
    // when next asked for.
    if (cache.ids.size() > kCacheLimit) cache.ids.clear();
    cache.ids[key] = *session;
  }
  return TerminalAgent{"codex", *session};
}

bool is_codex_rollout(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.size() < 8 || name.rfind("rollout-", 0) != 0) return false;
  if (name.size() < 6 || name.compare(name.size() - 6, 6, ".jsonl") != 0) return false;
  // Whole components are compared, so a folder called "my-sessions" does not count.
  for (const auto& component : path)
    if (component == "sessions") return true;
  return false;
}

std::optional<fs::path> newest_rollout(const std::vector<fs::path>& paths) {
  std::optional<fs::path> newest;
  std::optional<timespec> newest_time;
  for (const fs::path& path : paths) {
    if (!is_codex_rollout(path)) continue;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    const timespec time = info.st_mtim;
    // Nanoseconds matter only when the seconds are equal: 11 s 0 ns beats 10 s 900 ns.
    const bool later_or_equal =
        !newest_time || time.tv_sec > newest_time->tv_sec ||
        (time.tv_sec == newest_time->tv_sec && time.tv_nsec >= newest_time->tv_nsec);
    if (later_or_equal) {
      newest = path;
      newest_time = time;
    }
  }
  return newest;
}

// Reads from the descriptor's current offset and leaves closing it to the caller.
std::optional<std::string> parse_codex_rollout_head(int fd) {
  std::string line;
  char buffer[kHeadBuffer];
  bool ended = false;
  while (!ended && line.size() < kHeadLimit) {
    // The last read shrinks to what the limit leaves: with 1048000 bytes held, 576 are asked for.
    const std::size_t want = std::min(sizeof buffer, kHeadLimit - line.size());
    const ssize_t count = ::read(fd, buffer, want);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // At the end of the file, a line without a newline is still parsed.
    if (count == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(count));
    const auto newline = chunk.find('\n');
    // Without a newline, find gives npos and substr takes the whole chunk; otherwise the bytes
    // from the newline on are dropped.
    line.append(chunk.substr(0, newline));
    ended = newline != std::string_view::npos;
  }
  // A first line that does not end within the limit is cut there and fails to parse.
  auto document = json::parse(line);
  if (!document || !document->is_object()) return std::nullopt;
  const std::string* type = json::string_member(*document, "type");
  if (!type || *type != "session_meta") return std::nullopt;
  const Json* payload = json::member(*document, "payload");
  if (!payload || !payload->is_object()) return std::nullopt;
  const Json* id = json::member(*payload, "id");
  // The fallback applies only when "id" is absent; an "id" of the wrong type yields nothing even
  // beside a good "session_id".
  if (!id) id = json::member(*payload, "session_id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace tep_core::compute
