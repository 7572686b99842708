#include "core/compute/jupyter.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/http_client.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/env/layout.hpp"
#include "core/env/runtime_state.hpp"
#include "core/platform/process_info.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

namespace {

std::optional<ServerMeta> meta_from(std::string_view text) {
  auto document = strict::parse(text);
  if (!document || document->kind != strict::Kind::Object) return std::nullopt;
  if (!strict::refuse_repeated_members(*document)) return std::nullopt;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  for (const auto& member : document->members) {
    if (member.key == "port") {
      if (member.value.kind != strict::Kind::Unsigned || member.value.unsigned_integer > 65535)
        return std::nullopt;
      port = static_cast<std::uint16_t>(member.value.unsigned_integer);
    } else if (member.key == "token") {
      if (member.value.kind != strict::Kind::String) return std::nullopt;
      token = member.value.text;
    }
  }
  if (!port || !token) return std::nullopt;
  return ServerMeta{*port, *token};
}

std::vector<std::string> cmdline_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// How many of the server's last output lines are kept, and how long each may be.
constexpr std::size_t kKeptLines = 12;
constexpr std::size_t kLineLimit = 400;

// One process as found in /proc: its id and the kernel's start time of it, which tells a
// process from a later one that got the same id.
struct ProcessMark {
  int pid = 0;
  unsigned long long started = 0;
  bool operator<(const ProcessMark& other) const { return pid < other.pid; }
};

// The start time (field 22 of /proc/PID/stat) of a living process of this user; nothing
// when the process is gone, is a zombie or belongs to someone else.
std::optional<unsigned long long> start_time(int pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return std::nullopt;
  std::ifstream in(folder + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces and parentheses: the fields follow the last ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;
  std::string skip;
  for (int i = 4; i < 22; ++i) fields >> skip;
  unsigned long long started = 0;
  if (!(fields >> started)) return std::nullopt;
  return started;
}

// Every living descendant of `pid` (not `pid` itself), found by parentage.
std::vector<ProcessMark> descendants(int pid) {
  std::vector<ProcessMark> found;
  std::set<int> seen{pid};
  std::vector<int> pending{pid};
  while (!pending.empty()) {
    const int parent = pending.back();
    pending.pop_back();
    for (int child : platform::children(parent)) {
      if (!seen.insert(child).second) continue;
      if (auto started = start_time(child)) found.push_back({child, *started});
      pending.push_back(child);
    }
  }
  return found;
}

// The marked processes that still live as the same processes.
std::vector<ProcessMark> still_there(const std::vector<ProcessMark>& marks) {
  std::vector<ProcessMark> left;
  for (const auto& mark : marks)
    if (start_time(mark.pid) == mark.started) left.push_back(mark);
  return left;
}

HttpRequest server_request(const ServerMeta& meta, std::string method, std::string path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = "http://127.0.0.1:" + std::to_string(meta.port) + path;
  request.use_system_proxy = false;
  request.headers.emplace_back("Authorization", "token " + meta.token);
  request.connect_timeout_ms = 2000;
  request.timeout_ms = 5000;
  return request;
}

// Asks a running server to shut each of its kernels down (the server ends each one and
// waits for it); every failure is left to the process clean-up that follows.
void shut_kernels_down(const ServerMeta& meta) {
  auto listed = http_send(server_request(meta, "GET", "/api/kernels"));
  if (!listed || listed->status != 200) return;
  Json kernels;
  try {
    kernels = Json::parse(listed->body);
  } catch (const std::exception&) {
    return;
  }
  if (!kernels.is_array()) return;
  for (const auto& kernel : kernels) {
    if (!kernel.is_object() || !kernel.contains("id") || !kernel["id"].is_string()) continue;
    const std::string id = kernel["id"].get<std::string>();
    // Kernel ids are UUIDs; anything else is not put into a path.
    if (id.empty() || id.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
      continue;
    auto request = server_request(meta, "DELETE", "/api/kernels/" + id);
    request.timeout_ms = 15000;
    (void)http_send(request);
  }
}

}  // namespace

struct ServerOutput {
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::string> lines;
  std::string partial;
  bool done = false;

  void add(std::string_view chunk) {
    std::lock_guard lock(mutex);
    for (char c : chunk) {
      if (c == '\n' || c == '\r') {
        keep();
      } else if (partial.size() < kLineLimit) {
        partial.push_back(c);
      }
    }
  }
  void finish() {
    std::lock_guard lock(mutex);
    keep();
    done = true;
    finished.notify_all();
  }
  // Waits, at most `limit`, until the reader has read everything: a server that has just
  // exited may have left its last lines in the pipe.
  void wait_done(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    finished.wait_for(lock, limit, [&] { return done; });
  }
  // The kept lines joined by line feeds, with the token blanked out wherever it appears.
  std::string last_lines(const std::string& token) {
    std::lock_guard lock(mutex);
    std::string text;
    auto append = [&](const std::string& line) {
      if (!text.empty()) text += '\n';
      text += line;
    };
    for (const auto& line : lines) append(line);
    if (!trim(partial).empty()) append(trim(partial));
    if (!token.empty())
      for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at))
        text.replace(at, token.size(), "…");
    return to_valid_utf8(text);
  }

