#pragma once
// Sends one command through a dispatcher as the main window would and waits for its answer.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "apps/desktop/commands/dispatcher.hpp"
#include "apps/desktop/shell/invoke.hpp"

namespace vexa_workbench::commands::testing {

struct Sent {
  bool handled = false;                       // what the dispatcher's handle returned
  std::optional<shell::InvokeAnswer> answer;  // none when no answer came in time
};

// Hands a command of the main window to the dispatcher without waiting for its answer;
// `handled` is what the dispatcher's handle returned.
inline std::future<shell::InvokeAnswer> dispatch(Dispatcher& dispatcher, const std::string& command,
                                                 Json args, bool& handled) {
  auto promise = std::make_shared<std::promise<shell::InvokeAnswer>>();
  auto future = promise->get_future();
  shell::Invoke invoke;
  invoke.command = command;
  invoke.args = std::move(args);
  invoke.window_label = "main";
  invoke.responder = [promise](shell::InvokeAnswer a) { promise->set_value(std::move(a)); };
  handled = dispatcher.handle(std::move(invoke));
  return future;
}

inline Sent send(Dispatcher& dispatcher, const std::string& command, Json args,
                 std::chrono::seconds wait) {
  Sent sent;
  auto future = dispatch(dispatcher, command, std::move(args), sent.handled);
  if (sent.handled && future.wait_for(wait) == std::future_status::ready)
    sent.answer = future.get();
  return sent;
}

}  // namespace vexa_workbench::commands::testing
