#pragma once
// One request to the queue and the snapshot that answers it.
//
// Two roads read requests: the gateway's raw body (`read_request_text`, sentences with
// line and column) and the interface's already parsed argument (`read_request`, the same
// sentences without a place). In-process callers (the agent protocol host, the agent
// tools) build the values directly.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/delegation/task_record.hpp"
#include "core/delegation/task_request.hpp"
#include "core/instructions/records.hpp"

namespace tep_core::instruction_queue {

// The records of the instructions table are part of this module's requests and
// snapshots; they live one layer down, in core/instructions, so that task delegation can
// write them without depending on the queue.
using instructions::AgentReport;
using instructions::DeliveryState;
using instructions::Instruction;
using instructions::item_json;
using instructions::QueueItem;
using instructions::read_instruction;
using instructions::read_item;
using instructions::read_item_text;
using instructions::read_state;
using instructions::state_name;
using instructions::write_item;

struct AgentTaskRequest {
  delegation::TaskRequest request;
};
struct ReportsRequest {
  std::string session_id, agent_id, directory;
};
struct ListRequest {};
struct AddRequest {
  Instruction instruction;
};
struct EditRequest {
  std::string id, text;
};
struct RemoveRequest {
  std::string id;
};
struct ClaimRequest {
  std::string id, session_id;
  std::optional<std::string> agent_id;
  std::string directory;
};
struct SettleRequest {
  std::string id, attempt;
  DeliveryState state = DeliveryState::Delivered;
  std::optional<std::string> error;
};
struct RetryRequest {
  std::string id;
};
struct ResolveRequest {
  std::string id;
};
struct DeleteSessionRequest {
  std::string session_id;
};

using QueueRequest = std::variant<AgentTaskRequest, ReportsRequest, ListRequest, AddRequest,
                                  EditRequest, RemoveRequest, ClaimRequest, SettleRequest,
                                  RetryRequest, ResolveRequest, DeleteSessionRequest>;

// "agentTask", "reports", … in declared order.
std::string_view request_type(const QueueRequest& request);

[[nodiscard]] Result<QueueRequest> read_request(const strict::Node& node);
// An already parsed value (the interface road).
[[nodiscard]] Result<QueueRequest> read_request(const Json& value);
// Raw bytes (the gateway road): exactly one JSON value, then only white space.
[[nodiscard]] Result<QueueRequest> read_request_text(std::string_view text);

struct QueueSnapshot {
  std::vector<QueueItem> items;
  std::optional<QueueItem> claimed;
  // Shared with the queue's cached task list, which never changes a list it handed out.
  std::shared_ptr<const std::vector<delegation::AgentTask>> tasks;
  std::optional<delegation::AgentTask> task;
  std::optional<std::vector<AgentReport>> reports;
};

Json snapshot_json(const QueueSnapshot& snapshot);
std::string write_snapshot(const QueueSnapshot& snapshot);

}  // namespace tep_core::instruction_queue