 private:
  void keep() {
    std::string line = trim(partial);
    partial.clear();
    if (line.empty()) return;
    lines.push_back(std::move(line));
    if (lines.size() > kKeptLines) lines.pop_front();
  }
};

namespace {

// Reads the server's two output pipes until both close (kernels the server started may
// hold them open after it ends), keeping the last lines.
void read_output(UniqueFd out, UniqueFd err, std::shared_ptr<ServerOutput> sink) {
  UniqueFd* pipes[2] = {&out, &err};
  char buffer[4096];
  while (out.valid() || err.valid()) {
    pollfd fds[2];
    int which[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->valid()) continue;
      fds[count] = pollfd{pipes[i]->get(), POLLIN, 0};
      which[count++] = i;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t n = ::read(pipes[which[k]]->get(), buffer, sizeof buffer);
      if (n > 0)
        sink->add(std::string_view(buffer, static_cast<std::size_t>(n)));
      else if (n == 0 || errno != EINTR)
        pipes[which[k]]->reset();
    }
  }
  sink->finish();
}

std::string with_output(std::string sentence, const std::string& output) {
  if (output.empty()) return sentence + ", and printed nothing.";
  return sentence + "; its last output was:\n" + output;
}

}  // namespace

JupyterServer::~JupyterServer() = default;

const std::vector<std::string>& jupyter_packages() {
  static const std::vector<std::string> packages = {"jupyterlab==4.4.1",
                                                    "jupyter-collaboration==4.0.2",
                                                    "jupyter-mcp-server",
                                                    "ipykernel",
                                                    "numpy",
                                                    "pandas",
                                                    "matplotlib",
                                                    "scipy",
                                                    "statsmodels",
                                                    "pyDOE3"};
  return packages;
}

std::optional<ServerMeta> load_meta(const env::Env& env) {
  auto folder = env_dir(env);
  if (!folder) return std::nullopt;
  auto text = read_small_file(*folder / "server.json");
  if (!text || !*text) return std::nullopt;
  return meta_from(**text);
}

Status setup_jupyter(const UvContext& context) {
  const fs::path folder = TRY(env_dir(context.env));
  TRY_STATUS(ensure_dirs(folder));
  if (!env_python(context.env)) TRY_STATUS(create_venv(context, folder));
  const fs::path python = TRY(env_bin(context.env, "python"));
  std::vector<std::string> args = {"pip", "install", "--python", to_valid_utf8(python.string())};
  for (const auto& package : jupyter_packages()) args.push_back(package);
  TRY_STATUS(run_uv(context, "uv pip install", args));
  if (load_meta(context.env)) return {};
  Json meta = Json::object();
  meta["port"] = env::free_port();
  meta["token"] = random_hex(16);
  // Private from the moment it exists: the token admits anyone who reads it.
  TRY_STATUS(
      write_atomic(TRY(env_dir(context.env)) / "server.json", json::dump(meta), FileMode::Private));
  return {};
}

std::vector<int> processes_running(const fs::path& program) {
  std::vector<int> found;
  const std::string target = program.string();
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == self) continue;
    struct stat info {};
    if (::stat(("/proc/" + name).c_str(), &info) != 0 || info.st_uid != me) continue;
    const auto args = cmdline_of(name);
    if ((args.size() >= 1 && args[0] == target) || (args.size() >= 2 && args[1] == target))
      found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

Json JupyterServer::status_of(const env::Env& env) {
  Json status = Json::object();
  auto lab = env_bin(env, "jupyter-lab");
  status["installed"] = lab && file_present(*lab);
  status["running"] = running();
  auto meta = load_meta(env);
  status["url"] = meta ? Json("http://127.0.0.1:" + std::to_string(meta->port)) : Json(nullptr);
  status["token"] = meta ? Json(meta->token) : Json(nullptr);
  auto mcp = env_bin(env, "jupyter-mcp-server");
  status["mcp_command"] =
      mcp && file_present(*mcp) ? Json(to_valid_utf8(mcp->string())) : Json(nullptr);
  return status;
}

bool JupyterServer::running() {
  bool ended = false;
  {
    std::lock_guard lock(child_mutex_);
    if (child_) {
      auto polled = child_->try_wait();
      ended = polled && polled->has_value();
    }
  }
  std::lock_guard lock(running_mutex_);
  // A server that has exited by itself is not reported as running; the next start
  // starts it again.
  if (ended) running_ = false;
  return running_;
}

