// The browser tool rules: lease, refused tools, stripped arguments, local answers, the
// agent-browser commands with JSON answers, the listing protection and the inventory.
#include "core/agent_tools/browser_rules.hpp"

#include <algorithm>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace tep_core::browser_mcp_proxy {

namespace {

// The three escaped bytes are a dash in UTF-8. The space after them is needed: a hex escape takes
// in all the hex digits that follow, so an "a" right behind it would become part of the number.
constexpr const char* kEscalationNote =
    "Escalation only: try the built-in fetch and search tools, and CLI tools like `gh` or "
    "`curl`, before this \xE2\x80\x94 a browser is for pages that genuinely need one (JavaScript "
    "rendering, a signed-in session, interaction, a screenshot).";
constexpr const char* kLeaseSuffix =
    "Uses only the browser lease owned by the current conversation.";

// The start of every command the proxy runs itself.
std::vector<std::string> namespace_args(const std::string* session) {
  // A null session leaves out the --session pair, giving a command for the whole namespace. The
  // caller appends the subcommand, so with a session it starts at position 5, and without one at
  // 3.
  std::vector<std::string> args = {"--namespace", kNamespace};
  if (session) {
    args.push_back("--session");
    args.push_back(*session);
  }
  args.push_back("--json");
  return args;
}

// The process utility words its start failure "Could not start {program}: {reason}"; the
// proxy's messages carry the reason alone.
std::string start_failure_reason(const std::string& sentence, const std::string& program) {
  // Works only if the program is the same text the command was built with. "Could not start
  // agent-browser: not found" becomes "not found"; a sentence with another start is handed back
  // whole, so no reason is lost.
  const std::string prefix = "Could not start " + program + ": ";
  if (sentence.rfind(prefix, 0) == 0) return sentence.substr(prefix.size());
  return sentence;
}

// The members a listed schema loses: the stripped arguments and the session.
constexpr std::array<std::string_view, 11> kSchemaRemovals = {
    "allowedDomains",   "session",        "namespace", "restore", "restoreSave", "restoreCheckUrl",
    "restoreCheckText", "restoreCheckFn", "extraArgs", "headed",  "webgpu",
};

// Decides which names leave the `required` list. It has to cover what protect_tool takes out of
// the properties, or the schema would demand a member it no longer describes. `all` goes for the
// close tool alone; elsewhere it is kept.
bool is_stripped_schema_member(std::string_view name, bool is_close) {
  if (name == "session") return true;
  if (is_close && name == "all") return true;
  return std::find(kStrippedArguments.begin(), kStrippedArguments.end(), name) !=
         kStrippedArguments.end();
}

// Edits one listed tool in place and skips the parts it lacks. Call it once for each tool: a
// second pass would add the lease sentence to the description again.
void protect_tool(Json& tool) {
  const std::string* name_member = json::string_member(tool, "name");
  const std::string name = name_member ? *name_member : std::string();
  const bool is_close = name == "agent_browser_close";
  // Example of the order after removal: from url, session, depth, headed, taking out session moves
  // headed into its place, and taking out headed then moves depth there, leaving url, depth.
  if (Json* schema = json::member(tool, "inputSchema"); schema && schema->is_object()) {
    if (Json* properties = json::member(*schema, "properties");
        properties && properties->is_object()) {
      // Removal moves the last member into the gap, so the order of removal decides the
      // order the agent sees; it is kept fixed here.
      for (std::string_view key : kSchemaRemovals)
        json::remove_swapping(*properties, std::string(key));
      if (is_close) json::remove_swapping(*properties, "all");
    }
    // A schema that forbids unlisted members would rule out the session, which calls still carry
    // although it is no longer listed.
    json::remove_swapping(*schema, "additionalProperties");
    if (Json* required = json::member(*schema, "required"); required && required->is_array()) {
      // The kept entries go into a new array instead of being erased while the loop runs. Entries
      // that are not strings are kept, and the list may end up empty.
      Json kept = Json::array();
      for (auto& entry : *required) {
        if (entry.is_string() &&
            is_stripped_schema_member(entry.get_ref<const std::string&>(), is_close))
          continue;
        kept.push_back(std::move(entry));
      }
      *required = std::move(kept);
    }
  }
  // A tool without a description gets none. The new text is built separately, because it still
  // reads the old description that it then replaces.
  if (Json* description = json::member(tool, "description")) {
    std::string text;
    if (name == "agent_browser_open") {
      text += kEscalationNote;
      text += ' ';
    }
    if (description->is_string()) text += description->get_ref<const std::string&>();
    text += ' ';
    text += kLeaseSuffix;
    *description = text;
  }
}

Json inventory_tool_entry() {
  Json entry = Json::object();
  entry["name"] = kInventoryTool;
  entry["title"] = "Browser resources";
  entry["description"] =
      "Inspect the current conversation's managed browser and tabs before deciding whether to "
      "open, reuse, or close it. Other conversations are reported without URLs or titles. "
      "Browsers opened by the user outside Quamor are never inspected or controlled.";
  Json schema = Json::object();
  schema["type"] = "object";
  // Left empty although inventory_payload_for needs a session: the agent is not meant to supply
  // it, so the schema does not mention it.
  schema["properties"] = Json::object();
  entry["inputSchema"] = std::move(schema);
  Json annotations = Json::object();
  // True because the tool only runs the session and tab listings.
  annotations["readOnlyHint"] = true;
  entry["annotations"] = std::move(annotations);
  return entry;
}

// Only numbers are kept for sessions other than the caller's, so their names cannot slip into the
// answer.
struct Counts {
  bool open = false;
  std::int64_t others = 0;
  std::int64_t legacy = 0;
};

// Turns the counts and the caller's own tabs into the answer. Reuse, closing and the advice all
// follow from the one open flag, so they cannot contradict each other.
Json inventory_payload(const Counts& counts, Json tabs) {
  const bool open = counts.open;
  Json payload = Json::object();
  Json policy = Json::object();
  policy["externalUserBrowsers"] = Json{
      {"managed", false}, {"inspected", false}, {"action", "never attach, navigate, or close"}};
  policy["otherConversations"] =
      Json{{"detailsVisible", false},
           {"action", "leave untouched; their owner or idle/app-exit cleanup reclaims them"}};
  payload["policy"] = std::move(policy);
  Json current = Json::object();
  current["browserOpen"] = open;
  current["owner"] = "current_conversation";
  current["canReuse"] = open;
  current["canClose"] = open;
  current["tabs"] = std::move(tabs);
  current["recommendedAction"] = open
                                     ? "reuse current browser and existing tab when suitable"
                                     : "open one browser; the lease will be assigned automatically";
  current["finishAction"] =
      open ? "close the current browser after the task unless the user asks to keep it open"
           : "nothing to reclaim";
  payload["currentConversation"] = std::move(current);
  Json others = Json::object();
  others["openBrowserCount"] = counts.others;
  others["owner"] = "other_conversations";
  others["canInspectTabs"] = false;
  others["canReuse"] = false;
  others["canClose"] = false;
  payload["otherManagedResources"] = std::move(others);
  Json legacy = Json::object();
  legacy["openBrowserCount"] = counts.legacy;
  legacy["canReuse"] = false;
  legacy["canCloseFromConversation"] = false;
  legacy["cleanup"] = "idle timeout or app exit";
  payload["legacyManagedResources"] = std::move(legacy);
  return payload;
}

// Checks the session before it runs anything, then lists the sessions, and asks for tabs only if
// the caller's own session is open. A failure at either listing fails the whole inventory, so no
// partial picture is given.
Result<Json> inventory_payload_for(const Json& request, const std::string& program) {
  const Json* session = json::member_at(request, {"params", "arguments", "session"});
  if (!session || !session->is_string() || !valid_lease(session->get_ref<const std::string&>()))
    return fail(kInactiveGuardMessage);
  const std::string& lease = session->get_ref<const std::string&>();
  const Json listing = TRY(run_agent_json(program, session_list_args()));
  const Json* sessions = json::member_at(listing, {"data", "sessions"});
  if (!sessions || !sessions->is_array())
    return fail("agent-browser returned an invalid session list");
  Counts counts;
  for (const Json& entry : *sessions) {
    if (!entry.is_string()) continue;
    const std::string& name = entry.get_ref<const std::string&>();
    // For the lease "tep-a" the list "tep-a", "tep-b", "default", 7 gives open, one other and one
    // legacy; the number is skipped. The 4 below must stay the length of the prefix; a shorter
    // name compares as different and counts as legacy.
    if (name == lease) {
      counts.open = true;
    } else if (name.compare(0, 4, kLeasePrefix) == 0) {
      ++counts.others;
    } else {
      ++counts.legacy;
    }
  }
  // Stays an empty array when no browser is open or the listing has no tabs member.
  Json tabs = Json::array();
  if (counts.open) {
    const Json tab_listing = TRY(run_agent_json(program, tab_list_args(lease)));
    if (const Json* listed = json::member_at(tab_listing, {"data", "tabs"})) tabs = *listed;
  }
  return inventory_payload(counts, std::move(tabs));
}

}  // namespace

