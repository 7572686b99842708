#pragma once
// The fixed table of the interface's commands. The names and kinds are listed once in
// table.cpp; each command module gives the implementations of its own commands (see
// module.hpp), and the table joins the two at compile time.
#include <span>
#include <string_view>

#include "apps/desktop/commands/command.hpp"

namespace vexa_workbench::commands {

// Synchronous commands run to completion on the main thread inside the dispatch;
// asynchronous ones run as tasks on the async runtime. A blocking command is asynchronous
// to the page but spends its whole call waiting on a process (a notebook cell): it runs on
// the runtime's pool for blocking work, so it holds no worker and needs no second hand-off
// from a worker to that pool and back.
enum class CommandKind { Sync, Async, Blocking };

using Handler = Result<Json> (*)(CommandContext&);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  Handler handler = nullptr;  // null: the subsystem is not in this build yet
  // The argument keys and the answer shape in the type language of contract.hpp; the
  // interface's list in table.cpp gives it, module entries leave it empty.
  std::string_view contract{};
};

std::span<const CommandEntry> command_table();
// Exact, case-sensitive lookup of the whole name.
const CommandEntry* find_command(std::string_view name);

}  // namespace vexa_workbench::commands
