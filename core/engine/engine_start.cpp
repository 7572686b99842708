#include "core/engine/engine_start.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/cloud/broker.hpp"
#include "core/engine/engine_failure.hpp"
#include "core/engine/history_backup.hpp"
#include "core/engine/leftover_engine.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/engine/links.hpp"
#include "core/engine_config/document.hpp"
#include "core/engine_config/engine_start.hpp"
#include "core/env/debug_log.hpp"
#include "core/env/which.hpp"
#include "core/lab/lab_projects.hpp"
#include "core/runtime/harness.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/proxy.hpp"
#include "core/runtime/workspace.hpp"
#include "core/user_agents/agents.hpp"

namespace tep_core::engine {

namespace fs = std::filesystem;
namespace ec = tep_core::engine_config;

namespace {

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<std::string> read_plain_file(const fs::path& path) {
  return read_whole_file(path).value_or(std::nullopt);
}

// An engine that an earlier run of this data folder left running would share the
// database and files of the one about to start, and holds memory nobody uses: it is
// ended first, but only when it is provably that engine.
void end_engine_left_behind(const env::Env& env, const fs::path& root) {
  const LeftoverOutcome outcome = end_leftover_engine(root, std::chrono::seconds(10));
  const std::string pid = std::to_string(outcome.pid);
  switch (outcome.kind) {
    case Leftover::None:
      break;
    case Leftover::NotOurs:
      debug_log::append(env, "[opencode] the recorded engine process " + pid +
                                 " is not this data folder's engine; left it alone");
      break;
    case Leftover::Guarded:
      debug_log::append(env, "[opencode] the recorded engine process " + pid +
                                 " still belongs to a running application; left it alone");
      break;
    case Leftover::Ended:
      debug_log::append(
          env, "[opencode] ended the engine an earlier run left running (process " + pid + ")");
      break;
    case Leftover::Survived:
      debug_log::append(env, "[opencode] the engine an earlier run left running (process " + pid +
                                 ") did not end within 10 s");
      break;
  }
}

std::optional<fs::path> executable_path() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
}

// ---- deployment of bundled files ---------------------------------------------------

// Copies the regular files directly inside `source` into `target`, overwriting.
template <class OnFailure>
void copy_flat(const fs::path& source, const fs::path& target, std::string_view extension,
               OnFailure on_failure) {
  std::error_code error;
  fs::directory_iterator it(source, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const fs::path& file = it->path();
    if (!it->is_regular_file(error)) continue;
    if (!extension.empty() && file.extension() != std::string(".") + std::string(extension)) {
      continue;
    }
    std::error_code copy_error;
    fs::copy_file(file, target / file.filename(), fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) on_failure(file, copy_error.message());
  }
}

void deploy_computer_runtime(const env::Env& env, const fs::path& engine_dir) {
  auto source = env.resource("computer");
  if (!source || !is_folder(*source)) return;
  const fs::path target = engine_dir / "computer";
  if (auto made = ensure_dirs(target); !made) {
    say("failed to create computer runtime directory: " + made.error().message());
    return;
  }
  copy_flat(*source, target, "", [](const fs::path& file, const std::string& message) {
    say("failed to deploy computer runtime " + file.string() + ": " + message);
  });
}

void remove_legacy_plugin_files(const fs::path& engine_dir) {
  static constexpr std::string_view kNames[] = {"goal-plugin.server.js",
                                                ".opencode-plugin-version",
                                                "browser-guard.ts",
                                                "history-guard.ts",
                                                "origin.ts",
                                                "tools/present_artifact.ts",
                                                "tools/ssh_connect.ts",
                                                "tools/computer.ts",
                                                "agent-roles.ts",
                                                "tool-manuals.ts",
                                                "conversation-search.ts",
                                                "llm-batch.ts",
                                                "lab-search.ts",
                                                "agent-builder.ts",
                                                "data-reads.ts",
                                                "announce-continue.ts"};
  for (std::string_view name : kNames) {
    const fs::path path = engine_dir / fs::path(std::string(name));
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) continue;
    if (!fs::remove(path, error) && error)
      say("failed to remove " + path.string() + ": " + error.message());
  }
  std::error_code error;
  if (fs::is_empty(engine_dir / "tools", error) && !error) fs::remove(engine_dir / "tools", error);
}