std::optional<int> JupyterServer::pid() {
  std::lock_guard lock(child_mutex_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

Result<Json> JupyterServer::start(const env::Env& env) {
  std::lock_guard start(start_lock_);
  if (running()) return status_of(env);
  return spawn_lab(env);
}

Result<Json> JupyterServer::spawn_lab(const env::Env& env) {
  const fs::path lab = TRY(env_bin(env, "jupyter-lab"));
  if (!file_present(lab)) return fail("Jupyter is not set up yet");
  auto meta = load_meta(env);
  if (!meta) return fail("Jupyter setup is incomplete (no server meta)");
  const fs::path workspace = TRY(env::workspace_dir(env));
  // A server left running from this environment (by an earlier run of the application)
  // would keep the fixed port. Leftovers are found by their exact program path, so a
  // folder name with pattern characters still matches and no other program is touched.
  for (int pid : processes_running(lab)) ::kill(pid, SIGKILL);
  std::this_thread::sleep_for(pause_);

  std::vector<std::string> args = {"--no-browser",
                                   "--ip",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(meta->port),
                                   "--ServerApp.root_dir=" + to_valid_utf8(workspace.string())};
  // The server refuses to run as root unless told it may; the application runs as root
  // on build machines and in containers, where that refusal would be its only output.
  if (::geteuid() == 0) args.push_back("--allow-root");
  process::Command command(lab);
  command.add_args(args)
      .set_env("JUPYTER_TOKEN", meta->token)
      .current_dir(workspace)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto child = process::spawn(command);
  if (!child) {
    std::string reason = child.error().message();
    if (auto colon = reason.find(": "); colon != std::string::npos)
      reason = reason.substr(colon + 2);
    return fail("failed to start jupyter: " + reason);
  }
  auto output = std::make_shared<ServerOutput>();
  std::thread(read_output, std::move(child->stdout_pipe()), std::move(child->stderr_pipe()), output)
      .detach();
  if (auto folder = env_dir(env)) {
    std::ofstream pid_file(*folder / "jupyter.pid", std::ios::trunc);
    pid_file << child->pid();
  }

  // The server counts as running only once it answers with its token: a server that
  // refused to start, or another program on the port, must not be reported as running.
  auto probe = server_request(*meta, "GET", "/api/status");
  probe.timeout_ms = 3000;
  const auto deadline = std::chrono::steady_clock::now() + answer_limit_;
  while (true) {
    if (auto ended = child->try_wait(); ended && *ended) {
      output->wait_done(std::chrono::seconds(2));
      return fail(with_output("JupyterLab " + (*ended)->describe() + " before it answered",
                              output->last_lines(meta->token)));
    }
    if (auto answer = http_send(probe); answer && answer->status == 200) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)child->kill_group(std::chrono::seconds(2));
      output->wait_done(std::chrono::seconds(2));
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(answer_limit_).count();
      return fail(with_output("JupyterLab did not answer on port " + std::to_string(meta->port) +
                                  " within " + std::to_string(seconds) + " seconds and was stopped",
                              output->last_lines(meta->token)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    std::lock_guard lock(child_mutex_);
    child_ = std::move(*child);
    child_meta_ = *meta;
  }
  {
    std::lock_guard lock(running_mutex_);
    running_ = true;
  }
  return status_of(env);
}

void JupyterServer::kill() {
  std::optional<process::Child> child;
  std::optional<ServerMeta> meta;
  {
    std::lock_guard lock(child_mutex_);
    child.swap(child_);
    meta.swap(child_meta_);
  }
  if (child) {
    const bool alive = child->try_wait().value_or(std::nullopt) == std::nullopt;
    if (alive && meta) shut_kernels_down(*meta);
    // Found before the server ends: once it is gone its children are handed to another
    // parent and can no longer be told from anyone else's.
    const auto left = alive ? descendants(child->pid()) : std::vector<ProcessMark>{};
    (void)child->kill_group(std::chrono::seconds(3));
    // Kernels run in sessions of their own, out of reach of the group's signal. Each is
    // checked to be the same process (its start time) before it is signalled.
    for (const auto& mark : still_there(left)) ::kill(mark.pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!still_there(left).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& mark : still_there(left)) ::kill(mark.pid, SIGKILL);
    // They are not this process's children, so their new parent reaps them; wait until
    // each is gone (a zombie counts as gone).
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!still_there(left).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(running_mutex_);
  running_ = false;
}

void JupyterServer::reroot(const env::Env& env) {
  std::lock_guard start(start_lock_);
  if (!running()) return;
  kill();
  if (auto started = spawn_lab(env); !started)
    std::fprintf(stderr, "jupyter re-root failed: %s\n", started.error().message().c_str());
}

}  // namespace tep_core::compute