// Used for a missing session, one that is not a string and a malformed one alike. It is written
// for the agent, which should pass the advice on and stop trying.
const char* const kInactiveGuardMessage =
    "Browser control is not active: the browser-guard plugin did not attach this "
    "conversation's lease, so the call was refused. The app deploys `browser-guard.ts` into its "
    "runtime profile and registers it in the `plugin` list on every launch. Tell the user to "
    "restart the app, and if that does not clear it, to check that the config file in the "
    "runtime profile (`xdg-config/opencode/opencode.json` or `.jsonc`) still lists a path ending "
    "in `browser-guard.ts`, and that `xdg-data/opencode/log/opencode.log` has no `failed to load "
    "plugin` line. Do not retry the browser; use the built-in fetch and search tools instead.";

// Compares the full name, case included, so a longer name that merely starts like a refused one is
// not matched.
bool is_refused_tool(std::string_view name) {
  return std::find(kRefusedTools.begin(), kRefusedTools.end(), name) != kRefusedTools.end();
}

// Five characters mean the prefix and at least one more: "tep-" fails, "tep-a" passes. The fixed
// prefix also keeps the value from starting with a dash, which matters because it is passed on a
// command line. The ranges are written out so that the locale has no say.
bool valid_lease(std::string_view text) {
  if (text.size() < 5 || text.size() > 128) return false;
  if (text.compare(0, 4, kLeasePrefix) != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

Json tool_response(const Json& id, const Json& payload, bool is_error) {
  // The writer never fails (invalid UTF-8 becomes U+FFFD), so the compact fallback of a
  // payload that cannot be written pretty is never needed.
  Json result = json::text_tool_result(json::dump_pretty(payload), is_error);
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["result"] = std::move(result);
  return message;
}

// A request without an id is answered with a null one, so the message has an id member in either
// case.
Json request_tool_result(const Json& request, const Json& payload, bool is_error) {
  const Json* id = json::member(request, "id");
  return tool_response(id ? *id : Json(nullptr), payload, is_error);
}

Json error_payload(const std::string& message) {
  Json payload = Json::object();
  payload["error"] = message;
  return payload;
}

// Cuts the sentence down to its detail so that it can follow a prefix of the proxy's own: "The
// text is not valid JSON: unexpected end." becomes "unexpected end". One final dot is dropped, and
// a sentence with another start stays as it is.
std::string json_error_text(const Error& error) {
  const std::string& sentence = error.message();
  const std::string prefix = "The text is not valid JSON: ";
  if (sentence.rfind(prefix, 0) != 0) return sentence;
  std::string detail = sentence.substr(prefix.size());
  if (!detail.empty() && detail.back() == '.') detail.pop_back();
  return detail;
}

// Has a message of its own for each way to fail: the program does not start, it exits with an
// error, or its output is not JSON. The texts say "inventory" for every command run through here,
// tab closes included.
Result<Json> run_agent_json(const std::string& program, const std::vector<std::string>& arguments) {
  process::Command command(program);
  // None of the proxy's own streams is shared with this command. They carry the protocol, so a
  // child reading the input or writing to the output would break the relay.
  command.add_args(arguments)
      .search_path(process::PathSearch::Yes)
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Pipe)
      .set_stderr(process::Stdio::Pipe);
  auto output = process::run_capture(std::move(command), std::nullopt);
  if (!output) {
    return fail("could not run agent-browser inventory: " +
                start_failure_reason(output.error().message(), program));
  }
  if (!output->status.success()) {
    // The text ends up in a JSON answer, so invalid bytes are replaced before it is trimmed.
    // "boom" gives "agent-browser inventory failed: boom", while blank output gives the sentence
    // without a colon.
    const std::string reason = trim_white_space(to_valid_utf8(output->stderr_text));
    if (reason.empty()) return fail("agent-browser inventory failed");
    return fail("agent-browser inventory failed: " + reason);
  }
  auto value = json::parse(output->stdout_text);
  if (!value)
    return fail("invalid agent-browser inventory JSON: " + json_error_text(value.error()));
  return std::move(*value);
}

// Names no session, so the listing covers the whole namespace, which both the gate and the
// counting of other browsers need.
std::vector<std::string> session_list_args() {
  auto args = namespace_args(nullptr);
  args.insert(args.end(), {"session", "list"});
  return args;
}

std::vector<std::string> tab_list_args(const std::string& session) {
  auto args = namespace_args(&session);
  args.insert(args.end(), {"tab", "list"});
  return args;
}

std::vector<std::string> tab_close_args(const std::string& session, const std::string& tab_id) {
  auto args = namespace_args(&session);
  args.insert(args.end(), {"tab", "close", tab_id});
  return args;
}

// Closes the one session it is given. It takes the lease as a parameter and has no form that
// reaches other sessions.
std::vector<std::string> browser_close_args(const std::string& session) {
  auto args = namespace_args(&session);
  args.push_back("close");
  return args;
}

// The name must match in full, so "tep-a" is not found in a list with only "tep-ab". A listing of
// the wrong shape counts as no browser here, whereas the inventory reports it as an error; a
// failed command is an error in both.
Result<bool> browser_session_exists(const std::string& program, const std::string& lease) {
  const Json listing = TRY(run_agent_json(program, session_list_args()));
  const Json* sessions = json::member_at(listing, {"data", "sessions"});
  if (!sessions || !sessions->is_array()) return false;
  return std::any_of(sessions->begin(), sessions->end(), [&](const Json& entry) {
    return entry.is_string() && entry.get_ref<const std::string&>() == lease;
  });
}

// Changes a tools/list answer in place and leaves one without a tools array, such as an error, as
// it is.
void protect_tool_list(Json& answer, bool first_page) {
  Json* result = json::member(answer, "result");
  Json* tools = result ? json::member(*result, "tools") : nullptr;
  if (!tools || !tools->is_array()) return;
  auto& array = tools->get_ref<Json::array_t&>();
  // Refused tools go first, so no work is spent on them below. An entry without a name cannot
  // match the list and stays.
  array.erase(std::remove_if(array.begin(), array.end(),
                             [](const Json& tool) {
                               const std::string* name = json::string_member(tool, "name");
                               return name && is_refused_tool(*name);
                             }),
              array.end());
  bool has_inventory = false;
  for (Json& tool : array) {
    const std::string* name = json::string_member(tool, "name");
    // If the tool server already lists a tool of this name, the proxy adds no second one.
    if (name && *name == kInventoryTool) has_inventory = true;
    protect_tool(tool);
  }
  // Added after the loop, so the proxy's own entry keeps its text without the lease sentence.
  // Later pages get none, since an agent joining the pages would see it twice.
  if (first_page && !has_inventory) array.push_back(inventory_tool_entry());
}

Json inventory_response(const Json& request, const std::string& program) {
  auto payload = inventory_payload_for(request, program);
  // A failure becomes a normal tool result marked as an error, with the request's id, so the agent
  // can read the reason and the relay goes on.
  if (!payload) return request_tool_result(request, error_payload(payload.error().message()), true);
  return request_tool_result(request, *payload, false);
}

}  // namespace tep_core::browser_mcp_proxy
