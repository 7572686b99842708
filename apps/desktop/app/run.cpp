#include "apps/desktop/app/run.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "apps/desktop/app/links.hpp"
#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/single_instance.hpp"
#include "apps/desktop/shell/window_library.hpp"
#include "core/base/process.hpp"
#include "core/connectors/google_api.hpp"
#include "core/connectors/google_auth.hpp"
#include "core/engine/lifecycle.hpp"
#include "core/platform/cli_shim.hpp"
#include "core/platform/paths.hpp"
#include "core/projects/rename.hpp"

namespace vexa_workbench::app {

tep_core::Result<EnvPaths> resolve_env_paths(const AppContext& ctx) {
  EnvPaths paths;
  paths.data_dir = TRY(tep_core::platform::app_data_dir(ctx.identifier));
  paths.resource_dir = TRY(tep_core::platform::executable_dir());
  paths.documents_dir = tep_core::platform::documents_dir();
  return paths;
}

tep_core::Result<tep_core::env::Env> build_env(const AppContext& ctx) {
  EnvPaths paths = TRY(resolve_env_paths(ctx));
  return tep_core::env::Env::create(paths.data_dir, paths.resource_dir, paths.documents_dir,
                                    ctx.package.version)
      .with_full_access();
}

void prepare_env(const tep_core::env::Env& env, AppHandle* app) {
  link_subsystems(env, app);
  tep_core::project::recover_renames(env);
}

namespace {

// SIGTERM, SIGINT and SIGHUP end the application through the ordered shutdown, like a
// quit. The handler only writes one byte to a pipe; a named thread reads it and asks the
// shell to exit. (Blocking the signals instead is not enough: some threads of the web
// engine set their own signal masks.)
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_termination_signal(int) {
  int saved = errno;
  char b = 1;
  (void)!::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

void start_signal_thread(shell::Shell* shell) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The reading end blocks; only the handler's end must never block.
  ::fcntl(g_signal_pipe[0], F_SETFL, 0);
  struct sigaction sa {};
  sa.sa_handler = on_termination_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  std::thread([shell] {
    pthread_setname_np(pthread_self(), "signals");
    char b;
    while (::read(g_signal_pipe[0], &b, 1) == 1) shell->request_exit(0);
  }).detach();
}

// Everything before the event loop builds the application; a failure there ends the
// process with this one recognisable line, followed by the reason.
void report_build_failure(const std::string& reason) {
  std::fprintf(stderr, "error while building Quamor: %s\n", reason.c_str());
}

// The application's own end-to-end tests reach a loopback stand-in of Google: with the test
// bridge on, VEXA_TEST_GOOGLE_URL (an https address on 127.0.0.1) takes the place of every
// Google host, VEXA_TEST_GOOGLE_CA is the certificate trusted for it and
// VEXA_TEST_GOOGLE_TOKEN the access token handed out in place of a sign-in. Without the
// bridge the three are ignored; they leave the environment either way, so no child sees them.
void take_google_test_environment(bool bridge_enabled) {
  auto take = [](const char* name) {
    const char* value = std::getenv(name);
    std::string text = value != nullptr ? value : "";
    ::unsetenv(name);
    return text;
  };
  const std::string url = take("VEXA_TEST_GOOGLE_URL");
  const std::string ca = take("VEXA_TEST_GOOGLE_CA");
  const std::string token = take("VEXA_TEST_GOOGLE_TOKEN");
  if (!bridge_enabled || url.empty()) return;
  if (!url.starts_with("https://127.0.0.1:") || token.empty()) {
    std::fprintf(stderr,
                 "VEXA_TEST_GOOGLE_URL must be https://127.0.0.1:PORT and "
                 "VEXA_TEST_GOOGLE_TOKEN set; Google stays unconfigured.\n");
    return;
  }
  tep_core::google_api::Endpoints endpoints{url, url, url, url, url, std::nullopt};
  if (!ca.empty()) endpoints.ca_file = ca;
  tep_core::google_api::set_endpoints_for_tests(std::move(endpoints));
  tep_core::google_auth::set_access_token_for_tests(
      tep_core::google_auth::AccessToken{token, "researcher@example.org"});
}

}  // namespace

int run(int argc, char** argv) {
  tep_core::process::ignore_sigpipe();
  // Read and removed from the environment before any thread or child exists, so neither
  // the engine nor the web engine's processes ever inherit the bridge's token.
  auto test_bridge = shell::TestBridge::take_environment();
  const bool bridge_enabled = test_bridge.has_value();
  take_google_test_environment(bridge_enabled);

  // GTK, WebKit and everything they bring are mapped only now, when a window is wanted;
  // the tool-server modes of this executable never get here.
  auto window = shell::load_window_library_beside_executable();
  if (!window) {
    report_build_failure(window.error().message());
    return 1;
  }
  const shell::WindowLibrary& library = **window;

  // The generated context comes first: it names the data folder and the window.
  auto ctx = build_context_on_own_thread();
  auto paths = resolve_env_paths(*ctx);
  if (!paths) {
    report_build_failure(paths.error().message());
    return 1;
  }

  // A second launch hands over to the running application and ends.
  std::shared_ptr<shell::WindowHost> shell_holder;
  AppHandle* app_holder = nullptr;
  std::mutex shell_mutex;
  shell::SingleInstance::Options instance_options;
  instance_options.application_id = ctx->identifier;
  instance_options.fallback_dir = paths->data_dir;
  shell::Launch self;
  self.argv.assign(argv, argv + argc);
  std::error_code ec;
  self.cwd = std::filesystem::current_path(ec).string();
  auto instance = shell::SingleInstance::acquire(instance_options, self,
                                                 [&app_holder, &shell_mutex](const shell::Launch&) {
                                                   // The running application ignores the later
                                                   // launch's arguments and folder.
                                                   AppHandle* a = nullptr;
                                                   {
                                                     std::lock_guard lock(shell_mutex);
                                                     a = app_holder;
                                                   }
                                                   if (a) desktop::show_main(*a);
                                                 });
  if (!instance) {
    report_build_failure(instance.error().message());
    return 1;
  }
  if (instance->role == shell::SingleInstance::Role::HandedOver) return 0;

  shell::WindowOptions options;
  options.application_id = ctx->identifier;
  options.product_name = ctx->product_name;
  options.version = ctx->version;
  options.windows = ctx->windows;
  options.data_dir = paths->data_dir;
  options.test_bridge = std::move(test_bridge);
  options.person_waits = {&AsyncRuntime::waiting_on_person_begins,
                          &AsyncRuntime::waiting_on_person_ends};
  auto created = library.create_shell(std::move(options));
  if (!created) {
    report_build_failure(created.error().message());
    return 1;
  }
  {
    std::lock_guard lock(shell_mutex);
    shell_holder = std::shared_ptr<shell::WindowHost>(std::move(*created));
  }
  shell::WindowHost& shell = *shell_holder;

  AsyncRuntime runtime;
  AppHandle app(&shell, &runtime);
  {
    std::lock_guard lock(shell_mutex);
    app_holder = &app;
  }
  // Each command module registers the managed states it keeps (commands/module_list.hpp).
  commands::manage_module_states(app);
  link_desktop(app, ctx->updater, bridge_enabled);

  commands::Dispatcher dispatcher(app);
  shell.set_command_handler(
      [&dispatcher](shell::Invoke invoke) { return dispatcher.handle(std::move(invoke)); });

  shell.set_setup_hook([&app, &ctx, &library]() -> tep_core::Status {
    auto env = build_env(*ctx);
    if (!env) return tep_core::fail(env.error());
    prepare_env(*env, &app);
    const auto data_dir = env->data_dir();
    app.states().manage(std::make_shared<EnvState>(EnvState{std::move(*env)}));
    desktop::initialize(app, data_dir, library.make_tray(data_dir / "tray"),
                        shell::TrayImage{ctx->default_window_icon, 32, 32});
    // Nothing waits for the wrapper: it reports only on standard error.
    tep_core::platform::cli_shim::install_on_launch();
    return {};
  });

  shell.set_window_event_hook([&app](shell::WindowEvent& event) {
    // Background mode turns a close of the main window into a hide.
    desktop::on_window_event(app, event);
  });

  shell.set_run_event_hook([&app, &shell](shell::RunEventKind kind) {
    switch (kind) {
      case shell::RunEventKind::Reopen:
        desktop::show_main(app);
        break;
      case shell::RunEventKind::ExitRequested:
      case shell::RunEventKind::Exit:
        ordered_shutdown(app);
        break;
      default:
        break;
    }
  });

  start_signal_thread(&shell);
  int code = shell.run();
  {
    std::lock_guard lock(shell_mutex);
    app_holder = nullptr;
  }
  // The shell is about to go; the process is leaving anyway.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_IGN);
  runtime.shutdown();
  return code;
}

}  // namespace vexa_workbench::app
