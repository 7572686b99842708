#pragma once
// The rules the browser tool proxy applies to agent-browser, apart from its streams: what
// a conversation's browser lease looks like, which tools are refused and which arguments
// stripped, the tool results the proxy answers by itself, the agent-browser commands with
// JSON answers (among them whether a conversation's browser exists), the protection of the
// tool listing and the local inventory tool.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::browser_mcp_proxy {

// Every agent-browser session the application opens lives in this namespace.
inline constexpr const char* kNamespace = "tepwork-desktop";
// A conversation's browser lease begins with this.
inline constexpr const char* kLeasePrefix = "tep-";

// Tools that could reach past the conversation's own browser: never listed, never
// forwarded.
inline constexpr std::array<std::string_view, 9> kRefusedTools = {
    "agent_browser_batch",      "agent_browser_session",      "agent_browser_connect",
    "agent_browser_profiles",   "agent_browser_session_id",   "agent_browser_plugin_add",
    "agent_browser_plugin_run", "agent_browser_session_list", "agent_browser_session_info",
};

// Arguments removed from every call and every listed input schema.
inline constexpr std::array<std::string_view, 10> kStrippedArguments = {
    "allowedDomains",   "namespace",      "restore",   "restoreSave", "restoreCheckUrl",
    "restoreCheckText", "restoreCheckFn", "extraArgs", "headed",      "webgpu",
};

inline constexpr const char* kInventoryTool = "agent_browser_inventory";

// The refusal of a call that carries no valid lease.
extern const char* const kInactiveGuardMessage;

bool is_refused_tool(std::string_view name);

// 5 to 128 bytes, the prefix "tep-", then only ASCII letters, digits, '-' and '_'.
bool valid_lease(std::string_view text);

// The JSON-RPC answer the proxy gives for a tool call itself: the payload as pretty JSON in
// one text content item, with "isError" set to the flag.
Json tool_response(const Json& id, const Json& payload, bool is_error);

// tool_response with a copy of the request's `id`, or null when the request has none.
Json request_tool_result(const Json& request, const Json& payload, bool is_error);

// {"error": message}.
Json error_payload(const std::string& message);

// Runs one agent-browser command with standard input at its end, and answers its standard
// output read as JSON. Every failure is a message in the inventory's wording, whatever the
// command.
Result<Json> run_agent_json(const std::string& program, const std::vector<std::string>& arguments);

// The arguments of the namespace's commands, with "--session" and the session when one is
// named: the session list (no session), tab list, tab close and browser close.
std::vector<std::string> session_list_args();
std::vector<std::string> tab_list_args(const std::string& session);
std::vector<std::string> tab_close_args(const std::string& session, const std::string& tab_id);
std::vector<std::string> browser_close_args(const std::string& session);

// Whether the namespace's session list holds the lease; a missing or ill-typed list is no.
Result<bool> browser_session_exists(const std::string& program, const std::string& lease);

// Edits a "tools/list" answer in place: refused tools out, stripped arguments out of the
// schemas, descriptions marked, and on the first page the inventory tool appended.
void protect_tool_list(Json& answer, bool first_page);

// The answer to a call of the inventory tool; every failure is inside the answer.
Json inventory_response(const Json& request, const std::string& program);

// The text of a JSON reader's refusal without the sentence around it.
std::string json_error_text(const Error& error);

}  // namespace tep_core::browser_mcp_proxy
