// The dispatcher: JSON-RPC envelope, grant checks, and the tools that run here (skills,
// lab search, delegation); the file tools and the presentation are called from here.
#include <algorithm>

#include "core/agent_tools/files.hpp"
#include "core/agent_tools/host.hpp"
#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/signin.hpp"
#include "core/env/coordinator.hpp"
#include "core/instruction_queue/calls.hpp"
#include "core/lab/search.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::acp_tools {
namespace {

using strict::Presence;

// Answers one JSON-RPC request on behalf of a prepared scope. Host::dispatch checks the envelope
// and that the scope is still the current one, then either lists the tools or passes the call to
// Host::call, which checks the grant for that tool and runs it. Tools that write files or touch
// delegation run with scopes_mutex held and use the scope stored in the map; the others run
// unlocked on the caller's copy, and the scope is checked again before their answer is handed
// over. An exception under the lock poisons the scopes, after which dispatch refuses further
// requests.
constexpr const char* kChanged = "Quamor tools permissions changed; retry the turn";

// `id` is sent back as given, and is null when the request had none.
Json rpc_error(const Json& id, int code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", Json{{"code", code}, {"message", std::string(message)}}}};
}

// Built member by member: a braced list copies every value it holds, and a tool's text can
// be a whole file.
Json rpc_result(const Json& id, Json result) {
  Json answer = json::object_with_room(3);
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return answer;
}

// For these tools the grant must hold from the check to the end of the effect, so they run with
// scopes_mutex held. The others, such as a lab search that waits for the network, run without it
// so that they do not hold up other requests; what they return is dropped if the grant has changed
// meanwhile.
bool grant_locked(std::string_view tool) {
  return tool == "write_file" || tool == "delete_file" || tool == "message_agent" ||
         tool == "delegate_agent" || tool == "read_agent_result";
}

// The tools this host knows at all; whether a scope may use one is decided by `call`.
bool known_tool(std::string_view tool) {
  // A new tool has to be named here as well as in the catalogue and in Host::call; otherwise
  // dispatch answers "Unknown tool" before any grant is looked at.
  for (std::string_view name :
       {"delegate_agent", "read_agent_result", "message_agent", "skill", "search_lab",
        "present_artifact", "read_file", "list_files", "search_files", "write_file", "delete_file"})
    if (tool == name) return true;
  return false;
}

bool is_file_tool(std::string_view tool) {
  return tool == "read_file" || tool == "list_files" || tool == "search_files" ||
         tool == "write_file" || tool == "delete_file";
}

// Gives the kind of permission that the policy is asked about. Whatever is not one of the three
// reading tools counts as "edit", so callers test is_file_tool first, and a new reading tool needs
// its own line here.
std::string_view kind_of(std::string_view tool) {
  if (tool == "read_file") return "read";
  if (tool == "list_files") return "glob";
  if (tool == "search_files") return "grep";
  return "edit";
}

// Reads a record of string fields; the optional ones may also be null.
struct Field {
  const char* name;
  bool required;
  // When set, null counts as "not given" and leaves the value empty; otherwise null goes to the
  // string reader like any other value.
  bool nullable;
};

// On success the map has an entry for every field asked for. A required field that may not be null
// holds a string, which is why callers dereference it without a test, while an optional one may be
// empty. Any unknown, missing or ill-typed member gives nullopt for the whole record.
std::optional<std::map<std::string, std::optional<std::string>>> read_strings(
    const Json& arguments, std::initializer_list<Field> fields) {
  std::map<std::string, std::optional<std::string>> out;
  strict::StructReader reader("struct Args", "struct Args", strict::UnknownMembers::Refuse);
  for (const auto& f : fields) {
    // The reader's callbacks run later, in read(), and write through this reference. Adding
    // further entries to a std::map does not move existing ones, so it stays valid.
    auto& slot = out[f.name];
    reader.field(f.name, f.required ? Presence::Required : Presence::Optional,
                 [&slot, f](const strict::Node& node) -> Status {
                   if (f.nullable && node.kind == strict::Kind::Null) return {};
                   slot = TRY(strict::read_string(node));
                   return {};
                 });
  }
  // The reader's own error is dropped because each caller answers with a sentence that tells the
  // agent which arguments to give.
  if (!reader.read(strict::from_json(arguments))) return std::nullopt;
  return out;
}

// Sends one task request to the instruction queue and answers the resulting task as JSON text. A
// reply without a task is a failure, so the agent is never told that something was recorded when
// there is no receipt.
Result<std::string> queue_task(Host& host, Json request) {
  Json wrapped = {{"type", "agentTask"}, {"request", std::move(request)}};
  auto snapshot = TRY(instruction_queue::call(host.env, wrapped, false));
  const Json* task = json::member(snapshot, "task");
  if (!task || task->is_null()) return fail("No task receipt was recorded");
  return json::dump(*task);
}

// Works out first which conversation is acting, then handles the three delegation tools. The
// acting conversation is never taken from the arguments, so an agent cannot speak for another one.
Result<std::string> run_delegation(Host& host, const Scope& scope, const std::string& tool,
                                   const Json& arguments) {
  if (!scope.delegation) return fail("Delegation is not enabled in this conversation");
  const DelegationGrant& grant = *scope.delegation;
  std::string acting;
  // A child learns its own conversation from the queue: the task named in its grant is read and
  // its childSessionId becomes the acting one. Until the task has been bound there is none, and
  // every delegation tool is refused.
  if (grant.task_id) {
    Json read = {{"type", "agentTask"},
                 {"request",
                  {{"type", "read"},
                   {"taskId", *grant.task_id},
                   {"sessionId", grant.session_id.value_or("")}}}};
    auto snapshot = TRY(instruction_queue::call(host.env, read, false));
    const Json* task = json::member(snapshot, "task");
    const std::string* child = task ? json::string_member(*task, "childSessionId") : nullptr;
    if (!child) return fail("This delegated task has no bound child conversation");
    acting = *child;
  } else {
    // A coordinator acts as the conversation its scope was bound to when the prompt was sent.
    if (!scope.binding) return fail("Delegation is not bound to a running conversation");
    acting = scope.binding->session_id;
  }

  if (tool == "message_agent") {
    auto args = read_strings(
        arguments, {{"request_id", true, false}, {"task_id", true, false}, {"text", true, false}});
    if (!args) return fail("Give request_id, task_id and text");
    // A child may name only its own task, and this is settled before the queue is asked. A
    // coordinator's task_id goes on to the queue together with its acting session.
    if (grant.task_id && *(*args)["task_id"] != *grant.task_id)
      return fail("This message belongs to another task");
    return queue_task(host, {{"type", "message"},
                             {"requestId", *(*args)["request_id"]},
                             {"sessionId", acting},
                             {"taskId", *(*args)["task_id"]},
                             {"text", *(*args)["text"]}});
  }
  if (tool == "read_agent_result") {
    auto args = read_strings(arguments, {{"task_id", true, false}});
    if (!args) return fail("Give task_id");
    if (grant.task_id && *(*args)["task_id"] != *grant.task_id)
      return fail("This result belongs to another task");
    return queue_task(host,
                      {{"type", "read"}, {"taskId", *(*args)["task_id"]}, {"sessionId", acting}});
  }
  // delegate_agent
  if (grant.task_id) return fail("Delegated agents cannot delegate again");
  std::string request_id, agent, text;
  std::vector<std::string> files;
  // Read directly and not through read_strings because "files" is a list. Unknown members are
  // refused, so a call that tries to choose an account or a directory fails as a whole instead of
  // having the extra member ignored.
  strict::StructReader reader("struct Args", "struct Args", strict::UnknownMembers::Refuse);
  reader.field("request_id", Presence::Required, strict::to(request_id))
      .field("agent", Presence::Required, strict::to(agent))
      .field("text", Presence::Required, strict::to(text))
      .field("files", Presence::Required, strict::to(files));
  if (!reader.read(strict::from_json(arguments)))
    return fail(
        "Give request_id, an installed agent, text and relative files; account and workspace "
        "are fixed by Quamor");
  // The name must match a granted role exactly. The task then takes read_only and access from that
  // role, not from anything the agent sent.
  auto role = std::find_if(grant.roles.begin(), grant.roles.end(),
                           [&](const DelegationRole& r) { return r.name == agent; });
  if (role == grant.roles.end()) return fail("This agent is not available to this coordinator");
  // scope.binding is set at this point: a grant with a task_id was refused above, and one without
  // had to have a binding to get this far. A change that lets children delegate would break this.
  return queue_task(host,
                    {{"type", "create"},
                     {"requestId", request_id},
                     {"parentSessionId", acting},
                     {"parentAccountId", grant.account_id},
                     {"accountId", grant.account_id},
                     {"role", role->name},
                     {"directory", workspace_files::native_path(scope.directory)},
                     {"text", text},
                     {"files", files},
                     {"readOnly", role->read_only},
                     {"modelConfig", delegation::model_config_json(scope.binding->model_config)},
                     {"automatic", scope.binding->automatic},
                     {"access", delegation::access_json(role->access)}});
}

// The lab search as the agent's tool runs it: the cloud gate, the signed-in device, the
// search watching both the operation's flag and the scope's, and the gate once more, so
// that an answer that arrives after the switch went off is not handed on. Every failure
// is the sentence the agent reads.
Result<Json> search_lab_for_agent(const env::Env& env, const std::string& query,
                                  const lab::LabFilter& filter, const std::string& project,
                                  const std::atomic<bool>& revoked) {
  auto operation = TRY(cloud::Operation::begin(env));
  auto device = TRY(cloud::read_device_checked(env));
  // A failed read has already returned its own error; an empty result means that no device is
  // signed in.
  if (!device) return fail("Sign in to Quamor to search the selected lab project");
  // Checked again after reading the device, so that the token is not sent if the switch went off
  // in the meantime.
  TRY_STATUS(operation.check());
  auto answer = lab::search_lab(cloud::base_url(), device->access_token, query, filter, project,
                                *operation.cancel(), revoked);
  // This comes before the look at the answer's own error: if the switch cancelled the search, the
  // agent reads the switch's sentence and not that of an interrupted search.
  TRY_STATUS(operation.check());
  if (!answer) return fail(answer.error().message);
  return std::move(*answer);
}

Result<std::string> run_search_lab(Host& host, const Scope& scope, const Json& arguments) {
  if (!scope.lab_project)
    return fail("Lab search is not enabled for this agent and conversation project");
  auto args = read_strings(arguments, {{"query", true, false},
                                       {"since", false, true},
                                       {"until", false, true},
                                       {"person", false, true}});
  if (!args) return fail("Give a question in query");
  const std::string query = *(*args)["query"];
  // An omitted filter and one given as null both arrive here as an empty optional.
  const lab::LabFilter filter{(*args)["since"], (*args)["until"], (*args)["person"]};
  // Only a filter with visible text counts: {"since": " "} leaves this false, while {"person":
  // "x"} sets it. The flag goes to the formatting of the answer; the filter itself is passed to
  // the search as given.
  bool filtered = false;
  for (const auto* value : {&filter.since, &filter.until, &filter.person})
    if (*value && !is_blank(**value)) filtered = true;
  // A blank question passes the reader, since it is a string, and is refused here with the same
  // sentence as a missing one.
  if (is_blank(query)) return fail("Give a question in query");
  auto answer =
      TRY(search_lab_for_agent(host.env, query, filter, *scope.lab_project, *scope.revoked));
  return format_lab(answer, filtered);
}

}  // namespace