// The shipped agents, commands and tools. The tools are plain modules that the engine loads
// from its "tool" folder under their file names; the builder agents' own rules are the only
// ones that allow them. The engine's packages are placed first (deploy_engine_packages), so
// that the tool folder costs the start nothing.
void deploy_profiles(const env::Env& env, const fs::path& engine_dir) {
  struct Profile {
    const char* resource;
    const char* name;
    const char* extension;
  };
  const Profile kProfiles[] = {{"profile/agent", "agent", "md"},
                               {"profile/command", "command", "md"},
                               {"profile/tool", "tool", "js"}};
  for (const auto& [resource, name, extension] : kProfiles) {
    auto source = env.resource(resource);
    if (!source || !is_folder(*source)) continue;
    const fs::path target = engine_dir / name;
    if (auto made = ensure_dirs(target); !made) {
      say(std::string("failed to create profile ") + name +
          " directory: " + made.error().message());
      continue;
    }
    copy_flat(*source, target, extension, [&](const fs::path& file, const std::string& message) {
      say(std::string("failed to deploy profile ") + name + " " + file.string() + ": " + message);
    });
  }
}

// The configuration chain with what this start knows: the relay (set up first, when the
// cloud switch is on and a device is signed in), the instruction and research prompt
// texts and the plugin. Answers the relay the engine was given, if any.
Result<std::shared_ptr<cloud::Broker>> prepare_configuration(const env::Env& env,
                                                             const fs::path& root,
                                                             const RelayCatalog& catalog) {
  engine_config::EngineStartInputs inputs;
  if (auto self = executable_path(); self && is_valid_utf8(self->string())) {
    inputs.executable = self->string();
    if (auto browser = env::sidecar_bin("agent-browser");
        browser && is_valid_utf8(browser->string())) {
      inputs.agent_browser = browser->string();
    }
  }
  inputs.plugin_source = env.resource("tep-plugin");
  inputs.app_instructions = runtime::app_instructions(root) + user_agents::roster(env);
  inputs.research_prompt = std::string(research_prompt());
  inputs.close_legacy_browser = [] { env::close_legacy_agent_browser(); };
  user_agents::refresh(env);
  auto relay = TRY(quamor_broker(env));
  inputs.cloud_enabled = TRY(cloud_enabled(env));
  if (relay) {
    // The engine holds the relay's capability as its provider key, never the device token.
    inputs.relay_base_url = relay->local_url();
    inputs.relay_key = relay->capability();
    const std::string device_file = (root / kCapabilityFileName).string();
    if (catalog.connected_services && inputs.executable && is_valid_utf8(device_file)) {
      inputs.composio =
          engine_config::RelayLaunch{*inputs.executable, relay->local_url(), device_file};
    }
  }
  if (inputs.cloud_enabled) inputs.catalog = catalog.models;
  TRY(engine_config::prepare_engine_config(env, inputs));
  return relay;
}

}  // namespace

// ---- public operations -----------------------------------------------------------------

// The engine's own package folder in its configuration folder. With a "tool" folder present
// the engine installs its plugin package there from the network before it answers its first
// request (ten to fifteen seconds on a fresh folder, far longer or never offline), unless the
// folder already holds that installation: its manifest, its lock file and node_modules. The
// installation ships beside the executable (scripts/setup installs it from its lock file), so
// it is copied in once, when the lock file in place is not the shipped one; the lock file goes
// last, so that an interrupted copy is redone at the next start.
void deploy_engine_packages(const env::Env& env, const fs::path& engine_dir) {
  auto source = env.resource("engine-packages");
  if (!source || !is_regular(*source / "package-lock.json") ||
      !is_folder(*source / "node_modules")) {
    return;
  }
  const fs::path lock = engine_dir / "package-lock.json";
  const std::optional<std::string> shipped = read_plain_file(*source / "package-lock.json");
  if (!shipped) return;
  if (read_plain_file(lock) == shipped && is_folder(engine_dir / "node_modules")) return;
  auto deploy = [&]() -> Status {
    std::error_code error;
    fs::remove(lock, error);
    fs::remove_all(engine_dir / "node_modules", error);
    if (error) return fail(error.message());
    TRY_STATUS(copy_dir(*source / "node_modules", engine_dir / "node_modules"));
    const std::optional<std::string> manifest = read_plain_file(*source / "package.json");
    if (!manifest) return fail("the shipped package.json cannot be read");
    TRY_STATUS(write_atomic(engine_dir / "package.json", *manifest));
    return write_atomic(lock, *shipped);
  };
  if (auto done = deploy(); !done) {
    say("failed to deploy the engine's packages: " + done.error().message());
  }
}

