#pragma once
// The one command handler: the library admission gate, then the dispatch by name.
#include <memory>

#include "apps/desktop/app/app_handle.hpp"
#include "apps/desktop/shell/invoke.hpp"

namespace vexa_workbench::commands {

class Dispatcher {
 public:
  explicit Dispatcher(app::AppHandle& app) : app_(app) {}

  // Returns false only for a name that is not in the table (after the gate let the
  // call through); the shell then answers "Command {name} not found".
  bool handle(shell::Invoke invoke);

 private:
  app::AppHandle& app_;
};

}  // namespace vexa_workbench::commands
