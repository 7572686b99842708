#pragma once
// The delegation tables inside the instruction queue's database.
//
// `agent_tasks` holds one task record per row (JSON), `agent_sends` one receipt per
// accepted create or message, `agent_task_origins` the account and workspace each
// conversation was bound with. Every function runs on the queue's connection, inside the
// caller's transaction and under the queue mutex; none starts a transaction of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/delegation/task_record.hpp"

namespace tep_core::delegation {

// Creates the tables when missing, makes every origin inactive and repairs the tasks an
// interrupted run left starting or running (unknown, with a recovery report to the
// parent). Called by the queue's open inside its transaction, before the queue's own
// recovery.
[[nodiscard]] Status initialize(sqlite::Database& db);

// "This delegated task does not exist" when there is no such task.
[[nodiscard]] Result<AgentTask> get(sqlite::Database& db, std::string_view id);
// Every task in insertion order. A row that no longer reads fails the call with a
// sentence that names the row, so it can be repaired.
[[nodiscard]] Result<std::vector<AgentTask>> list(sqlite::Database& db);
// The same list without a copy. The connection keeps it parsed between calls and reads
// the table again only after a change it did not make through `store`; the list handed
// out never changes afterwards.
[[nodiscard]] Result<std::shared_ptr<const std::vector<AgentTask>>> all(sqlite::Database& db);
// Inserts the task, or replaces the record of the row with the same id (keeping its
// place in the list).
[[nodiscard]] Status store(sqlite::Database& db, const AgentTask& task);
// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now();
// Tests pin the clock to a fixed reading; nullopt goes back to the wall clock.
void pin_clock_for_tests(std::optional<std::uint64_t> ms);
// 1 to 256 bytes, no control character; else "Invalid agent task identifier".
[[nodiscard]] Status valid_id(std::string_view id);
// Removes the conversation's origin and the finished tasks it takes part in, with their
// sends and queue rows; refuses while such a task is still active.
[[nodiscard]] Status delete_session(sqlite::Database& db, std::string_view session_id);

// Completed, failed and cancelled tasks are finished; every other state is active.
bool is_active(const AgentTask& task);

}  // namespace tep_core::delegation
