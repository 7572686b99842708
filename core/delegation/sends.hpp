#pragma once
// Delegation's queue items and send receipts.
//
// The engine never talks to an agent: it writes queue items (a child's start item, a
// parent's follow-up, a report to the parent) that the agent protocol host later claims
// and delivers. Every accepted create and message leaves a receipt in `agent_sends`,
// under the sending conversation and the request id the agent chose, which recognises
// repeats and carries the send limits.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/delegation/task_record.hpp"
#include "core/instructions/records.hpp"

namespace tep_core::delegation {

// The window of the send limit, and how many sends it allows.
inline constexpr std::uint64_t kSendWindowMs = 600000;
inline constexpr std::int64_t kSendsPerWindow = 5;
inline constexpr std::int64_t kMaxStoredSends = 10000;

// The task id of an earlier send with the same origin, request id and body; nothing for a
// new send that passes the limits; or a refusal.
[[nodiscard]] Result<std::optional<std::string>> send_receipt(sqlite::Database& db,
                                                              std::string_view origin,
                                                              std::string_view request_id,
                                                              std::string_view body);
[[nodiscard]] Status sent(sqlite::Database& db, std::string_view origin,
                          std::string_view request_id, std::string_view task_id,
                          std::string_view body);
// Validates the instruction and inserts it as a new queued item.
[[nodiscard]] Status enqueue(sqlite::Database& db, const instructions::Instruction& instruction);
// Queues the task's report to its parent under "agent-result:{value}".
[[nodiscard]] Status notify(sqlite::Database& db, const AgentTask& task, std::string_view value);
// Every queue item of the task: its start and follow-up items and every report about it.
[[nodiscard]] Result<std::vector<instructions::QueueItem>> receipts(sqlite::Database& db,
                                                                    std::string_view task_id);

// The texts of the three kinds of items.
std::string brief_text(const AgentTask& task);
std::string follow_up_text(std::string_view message);
std::string report_text(const AgentTask& task);

}  // namespace tep_core::delegation