void deploy_skills(const env::Env& env, const fs::path& engine_dir) {
  const fs::path target = engine_dir / "skills";
  bool complete = true;
  std::set<std::string> deployed;
  for (const char* entry : {"skills", "skills-office", "skills-agent-browser", "skills-core"}) {
    auto source = env.resource(entry);
    if (!source || !is_folder(*source)) {
      complete = false;
      continue;
    }
    auto deploy = [&]() -> Status {
      TRY_STATUS(ensure_dirs(target));
      std::error_code error;
      fs::directory_iterator it(*source, error);
      if (error) return fail(error.message());
      for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return fail(error.message());
        const fs::path skill = it->path();
        const std::string name = skill.filename().string();
        if (name == "user" || !is_folder(skill) || !is_regular(skill / "SKILL.md")) continue;
        const fs::path placed = target / name;
        if (fs::exists(fs::symlink_status(placed, error))) {
          fs::remove_all(placed, error);
          if (error) return fail(error.message());
        }
        TRY_STATUS(copy_dir(skill, placed));
        deployed.insert(name);
      }
      return {};
    };
    if (auto done = deploy(); !done) {
      say(std::string("failed to deploy bundled skills (") + entry +
          "): " + done.error().message());
      complete = false;
    }
  }
  // Pruning after a partial deployment would delete skills that merely failed to copy.
  if (!complete) return;
  std::error_code error;
  fs::directory_iterator it(target, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const fs::path skill = it->path();
    const std::string name = skill.filename().string();
    if (name == "user" || deployed.count(name) || !is_folder(skill) ||
        !is_regular(skill / "SKILL.md")) {
      continue;
    }
    std::error_code ignored;
    fs::remove_all(skill, ignored);
  }
}

void quarantine_unreadable_configs(const env::Env& env, const fs::path& engine_dir) {
  for (const char* name : {"opencode.json", "opencode.jsonc"}) {
    const fs::path file = engine_dir / name;
    // Text that is not UTF-8 is as unreadable to every edit as a syntax error or a
    // document nested past the reading limit, so it is set aside with the same notice.
    const std::optional<fs::path> moved = ec::set_aside_if_unreadable(file);
    if (!moved) continue;
    (void)write_atomic(file, "{}\n", FileMode::Private);
    if (auto notice = config_quarantine_notice_file(env)) {
      (void)write_atomic(*notice, moved->string());
      debug_log::append(env, "[config] unreadable config moved to " + moved->string() +
                                 " and rebuilt \u2014 the runtime would not start on it");
    }
  }
}

std::optional<fs::path> config_quarantine_notice_file(const env::Env& env) {
  auto root = runtime_root(env);
  if (!root) return std::nullopt;
  return *root / "config-quarantine.txt";
}

