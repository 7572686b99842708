/*
 * Converts task records, with their access and selection parts, to JSON and back. On the way out,
 * `task_json` nests the small writers and `write_task` dumps the result to text. On the way in,
 * each reader registers one handler per key on a `StructReader`, runs it over the node and returns
 * the filled local record only if that succeeds. Writer and reader name their keys separately, so
 * a renamed key has to change on both sides.
 */
#include "core/delegation/task_record.hpp"

#include "core/base/json.hpp"

namespace tep_core::delegation {

namespace {

using strict::into;
using strict::Node;
using strict::Presence;
using strict::StructReader;

}  // namespace

Json model_config_json(const ModelConfig& config) {
  Json out = Json::object();
  for (const auto& [key, value] : config) out[key] = value;  // std::map: ascending bytes
  return out;
}

// The shape here is shared by stored tasks and by create requests, so a change to it alters both
// texts.
Json access_json(const TaskAccess& access) {
  Json out = Json::object();
  out["denied"] = access.denied;
  out["skills"] = access.skills;
  out["labProjectId"] = json::or_null(access.lab_project_id);
  return out;
}

Json selection_json(const TaskSelection& selection) {
  Json out = Json::object();
  out["accountId"] = selection.account_id;
  out["modelConfig"] = model_config_json(selection.model_config);
  return out;
}

// Writes all twenty keys, including unset optionals. A new field needs a member, a line here, a
// handler in `read_task` and a new element count in that reader's message.
Json task_json(const AgentTask& t) {
  Json out = Json::object();
  out["id"] = t.id;
  out["parentSessionId"] = t.parent_session_id;
  out["parentAccountId"] = t.parent_account_id;
  out["accountId"] = t.account_id;
  out["modelConfig"] = model_config_json(t.model_config);
  out["automatic"] = t.automatic;
  out["role"] = t.role;
  out["directory"] = t.directory;
  out["text"] = t.text;
  out["files"] = t.files;
  out["readOnly"] = t.read_only;
  out["access"] = access_json(t.access);
  // Null keeps "no child yet" distinct from an empty string; the other optional members follow the
  // same rule.
  out["childSessionId"] = json::or_null(t.child_session_id);
  out["state"] = t.state;
  out["attempt"] = json::or_null(t.attempt);
  out["promptId"] = json::or_null(t.prompt_id);
  out["result"] = json::or_null(t.result);
  out["question"] = json::or_null(t.question);
  out["createdAt"] = t.created_at;
  out["updatedAt"] = t.updated_at;
  return out;
}

std::string write_task(const AgentTask& task) { return json::dump(task_json(task)); }

// The record starts with empty lists and no project, which is what a defaulted key falls back on.
// Refusing unknown keys matters for that reason: a misspelled "denied" gives an error instead of
// an access record that denies nothing.
Result<TaskAccess> read_access(const Node& node) {
  TaskAccess a;
  StructReader r("struct TaskAccess", "struct TaskAccess with 3 elements",
                 strict::UnknownMembers::Refuse);
  r.field("denied", Presence::Defaulted, [&](const Node& n) { return into(a.denied, n); })
      .field("skills", Presence::Defaulted, [&](const Node& n) { return into(a.skills, n); })
      .field("labProjectId", Presence::Defaulted,
             [&](const Node& n) { return into(a.lab_project_id, n); });
  TRY_STATUS(r.read(node));
  return a;
}

// Both keys are required, so a selection without model settings must still send an empty
// `modelConfig` object.
Result<TaskSelection> read_selection(const Node& node) {
  TaskSelection s;
  StructReader r("struct TaskSelection", "struct TaskSelection with 2 elements",
                 strict::UnknownMembers::Refuse);
  r.field("accountId", Presence::Required, [&](const Node& n) {
     return into(s.account_id, n);
   }).field("modelConfig", Presence::Required, [&](const Node& n) {
    return into(s.model_config, n);
  });
  TRY_STATUS(r.read(node));
  return s;
}

Result<std::optional<TaskSelection>> read_optional_selection(const Node& node) {
  // Null has to be caught first, because `read_selection` expects the record itself.
  if (node.kind == strict::Kind::Null) return std::optional<TaskSelection>();
  return std::optional<TaskSelection>(TRY(read_selection(node)));
}

// Unknown keys are ignored at this level, so a row carrying an extra key still loads. A row
// without `modelConfig`, `automatic` or `access` keeps the member defaults: an empty map, false
// and empty access. `state` is taken as a plain string, with no check here against a set of known
// states.
Result<AgentTask> read_task(const Node& node) {
  AgentTask t;
  StructReader r("struct AgentTask", "struct AgentTask with 20 elements",
                 strict::UnknownMembers::Ignore);
  r.field("id", Presence::Required, [&](const Node& n) { return into(t.id, n); })
      .field("parentSessionId", Presence::Required,
             [&](const Node& n) { return into(t.parent_session_id, n); })
      .field("parentAccountId", Presence::Required,
             [&](const Node& n) { return into(t.parent_account_id, n); })
      .field("accountId", Presence::Required, [&](const Node& n) { return into(t.account_id, n); })
      .field("modelConfig", Presence::Optional,
             [&](const Node& n) { return into(t.model_config, n); })
      .field("automatic", Presence::Optional, [&](const Node& n) { return into(t.automatic, n); })
      .field("role", Presence::Required, [&](const Node& n) { return into(t.role, n); })
      .field("directory", Presence::Required, [&](const Node& n) { return into(t.directory, n); })
      .field("text", Presence::Required, [&](const Node& n) { return into(t.text, n); })
      .field("files", Presence::Required, [&](const Node& n) { return into(t.files, n); })
      .field("readOnly", Presence::Required, [&](const Node& n) { return into(t.read_only, n); })
      .field("access", Presence::Optional,
             [&](const Node& n) -> Status {
               // Nested access keeps its own strict reader: an unknown key inside it fails the
               // whole task, though the same key beside it would be ignored. `TRY` returns from
               // the lambda, hence the spelled-out `Status` return type.
               t.access = TRY(read_access(n));
               return {};
             })
      .field("childSessionId", Presence::Optional,
             [&](const Node& n) { return into(t.child_session_id, n); })
      .field("state", Presence::Required, [&](const Node& n) { return into(t.state, n); })
      .field("attempt", Presence::Optional, [&](const Node& n) { return into(t.attempt, n); })
      .field("promptId", Presence::Optional, [&](const Node& n) { return into(t.prompt_id, n); })
      .field("result", Presence::Optional, [&](const Node& n) { return into(t.result, n); })
      .field("question", Presence::Optional, [&](const Node& n) { return into(t.question, n); })
      .field("createdAt", Presence::Required, [&](const Node& n) { return into(t.created_at, n); })
      .field("updatedAt", Presence::Required, [&](const Node& n) { return into(t.updated_at, n); });
  // The chain above only registers handlers; `t` is filled during this call, and an error drops
  // the partly filled record.
  TRY_STATUS(r.read(node));
  return t;
}

Result<AgentTask> read_task_text(std::string_view text) {
  const Node node = TRY(strict::parse(text));
  return read_task(node);
}

}  // namespace tep_core::delegation
