#include "apps/desktop/commands/module.hpp"

#include "apps/desktop/commands/module_list.hpp"

namespace vexa_workbench::commands {

std::span<const CommandModule> command_modules() { return kCommandModules; }

void manage_module_states(app::AppHandle& app, std::span<const CommandModule> modules) {
  for (const auto& module : modules)
    if (module.manage_states != nullptr) module.manage_states(app);
}

}  // namespace vexa_workbench::commands
