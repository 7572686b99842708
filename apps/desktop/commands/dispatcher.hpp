#pragma once
// The one command handler: the library admission gate, then the dispatch by name.
#include <memory>
#include <string_view>

#include "apps/desktop/handle/app_handle.hpp"
#include "apps/desktop/shell/invoke.hpp"

namespace vexa_workbench::commands {

struct CommandEntry;
using CommandLookup = const CommandEntry* (*)(std::string_view name);

class Dispatcher {
 public:
  // `lookup` finds a command by its exact name; tests give their own table.
  explicit Dispatcher(app::AppHandle& app, CommandLookup lookup = nullptr);

  // Returns false only for a name that is not in the table (after the gate let the
  // call through); the shell then answers "Command {name} not found".
  bool handle(shell::Invoke invoke);

 private:
  app::AppHandle& app_;
  CommandLookup lookup_;
};

}  // namespace vexa_workbench::commands
