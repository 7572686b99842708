#include "apps/desktop/app/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "apps/desktop/app/async_runtime.hpp"
#include "apps/desktop/app/env_state.hpp"
#include "apps/desktop/app/shutdown.hpp"
#include "apps/desktop/app/states.hpp"
#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/shell/gtk_shell.hpp"
#include "apps/desktop/shell/single_instance.hpp"
#include "core/base/process.hpp"
#include "core/platform/paths.hpp"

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

namespace {

// SIGTERM and SIGINT end the application through the ordered shutdown, like a quit.
// They are blocked in every thread and taken by one thread with sigwait, so no code
// runs inside a signal handler.
void block_termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_signal_thread(shell::Shell* shell) {
  std::thread([shell] {
    pthread_setname_np(pthread_self(), "signals");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    int sig = 0;
    while (sigwait(&set, &sig) == 0) shell->request_exit(0);
  }).detach();
}

}  // namespace

int run(int argc, char** argv) {
  tep_core::process::ignore_sigpipe();
  block_termination_signals();

  // The generated context comes first: it names the data folder and the window.
  auto ctx = build_context_on_own_thread();
  auto paths = resolve_env_paths(*ctx);
  if (!paths) {
    std::fprintf(stderr, "Quamor could not start: %s\n", paths.error().message().c_str());
    return 1;
  }

  // A second launch hands over to the running application and ends.
  std::shared_ptr<shell::GtkShell> shell_holder;
  auto instance = shell::SingleInstance::acquire(
      ctx->identifier, paths->data_dir, argc, argv, [&shell_holder] {
        if (auto s = shell_holder) s->show_window("main");
      });
  if (!instance) {
    std::fprintf(stderr, "Quamor could not start: %s\n", instance.error().message().c_str());
    return 1;
  }
  if ((*instance)->is_secondary()) return 0;

  shell::GtkShell::Options options;
  options.application_id = ctx->identifier;
  options.product_name = ctx->product_name;
  options.version = ctx->version;
  options.windows = ctx->windows;
  options.data_dir = paths->data_dir;
  auto created = shell::GtkShell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return 1;
  }
  shell_holder = std::shared_ptr<shell::GtkShell>(std::move(*created));
  shell::GtkShell& shell = *shell_holder;

  AsyncRuntime runtime;
  AppHandle app(&shell, &runtime);
  register_managed_states(app);

  commands::Dispatcher dispatcher(app);
  shell.set_command_handler(
      [&dispatcher](shell::Invoke invoke) { return dispatcher.handle(std::move(invoke)); });

  shell.set_setup_hook([&app, &ctx]() -> tep_core::Status {
    auto env = build_env(*ctx);
    if (!env) return tep_core::fail(env.error());
    app.states().manage(std::make_shared<EnvState>(EnvState{std::move(*env)}));
    // Background mode and its tray arrive with their own subsystem.
    app.states().manage(std::make_shared<GatewayState>());
    return {};
  });

  shell.set_window_event_hook([](shell::WindowEvent&) {
    // Background mode turns a close of the main window into a hide; it arrives with
    // its own subsystem, and until then a close is a close.
  });

  shell.set_run_event_hook([&app, &shell](shell::RunEventKind kind) {
    switch (kind) {
      case shell::RunEventKind::Reopen:
        shell.show_window("main");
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
  runtime.shutdown();
  return code;
}

}  // namespace vexa_workbench::app
