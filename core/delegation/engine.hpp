#pragma once
// The delegation engine: the one place where a delegated task is created or moves from
// one state to another.
//
// It serves one TaskRequest on the queue's connection, inside the queue request's
// transaction and under the queue mutex, so the counts its limits test cannot change
// between the test and the write, and a refused request leaves no row behind (the queue
// rolls the transaction back).
#include <optional>
#include <string_view>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/delegation/task_record.hpp"
#include "core/delegation/task_request.hpp"

namespace tep_core::delegation {

// The task the request produced or found, nothing, or a refusal.
[[nodiscard]] Result<std::optional<AgentTask>> execute(sqlite::Database& db, TaskRequest request);

// Refuses when the parent already has two active tasks.
[[nodiscard]] Status capacity(sqlite::Database& db, std::string_view parent_session_id);
// The general text rule, then at most 32768 bytes.
[[nodiscard]] Status text_limit(std::string_view text);
// Passes only for an active origin with exactly this session, account and folder.
[[nodiscard]] Status check_origin(sqlite::Database& db, std::string_view session_id,
                                  std::string_view account_id, std::string_view directory);
// At most 16 entries; keys 1 to 128 bytes and not "mode"; values 1 to 2048 bytes; no
// control characters.
[[nodiscard]] Status validate_model_config(const ModelConfig& config);
// The session is the task's parent or its child.
bool belongs(const AgentTask& task, std::string_view session_id);

}  // namespace tep_core::delegation