std::optional<std::string> take_config_quarantine_notice(const env::Env& env) {
  auto file = config_quarantine_notice_file(env);
  if (!file) return std::nullopt;
  auto text = read_plain_file(*file);
  if (!text) return std::nullopt;
  std::error_code error;
  fs::remove(*file, error);
  std::string trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<process::Child> spawn_sidecar(const env::Env& env, std::uint16_t port,
                                     std::uint64_t generation, const RelayCatalog& catalog) {
  const fs::path root = TRY(runtime_root(env));
  const fs::path xdg_config = root / "xdg-config";
  const fs::path xdg_data = root / "xdg-data";
  const fs::path xdg_cache = root / "xdg-cache";
  const fs::path xdg_state = root / "xdg-state";
  const fs::path workspace = TRY(workspace_dir(env));
  // The engine keeps credentials and conversations in these folders: private from the
  // moment they exist.
  for (const fs::path& folder : {xdg_config, xdg_data, xdg_cache, xdg_state}) {
    TRY_STATUS(ensure_dirs(folder, FileMode::Private));
  }
  end_engine_left_behind(env, root);
  // The engine unpacks a native library of about 5 MB into its temporary folder each time
  // it first searches a folder's files, and never removes it: in the system's temporary
  // folder every start would leave one more. It unpacks into a folder of its own, emptied
  // here, where no engine runs any more (a missing folder would silently empty its
  // searches, so it is made before the start).
  const fs::path engine_tmp = root / "engine-tmp";
  {
    std::error_code ignored;
    fs::remove_all(engine_tmp, ignored);
  }
  TRY_STATUS(ensure_dirs(engine_tmp, FileMode::Private));

  auto backup = engine::back_up_opencode_1(root);
  if (!backup) {
    debug_log::append(env, "OpenCode 1 history backup failed: " + backup.error().message());
    return fail(
        "Quamor could not back up your conversation history before upgrading it, so it left "
        "everything as it was and did not start: " +
        backup.error().message() + ". Free some disk space, then restart Quamor.");
  }
  if (*backup) debug_log::append(env, "OpenCode 1 history copied to " + (*backup)->string());

  const fs::path engine_dir = TRY(xdg_config_home(env)) / "opencode";
  (void)ensure_dirs(engine_dir, FileMode::Private);
  deploy_skills(env, engine_dir);
  deploy_computer_runtime(env, engine_dir);
  remove_legacy_plugin_files(engine_dir);
  deploy_engine_packages(env, engine_dir);
  deploy_profiles(env, engine_dir);
  harness::hide_legacy_harnesses(env);
  quarantine_unreadable_configs(env, engine_dir);
  const std::shared_ptr<cloud::Broker> relay = TRY(prepare_configuration(env, root, catalog));

  const char* home_value = std::getenv("HOME");
  std::string home = home_value && is_valid_utf8(home_value) ? home_value : "";

  const std::optional<fs::path> program = env.links<Links>()->program();
  if (!program) return fail("bundled OpenCode binary not found next to the executable");

  process::Command command(*program);
  command.add_args({"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port), "--cors",
                    kWindowOrigin});
  command.set_env("OPENCODE_SERVER_PASSWORD", env::runtime_password())
      .set_env("QUAMOR_SIDECAR_PORT", std::to_string(port))
      .set_env("XDG_CONFIG_HOME", xdg_config.string())
      .set_env("XDG_DATA_HOME", xdg_data.string())
      .set_env("XDG_CACHE_HOME", xdg_cache.string())
      .set_env("XDG_STATE_HOME", xdg_state.string())
      .set_env("BUN_TMPDIR", engine_tmp.string())
      .set_env("OPENCODE_DISABLE_CLAUDE_CODE", "1")
      .set_env("OPENCODE_DISABLE_PROJECT_CONFIG", "1")
      .set_env("HOME", home)
      .set_env("TEPWORK_APP_VERSION", env.version())
      .set_env("PATH", env::agent_path(root))
      .set_env("MPLBACKEND", "Agg");
  if (auto ssh = ssh_config_path(env)) command.set_env("TEPWORK_SSH_CONFIG", ssh->string());
  // The cloud variables, by the switch as it reads now. The sessions' lab projects file is
  // named only with the switch on (the engine reads it without a lock; the application
  // replaces it whole); a runtime folder that cannot be made leaves it unnamed.
  command.remove_env("QUAMOR_LAB_PROJECTS_FILE");
  if (TRY(cloud_enabled(env))) {
    if (auto lab_projects = lab::lab_projects_file(env))
      command.set_env("QUAMOR_LAB_PROJECTS_FILE", lab_projects->string());
    if (relay) {
      command.set_env("QUAMOR_SERVER_URL", relay->local_url())
          .set_env("QUAMOR_DEVICE_FILE", (root / kCapabilityFileName).string());
    } else {
      command.remove_env("QUAMOR_SERVER_URL").remove_env("QUAMOR_DEVICE_FILE");
    }
    if (auto user = signed_in_user_id(env)) {
      command.set_env("QUAMOR_USER_ID", *user);
    } else {
      command.remove_env("QUAMOR_USER_ID");
    }
  } else {
    for (const char* name : {"QUAMOR_SERVER_URL", "QUAMOR_DEVICE_FILE", "QUAMOR_USER_ID"}) {
      command.remove_env(name);
    }
  }
  if (auto computer = computer_use_provider_dir(env)) {
    command.set_env("TEPWORK_COMPUTER_USE_DIR", computer->string());
  }
  if (auto python = env::managed_python_env(root)) command.set_env("VIRTUAL_ENV", python->string());
  const runtime::ProxySetting proxy = runtime::read_proxy_setting(env);
  for (auto& [name, value] : runtime::resolve_proxy_env(proxy.mode, proxy.url))
    command.set_env(name, value);
  runtime::record_sidecar_proxy(runtime::effective_proxy(proxy.mode, proxy.url).value_or(""));
  command.current_dir(workspace)
      .set_stdin(process::Stdio::Inherit)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Pipe);

  auto spawned = spawn_tied_to_our_lifetime(command);
  if (!spawned) return fail("failed to spawn opencode: " + spawned.error().message());
  process::Child child = std::move(*spawned);
  // Without the record a later run could not recognise this engine, should it ever be
  // left behind; the engine still ends with the application, so the start goes on.
  if (auto recorded = write_engine_record(root, child, port, *program); !recorded) {
    say("could not record the engine process: " + recorded.error().message());
  }

  // The engine's end is noticed through the process itself, not only through the end of
  // its standard error, which a child it left behind may keep open.
  UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  UniqueFd stderr_fd = std::move(child.stderr_pipe());
  env.runtime().restart_stderr_tail(generation);
  try {
    std::thread([env, stderr_fd = std::move(stderr_fd), exit_fd = std::move(exit_fd),
                 generation]() mutable {
      drain_stderr(env, stderr_fd.get(), exit_fd.get(), generation);
      stderr_fd.reset();
      record_engine_exit(env, generation);
    }).detach();
  } catch (const std::system_error& error) {
    // Dropping the child stops its whole group: no engine runs unrecorded.
    return fail(std::string("failed to start the engine's standard-error reader: ") + error.what());
  }
  return child;
}

}  // namespace tep_core::engine