// Runs one tool after checking its grant. A refusal is an error whose message the agent reads, so
// the sentences here are part of the tool's answer. It takes no lock on the scopes; dispatch
// decides whether one is held.
Result<std::string> Host::call(const std::string&, const Scope& scope, const std::string& tool,
                               const Json& arguments) {
  auto* library = TRY(env.library());
  // Held until the function returns, so the admission covers the tool's whole run. If it is not
  // given, the call ends before any tool has started.
  auto admission = TRY(library->try_write());
  if (tool == "skill") {
    auto args = read_strings(arguments, {{"name", true, false}});
    if (!args) return fail("Give the assigned skill's exact name");
    // The name must match exactly. The answer is the text stored in the scope.
    auto found = scope.skills.find(*(*args)["name"]);
    if (found == scope.skills.end()) return fail("This skill is not assigned to this agent");
    return found->second;
  }
  if (is_file_tool(tool)) {
    if (!scope.file_tools) return fail("File tools are not enabled for this agent");
    // Having file tools is not enough; the policy must also allow the kind. With "edit" denied,
    // read_file asks for "read" and can go ahead while write_file asks for "edit" and is refused.
    if (!scope.policy().allows(kind_of(tool)))
      return fail("This file operation is not allowed for this agent");
    auto outcome = files::call(scope.directory, tool, arguments);
    // Only a successful write or delete requests a snapshot, since reading and failed calls give
    // no reason for one.
    if (outcome && (tool == "write_file" || tool == "delete_file"))
      workspace_files::request_snapshot(env, scope.directory);
    return outcome;
  }
  if (tool == "present_artifact") {
    // The same condition under which the catalogue offers this tool; file_tools plays no part.
    if (!scope.policy().allows("read")) return fail("This tool is not available to this agent");
    return present(scope.directory, arguments);
  }
  if (tool == "search_lab") return run_search_lab(*this, scope, arguments);
  if (tool == "delegate_agent" || tool == "message_agent" || tool == "read_agent_result")
    return run_delegation(*this, scope, tool, arguments);
  return fail("This tool is not available to this agent");
}

