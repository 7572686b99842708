/*
 * Turns a tagged JSON node into one alternative of the `TaskRequest` variant, and a request back
 * into JSON text. `read_task_request` resolves the tag to an index, which picks both the error
 * wording from the tables and the switch case that fills the matching record. `request_body` goes
 * the other way and takes the tag from the variant's own index. One numbering therefore ties
 * together the three tables, the switch and the order of the variant's alternatives. Access and
 * selection objects are handed to the readers and writers of task_record.cpp.
 */
#include "core/delegation/task_request.hpp"

#include <fmt/core.h>

#include "core/base/json.hpp"

namespace tep_core::delegation {

namespace {

using strict::into;
using strict::Node;
using strict::Presence;
using strict::StructReader;
using strict::to;

// Position is the link between these tables: "create" is entry 3, as are "Create" and the count
// 12, and the switch reads it in case 3. `CreateTask` must also be alternative 3 of the variant,
// or `request_name` would give another name.
constexpr std::string_view kNames[] = {"list", "begin", "end",  "create",  "resolve", "claim",
                                       "bind", "fail",  "read", "message", "finish",  "cancel"};
constexpr std::string_view kVariants[] = {"List", "Begin", "End",  "Create",  "Resolve", "Claim",
                                          "Bind", "Fail",  "Read", "Message", "Finish",  "Cancel"};
// Each count covers all keys its case registers, required or not: create has nine required and
// three defaulted, resolve four required and one optional. The counts go only into message text,
// so a stale one would misreport the shape without changing what is accepted.
constexpr std::size_t kFieldCounts[] = {0, 3, 1, 12, 5, 1, 3, 3, 2, 4, 6, 1};

// Index 1 gives "struct variant TaskRequest::Begin with 3 elements", and index 2 ends in "1
// element". Unknown members are refused, so a misspelled optional key is an error and not a silent
// default.
StructReader variant_reader(std::size_t index) {
  const std::size_t count = kFieldCounts[index];
  return StructReader(fmt::format("struct variant TaskRequest::{}", kVariants[index]),
                      fmt::format("struct variant TaskRequest::{} with {} element{}",
                                  kVariants[index], count, count == 1 ? "" : "s"),
                      strict::UnknownMembers::Refuse);
}

}  // namespace

// The request must hold a value, since the index of a valueless variant lies outside the table.
std::string_view request_name(const TaskRequest& request) { return kNames[request.index()]; }

Result<TaskRequest> read_task_request(const Node& node) {
  const strict::Tagged tagged =
      TRY(strict::read_tagged(node, "TaskRequest", kNames, strict::TagIndex::Allow));
  const std::size_t index = tagged.variant;
  // A list request carries no members, so it needs no reader; fields sent with it are refused, not
  // dropped.
  if (index == 0) {
    TRY_STATUS(tagged.expect_no_fields());
    return TaskRequest(ListTasks{});
  }
  // The reader outlives the record of each case, while its handlers write into that record. Each
  // case must therefore register, read and move out its record before its scope ends.
  StructReader r = variant_reader(index);
  const auto req = Presence::Required;
  switch (index) {
    case 1: {
      BeginSession v;
      r.field("sessionId", req, to(v.session_id))
          .field("accountId", req, to(v.account_id))
          .field("directory", req, to(v.directory));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 2: {
      EndSession v;
      r.field("sessionId", req, to(v.session_id));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 3: {
      // `modelConfig`, `automatic` and `access` may be left out, and then keep the values this
      // fresh record starts with.
      CreateTask v;
      r.field("requestId", req, to(v.request_id))
          .field("parentSessionId", req, to(v.parent_session_id))
          .field("parentAccountId", req, to(v.parent_account_id))
          .field("accountId", req, to(v.account_id))
          .field("role", req, to(v.role))
          .field("directory", req, to(v.directory))
          .field("text", req, to(v.text))
          .field("files", req, to(v.files))
          .field("readOnly", req, to(v.read_only))
          .field("modelConfig", Presence::Defaulted, to(v.model_config))
          .field("automatic", Presence::Defaulted, to(v.automatic))
          .field("access", Presence::Defaulted, [&v](const Node& n) -> Status {
            // Access has a strict reader of its own, so an unknown key inside it is refused just
            // like one at the top level.
            v.access = TRY(read_access(n));
            return {};
          });
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 4: {
      ResolveTask v;
      r.field("taskId", req, to(v.task_id))
          .field("parentSessionId", req, to(v.parent_session_id))
          .field("parentAccountId", req, to(v.parent_account_id))
          .field("directory", req, to(v.directory))
          .field("selection", Presence::Optional, [&v](const Node& n) -> Status {
            // A null selection is accepted and reads as none, which lets the null that
            // `request_body` writes be read back.
            v.selection = TRY(read_optional_selection(n));
            return {};
          });
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 5: {
      ClaimTask v;
      r.field("taskId", req, to(v.task_id));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 6: {
      BindTask v;
      r.field("taskId", req, to(v.task_id))
          .field("attempt", req, to(v.attempt))
          .field("childSessionId", req, to(v.child_session_id));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 7: {
      FailTask v;
      r.field("taskId", req, to(v.task_id))
          .field("attempt", req, to(v.attempt))
          .field("error", req, to(v.error));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 8: {
      ReadTask v;
      r.field("taskId", req, to(v.task_id)).field("sessionId", req, to(v.session_id));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 9: {
      MessageTask v;
      r.field("requestId", req, to(v.request_id))
          .field("sessionId", req, to(v.session_id))
          .field("taskId", req, to(v.task_id))
          .field("text", req, to(v.text));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    case 10: {
      FinishTurn v;
      r.field("sessionId", req, to(v.session_id))
          .field("accountId", req, to(v.account_id))
          .field("instructionId", req, to(v.instruction_id))
          .field("attempt", req, to(v.attempt))
          .field("state", req,
                 [&v](const Node& n) -> Status {
                   // The state goes through the instruction module's reader instead of being kept
                   // as free text; `request_body` turns it back into a name with `state_name`.
                   v.state = TRY(instructions::read_state(n));
                   return {};
                 })
          .field("output", req, to(v.output));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
    // Only index 11, cancel, gets here: 0 returned early and 1 to 10 have cases. A thirteenth kind
    // without a case of its own would be read as a cancel, so add its case above this one.
    default: {
      CancelSession v;
      r.field("sessionId", req, to(v.session_id));
      TRY_STATUS(tagged.read_fields(r));
      return TaskRequest(std::move(v));
    }
  }
}

// Writes the values held, not the JSON received, so defaulted keys always appear. A create request
// that omits `automatic` and one that states its default value give the same text, which makes the
// result fit for exact comparison.
std::string request_body(const TaskRequest& request) {
  Json out = Json::object();
  out["type"] = std::string(request_name(request));
  // The branches are chosen at compile time by type. `ListTasks` has none and leaves just the
  // type, as in {"type":"list"}. A new alternative without a branch would also compile and lose
  // its members, so add one along with the type.
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, BeginSession>) {
          out["sessionId"] = v.session_id;
          out["accountId"] = v.account_id;
          out["directory"] = v.directory;
        } else if constexpr (std::is_same_v<T, EndSession> || std::is_same_v<T, CancelSession>) {
          // End and cancel have the same single member, so only the type written above tells their
          // texts apart.
          out["sessionId"] = v.session_id;
        } else if constexpr (std::is_same_v<T, CreateTask>) {
          out["requestId"] = v.request_id;
          out["parentSessionId"] = v.parent_session_id;
          out["parentAccountId"] = v.parent_account_id;
          out["accountId"] = v.account_id;
          out["role"] = v.role;
          out["directory"] = v.directory;
          out["text"] = v.text;
          out["files"] = v.files;
          out["readOnly"] = v.read_only;
          out["modelConfig"] = model_config_json(v.model_config);
          out["automatic"] = v.automatic;
          out["access"] = access_json(v.access);
        } else if constexpr (std::is_same_v<T, ResolveTask>) {
          out["taskId"] = v.task_id;
          out["parentSessionId"] = v.parent_session_id;
          out["parentAccountId"] = v.parent_account_id;
          out["directory"] = v.directory;
          // The key is written even with no selection, so the text has the same set of keys either
          // way. Both arms must be `Json`, hence the explicit null.
          out["selection"] = v.selection ? selection_json(*v.selection) : Json(nullptr);
        } else if constexpr (std::is_same_v<T, ClaimTask>) {
          out["taskId"] = v.task_id;
        } else if constexpr (std::is_same_v<T, BindTask>) {
          out["taskId"] = v.task_id;
          out["attempt"] = v.attempt;
          out["childSessionId"] = v.child_session_id;
        } else if constexpr (std::is_same_v<T, FailTask>) {
          out["taskId"] = v.task_id;
          out["attempt"] = v.attempt;
          out["error"] = v.error;
        } else if constexpr (std::is_same_v<T, ReadTask>) {
          out["taskId"] = v.task_id;
          out["sessionId"] = v.session_id;
        } else if constexpr (std::is_same_v<T, MessageTask>) {
          out["requestId"] = v.request_id;
          out["sessionId"] = v.session_id;
          out["taskId"] = v.task_id;
          out["text"] = v.text;
        } else if constexpr (std::is_same_v<T, FinishTurn>) {
          out["sessionId"] = v.session_id;
          out["accountId"] = v.account_id;
          out["instructionId"] = v.instruction_id;
          out["attempt"] = v.attempt;
          out["state"] = std::string(instructions::state_name(v.state));
          out["output"] = v.output;
        }
      },
      request);
  return json::dump(out);
}

}  // namespace tep_core::delegation
