#include "core/compute/jupyter.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/env/layout.hpp"
#include "core/env/runtime_state.hpp"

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

}  // namespace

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
  std::lock_guard lock(running_mutex_);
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

  process::Command command(lab);
  command
      .add_args({"--no-browser", "--ip", "127.0.0.1", "--port", std::to_string(meta->port),
                 "--ServerApp.root_dir=" + to_valid_utf8(workspace.string())})
      .set_env("JUPYTER_TOKEN", meta->token)
      .current_dir(workspace)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  auto child = process::spawn(command);
  if (!child) {
    std::string reason = child.error().message();
    if (auto colon = reason.find(": "); colon != std::string::npos)
      reason = reason.substr(colon + 2);
    return fail("failed to start jupyter: " + reason);
  }
  if (auto folder = env_dir(env)) {
    std::ofstream pid_file(*folder / "jupyter.pid", std::ios::trunc);
    pid_file << child->pid();
  }
  {
    std::lock_guard lock(child_mutex_);
    child_ = std::move(*child);
  }
  {
    std::lock_guard lock(running_mutex_);
    running_ = true;
  }
  return status_of(env);
}

void JupyterServer::kill() {
  std::optional<process::Child> child;
  {
    std::lock_guard lock(child_mutex_);
    child.swap(child_);
  }
  if (child) {
    (void)child->signal_group(SIGKILL);
    (void)child->wait();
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