// `copy` is the scope as it was when the caller was authenticated. The key and the copy's
// generation tell whether that scope is still the one in the map; if the map holds generation 4
// and the copy is from 3, the request is answered with the sentence about changed permissions.
Json Host::dispatch(const std::string& key, const Scope& copy, const Json& request) {
  // The members are looked up only in an object, so a request that is an array or a plain value
  // reaches the check below and gets a proper error with id null.
  const Json* id_member = request.is_object() ? json::member(request, "id") : nullptr;
  const Json id = id_member ? *id_member : Json(nullptr);
  const std::string* version =
      request.is_object() ? json::string_member(request, "jsonrpc") : nullptr;
  // The id must be a number or a string, so a JSON-RPC notification, which has no id, is answered
  // as an invalid request.
  if (!version || *version != "2.0" || !(id.is_number() || id.is_string()))
    return rpc_error(id, -32600, "Invalid request");

  // Reads the scope map, so scopes_mutex must be held by the caller, as it is at each use below.
  auto still_granted = [&]() {
    if (!open.load()) return false;
    auto found = scopes.find(key);
    return found != scopes.end() && found->second.generation == copy.generation;
  };
  {
    // The lock is released at the end of this block. It turns away outdated requests early; tool
    // calls are checked again further down because the grant can change in between.
    std::lock_guard lock(scopes_mutex);
    if (scopes_poisoned.load() || !still_granted()) return rpc_error(id, -32000, kChanged);
  }
  const std::string* method = json::string_member(request, "method");
  // The listing uses the copy without a lock and has no effects, so one check before it is enough.
  if (method && *method == "tools/list") {
    Json tools = Json::array();
    for (auto& entry : tool_list(copy)) tools.push_back(std::move(entry));
    return rpc_result(id, Json{{"tools", std::move(tools)}});
  }
  if (!method || *method != "tools/call") return rpc_error(id, -32601, "Method not available");

  const Json* params = json::member(request, "params");
  const std::string* name =
      params && params->is_object() ? json::string_member(*params, "name") : nullptr;
  // A call that names no tool, or one this host has never had, is a malformed request in
  // the protocol's terms (invalid params), not the outcome of a tool: it is answered as a
  // JSON-RPC error, as the protocol's clients expect.
  if (!name) return rpc_error(id, -32602, "The tool call names no tool");
  if (!known_tool(*name)) return rpc_error(id, -32602, "Unknown tool: " + *name);
  const std::string tool = *name;
  // Missing arguments become an empty object, so that a tool with required fields answers with its
  // own sentence about what to give.
  const Json* given = params && params->is_object() ? json::member(*params, "arguments") : nullptr;
  const Json arguments = given ? *given : Json::object();

  // Declared outside the branches so that both leave it locked until dispatch returns. The last
  // grant check, the sink and the answer then form one step that a change to the scopes has to
  // wait for.
  std::unique_lock<std::mutex> lock;
  // Only a starting value; both branches replace it or return.
  Result<std::string> outcome = fail("");
  if (grant_locked(tool)) {
    lock = std::unique_lock(scopes_mutex);
    if (scopes_poisoned.load()) return rpc_error(id, -32000, "Quamor tools unavailable");
    if (!still_granted()) return rpc_error(id, -32000, kChanged);
    // The map's scope, not the copy: a binding made after authentication counts.
    try {
      // The lookup cannot miss: still_granted found the key a moment ago under the same lock.
      outcome = call(key, scopes.find(key)->second, tool, arguments);
    } catch (...) {
      // An exception here may have interrupted a change halfway while the shared scopes were in
      // use, so the host stops answering instead of carrying on with a state it cannot vouch for.
      scopes_poisoned.store(true);
      return rpc_error(id, -32000, "Quamor tools unavailable");
    }
  } else {
    try {
      outcome = call(key, copy, tool, arguments);
    } catch (const std::exception& e) {
      // No shared scope was being used under the lock here, so an exception is just this tool's
      // failure and the host keeps working.
      outcome = fail(std::string("The tool failed: ") + e.what());
    }
    lock = std::unique_lock(scopes_mutex);
    // The tool ran without the lock, so the scope may have been replaced or removed since. Its
    // outcome is then dropped, and the agent does not receive what it is no longer allowed to see.
    if (scopes_poisoned.load()) return rpc_error(id, -32000, "Quamor tools unavailable");
    if (!still_granted()) return rpc_error(id, -32000, kChanged);
  }
  // A refused or failed tool is still a JSON-RPC result, marked as an error, so the agent can read
  // the reason and react to it.
  if (!outcome) {
    return rpc_result(id, json::text_tool_result(outcome.error().message(), true));
  }
  // Only successes of these three tools are reported, so a refused presentation or delegation
  // never reaches the sink.
  if (tool == "present_artifact" || tool == "delegate_agent" || tool == "message_agent") {
    if (sink) {
      try {
        // Runs with scopes_mutex held, and std::mutex is not recursive, so the sink must not call
        // anything that takes that mutex. The outcome is copied here because it is moved into the
        // answer below.
        sink(ToolResult{key, tool, arguments, *outcome});
      } catch (...) {
        // Emitting is best effort: the agent still gets its answer.
      }
    }
  }
  return rpc_result(id, json::text_tool_result(std::move(*outcome), false));
}

}  // namespace tep_core::acp_tools
