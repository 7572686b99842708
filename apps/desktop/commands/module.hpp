#pragma once
// What one command module gives the application: the table entries of the commands it
// implements and the managed states it keeps.
//
// A module declares its handlers and a constexpr array of its entries in its own header,
// then a CommandModule that names them; the one list of modules is module_list.hpp. The
// table checks every entry against the interface's list of names and kinds at compile
// time, so a module that misspells a name, gives a command another kind or gives a
// command another module already gives does not build.
#include <span>

#include "apps/desktop/commands/table.hpp"
#include "apps/desktop/handle/app_handle.hpp"

namespace vexa_workbench::commands {

struct CommandModule {
  std::span<const CommandEntry> commands;
  // Registers the module's managed states, and the stops of those that hold processes or
  // servers (app::on_shutdown), before the application is built. Null when the module
  // keeps no state of its own.
  void (*manage_states)(app::AppHandle& app) = nullptr;
};

// The modules of this build, in the order of module_list.hpp.
std::span<const CommandModule> command_modules();

// Registers the managed states of every module of `modules`.
void manage_module_states(app::AppHandle& app,
                          std::span<const CommandModule> modules = command_modules());

}  // namespace vexa_workbench::commands
