#include "apps/desktop/commands/dispatcher.hpp"

#include <fmt/core.h>

#include <array>
#include <exception>
#include <memory>
#include <string_view>

#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/handle/async_runtime.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/env/coordinator.hpp"

namespace vexa_workbench::commands {

namespace {

// The library's own status, export and start-up must be reachable while maintenance
// holds the library; every other command waits for it to end.
constexpr std::array<std::string_view, 3> kGateExempt = {"library_status", "export_library",
                                                         "initialize_library"};

bool gate_exempt(std::string_view name) {
  for (auto n : kGateExempt)
    if (n == name) return true;
  return false;
}

// Runs one command and answers it; nothing escapes, so no call is left unanswered.
void run_entry(app::AppHandle& app, const CommandEntry& entry, const shell::Invoke& invoke) {
  shell::InvokeAnswer answer;
  try {
    CommandContext ctx(app, invoke);
    Result<Json> result =
        entry.handler != nullptr
            ? entry.handler(ctx)
            : tep_core::fail(fmt::format(
                  "The command {} is not available in this build of Quamor yet.", entry.name));
    answer = result ? shell::InvokeAnswer::resolve(std::move(*result))
                    : shell::InvokeAnswer::reject(result.error().to_json());
  } catch (const std::exception& e) {
    answer = shell::InvokeAnswer::reject(
        fmt::format("The command {} failed unexpectedly: {}", entry.name, e.what()));
  } catch (...) {
    answer =
        shell::InvokeAnswer::reject(fmt::format("The command {} failed unexpectedly.", entry.name));
  }
  invoke.responder(std::move(answer));
}

// A call handed to the pool for blocking work. The pool drops work it is given once it is
// stopping; the call is then answered here, so no caller waits for an answer that never
// comes.
class PendingCall {
 public:
  PendingCall(app::AppHandle& app, const CommandEntry& entry, shell::Invoke invoke)
      : app_(app), entry_(entry), invoke_(std::move(invoke)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (ran_) return;
    try {
      invoke_.responder(shell::InvokeAnswer::reject(
          fmt::format("The command {} was not run because Quamor is shutting down.", entry_.name)));
    } catch (...) {
      // A destructor must not throw, and a responder that fails has nobody left to tell.
    }
  }
  void run() {
    ran_ = true;
    run_entry(app_, entry_, invoke_);
  }

 private:
  app::AppHandle& app_;
  const CommandEntry& entry_;
  shell::Invoke invoke_;
  bool ran_ = false;
};

}  // namespace

Dispatcher::Dispatcher(app::AppHandle& app, CommandLookup lookup)
    : app_(app), lookup_(lookup != nullptr ? lookup : &find_command) {}

bool Dispatcher::handle(shell::Invoke invoke) {
  if (!gate_exempt(invoke.command)) {
    tep_core::env::Env env = app::env_of(app_);
    auto coordinator = env.library();
    if (!coordinator) {
      invoke.responder(shell::InvokeAnswer::reject(coordinator.error().to_json()));
      return true;
    }
    auto admission = (*coordinator)->try_write();
    if (!admission) {
      invoke.responder(shell::InvokeAnswer::reject(admission.error().to_json()));
      return true;
    }
    // The gate only decides whether the call may start; commands that write into the
    // library take their own admission.
  }

  const CommandEntry* entry = lookup_(invoke.command);
  if (entry == nullptr) return false;

  if (entry->kind == CommandKind::Sync) {
    run_entry(app_, *entry, invoke);
  } else if (entry->kind == CommandKind::Blocking) {
    auto call = std::make_shared<PendingCall>(app_, *entry, std::move(invoke));
    app_.runtime().spawn_blocking([call] { call->run(); });
  } else {
    app_.runtime().spawn(
        [&app = app_, entry, invoke = std::move(invoke)] { run_entry(app, *entry, invoke); });
  }
  return true;
}

}  // namespace vexa_workbench::commands
