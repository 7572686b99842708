/*
 * Turns a queue request, given as text or as parsed JSON, into one alternative of `QueueRequest`,
 * and writes a snapshot back out as JSON. Both reading roads end in the `Node` overload, where the
 * index found by `read_tagged` picks the error wording and the fields to read. That index, the
 * three tables and the variant's declared order must agree. The first failure returns early, so a
 * caller gets a complete request or an error.
 */
#include "core/instruction_queue/request.hpp"

#include <fmt/core.h>

#include "core/base/json.hpp"

namespace tep_core::instruction_queue {

namespace {

using strict::Node;
using strict::Presence;
using strict::StructReader;
using strict::to;

// Position is the contract: entry 6, `claim`, must match alternative 6 of `QueueRequest` and `case
// 6` in `read_request`. A type inserted in the middle shifts both tables below and the later case
// numbers.
constexpr std::string_view kTypes[] = {"agentTask", "reports", "list",         "add",
                                       "edit",      "remove",  "claim",        "settle",
                                       "retry",     "resolve", "deleteSession"};
constexpr std::string_view kVariants[] = {"AgentTask", "Reports", "List",         "Add",
                                          "Edit",      "Remove",  "Claim",        "Settle",
                                          "Retry",     "Resolve", "DeleteSession"};
// Optional fields count too: `claim` has three required fields plus `agentId`, which makes 4. Here
// the number feeds only the error sentence.
constexpr std::size_t kFieldCounts[] = {1, 3, 0, 1, 2, 1, 4, 4, 1, 1, 1};

}  // namespace

std::string_view request_type(const QueueRequest& request) { return kTypes[request.index()]; }

Result<QueueRequest> read_request(const Node& node) {
  const strict::Tagged tagged = TRY(strict::read_tagged(node, "QueueRequest", kTypes));
  const std::size_t index = tagged.variant;
  // With no fields to read, `list` leaves before a reader is built. `expect_no_fields` refuses
  // `["list", 1]` yet lets the object form carry extra members.
  if (index == 2) {
    TRY_STATUS(tagged.expect_no_fields());
    return QueueRequest(ListRequest{});
  }
  const std::size_t count = kFieldCounts[index];
  // For index 4 the second text ends "QueueRequest::Edit with 2 elements"; a count of 1 drops the
  // "s".
  StructReader r(fmt::format("struct variant QueueRequest::{}", kVariants[index]),
                 fmt::format("struct variant QueueRequest::{} with {} element{}", kVariants[index],
                             count, count == 1 ? "" : "s"),
                 strict::UnknownMembers::Refuse);
  const auto req = Presence::Required;
  switch (index) {
    case 0: {
      // Filled by the callback while `read_fields` runs. The field is required, so after a
      // successful read the dereference below has a value.
      std::optional<delegation::TaskRequest> task;
      r.field("request", req, [&task](const Node& n) -> Status {
        task = TRY(delegation::read_task_request(n));
        return {};
      });
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(AgentTaskRequest{std::move(*task)});
    }
    case 1: {
      ReportsRequest v;
      // The order of registration is also the position in the array form and the order in which
      // error sentences name the fields.
      r.field("sessionId", req, to(v.session_id))
          .field("agentId", req, to(v.agent_id))
          .field("directory", req, to(v.directory));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    case 3: {
      AddRequest v;
      r.field("instruction", req, [&v](const Node& n) -> Status {
        v.instruction = TRY(read_instruction(n));
        return {};
      });
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    case 4: {
      EditRequest v;
      r.field("id", req, to(v.id)).field("text", req, to(v.text));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    case 5: {
      RemoveRequest v;
      r.field("id", req, to(v.id));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    case 6: {
      ClaimRequest v;
      r.field("id", req, to(v.id))
          .field("sessionId", req, to(v.session_id))
          .field("agentId", Presence::Optional, to(v.agent_id))
          .field("directory", req, to(v.directory));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    case 7: {
      // `state` is required, so the struct's default of `Delivered` never stands in for a missing
      // one.
      SettleRequest v;
      r.field("id", req, to(v.id))
          .field("attempt", req, to(v.attempt))
          .field("state", req,
                 [&v](const Node& n) -> Status {
                   v.state = TRY(read_state(n));
                   return {};
                 })
          .field("error", Presence::Optional, to(v.error));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    case 8: {
      RetryRequest v;
      r.field("id", req, to(v.id));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    case 9: {
      ResolveRequest v;
      r.field("id", req, to(v.id));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
    // Only index 10 arrives here. A new type without its own case would be read as a
    // `DeleteSessionRequest`.
    default: {
      DeleteSessionRequest v;
      r.field("sessionId", req, to(v.session_id));
      TRY_STATUS(tagged.read_fields(r));
      return QueueRequest(std::move(v));
    }
  }
}

Result<QueueRequest> read_request(const Json& value) {
  return read_request(strict::from_json(value));
}

Result<QueueRequest> read_request_text(std::string_view text) {
  const Node node = TRY(strict::parse(text));
  return read_request(node);
}

Json snapshot_json(const QueueSnapshot& s) {
  Json out = json::object_with_room(5);
  Json items = Json::array();
  for (const auto& item : s.items) items.push_back(item_json(item));
  out["items"] = std::move(items);
  // Written as null when nothing is claimed, whereas the members below are left out when unset.
  out["claimed"] = s.claimed ? item_json(*s.claimed) : Json(nullptr);
  // A pointer to an empty list still writes `"tasks":[]`; only a null pointer omits the member.
  if (s.tasks) {
    Json tasks = Json::array();
    for (const auto& t : *s.tasks) tasks.push_back(delegation::task_json(t));
    out["tasks"] = std::move(tasks);
  }
  if (s.task) out["task"] = delegation::task_json(*s.task);
  if (s.reports) {
    Json reports = Json::array();
    for (const auto& r : *s.reports) {
      Json report = Json::object();
      report["id"] = r.id;
      report["messageIds"] = r.message_ids;
      reports.push_back(std::move(report));
    }
    out["reports"] = std::move(reports);
  }
  return out;
}

std::string write_snapshot(const QueueSnapshot& snapshot) {
  return json::dump(snapshot_json(snapshot));
}

}  // namespace tep_core::instruction_queue
