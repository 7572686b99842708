#pragma once
// The twelve requests of task delegation, their strict reader and their request body.
//
// A TaskRequest travels as the `request` member of a queue request of type "agentTask".
// The body is the request written as compact JSON with "type" first and every field in
// declared order, defaults spelled out, so that two requests that differ only in key
// order or in giving a default explicitly have the same body (send receipts compare it).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"
#include "core/delegation/task_record.hpp"
#include "core/instructions/records.hpp"

namespace tep_core::delegation {

struct ListTasks {};
struct BeginSession {
  std::string session_id, account_id, directory;
};
struct EndSession {
  std::string session_id;
};
struct CreateTask {
  std::string request_id, parent_session_id, parent_account_id, account_id, role, directory, text;
  std::vector<std::string> files;
  bool read_only = false;
  ModelConfig model_config;
  bool automatic = false;
  TaskAccess access;
};
struct ResolveTask {
  std::string task_id, parent_session_id, parent_account_id, directory;
  std::optional<TaskSelection> selection;
};
struct ClaimTask {
  std::string task_id;
};
struct BindTask {
  std::string task_id, attempt, child_session_id;
};
struct FailTask {
  std::string task_id, attempt, error;
};
struct ReadTask {
  std::string task_id, session_id;
};
struct MessageTask {
  std::string request_id, session_id, task_id, text;
};
struct FinishTurn {
  std::string session_id, account_id, instruction_id, attempt;
  instructions::DeliveryState state = instructions::DeliveryState::Delivered;
  std::string output;
};
struct CancelSession {
  std::string session_id;
};

using TaskRequest =
    std::variant<ListTasks, BeginSession, EndSession, CreateTask, ResolveTask, ClaimTask, BindTask,
                 FailTask, ReadTask, MessageTask, FinishTurn, CancelSession>;

// "list", "begin", … in declared order.
std::string_view request_name(const TaskRequest& request);

// Reads the value found under `request`. The tag may also be the variant's index.
[[nodiscard]] Result<TaskRequest> read_task_request(const strict::Node& node);

// The request body: compact JSON text.
std::string request_body(const TaskRequest& request);

}  // namespace tep_core::delegation
