// The tools one prompt is offered, computed afresh from its grants for every listing.
#include "core/agent_tools/files.hpp"
#include "core/agent_tools/host.hpp"

namespace tep_core::acp_tools {
namespace {

// Builds the JSON descriptions of the tools that a scope's grants allow, in a fixed order: file
// tools, delegation, skills, lab search, presentation. Each group depends on its own part of the
// scope, and a shared helper gives the entries made here the same annotations and a closed input
// schema. The list is only an offer: the dispatcher checks the same grants again when a tool is
// called, so a condition or argument changed here has to be changed there too.
Json entry(const char* name, const char* description, bool read_only, bool idempotent,
           Json properties, std::vector<std::string> required) {
  return Json{{"name", name},
              {"description", description},
              {"annotations", Json{{"readOnlyHint", read_only},
                                   {"destructiveHint", false},
                                   {"idempotentHint", idempotent}}},
              {"inputSchema", Json{{"type", "object"},
                                   {"properties", std::move(properties)},
                                   {"required", std::move(required)},
                                   {"additionalProperties", false}}}};
}

Json string_type() { return Json{{"type", "string"}}; }

// Used for the optional search arguments, whose format or meaning the agent cannot tell from their
// names.
Json described(const char* description) {
  return Json{{"type", "string"}, {"description", description}};
}

}  // namespace

// A scope without file tools, delegation, skills, a lab project or leave to read gets an empty
// list, which is a valid answer.
std::vector<Json> tool_list(const Scope& scope) {
  std::vector<Json> out;
  if (scope.file_tools) out = files::tools(scope.policy());
  if (scope.delegation) {
    const DelegationGrant& grant = *scope.delegation;
    // A grant with a task_id belongs to a child conversation, which may not delegate further;
    // run_delegation refuses it as well. Without roles the "agent" enumeration would be empty and
    // no call could satisfy it. In both cases the two tools below are still offered.
    if (!grant.task_id && !grant.roles.empty()) {
      // The enumeration holds the exact names that run_delegation later compares with "agent": a
      // grant with the single role "analyst" gives ["analyst"].
      Json names = Json::array();
      for (const auto& role : grant.roles) names.push_back(role.name);
      // All four arguments are required, so a task without files still has to send an empty array.
      // The tool is marked idempotent although it changes state, because a retry carries the same
      // request_id.
      out.push_back(entry(
          "delegate_agent",
          "Delegate a bounded task to an installed Quamor specialist when independent work or a "
          "second opinion would help. Explain the purpose and give a concrete brief. Quamor uses "
          "this conversation's account and model by default: Auto starts directly; Manual "
          "displays a Delegate button and optional customization, without starting a "
          "specialist. Check the returned state; proposed means waiting for the person. End your "
          "turn instead of polling or asking the person to configure delegation. At most two "
          "active tasks and five sends per ten minutes. Reuse request_id only for identical "
          "retries. Results arrive automatically. Only the human approves protected actions.",
          false, true,
          Json{{"request_id", string_type()},
               {"agent", Json{{"type", "string"}, {"enum", std::move(names)}}},
               {"text", Json{{"type", "string"}, {"maxLength", 32768}}},
               {"files", Json{{"type", "array"}, {"items", string_type()}, {"maxItems", 50}}}},
          {"request_id", "agent", "text", "files"}));
    }
    // Offered to coordinators and children alike; run_delegation limits a child to the task in its
    // own grant.
    out.push_back(entry("read_agent_result",
                        "Read an existing delegated task in this conversation. Results and "
                        "questions arrive automatically; do not poll. Unknown means check effects "
                        "with the human before any new task.",
                        true, true, Json{{"task_id", string_type()}}, {"task_id"}));
    out.push_back(entry(
        "message_agent",
        "Send one bounded follow-up to a completed/waiting child, or one clarification question "
        "from a running child to its parent. Use the same request_id for identical retries. End "
        "the turn after asking a question; the reply arrives automatically. An agent message is "
        "never human approval.",
        false, true,
        Json{{"request_id", string_type()},
             {"task_id", string_type()},
             {"text", Json{{"type", "string"}, {"maxLength", 32768}}}},
        {"request_id", "task_id", "text"}));
  }
  // The schema does not list the assigned names, so a wrong name is only discovered by the call,
  // which answers with a refusal.
  if (!scope.skills.empty()) {
    out.push_back(entry("skill",
                        "Load an assigned Quamor skill by its exact name before performing that "
                        "kind of work. Returns its instructions and resource directory.",
                        true, true, Json{{"name", string_type()}}, {"name"}));
  }
  if (scope.lab_project) {
    // Only "query" is required. The dispatcher also accepts null for the three filters and treats
    // it like an absent value.
    out.push_back(entry(
        "search_lab",
        "Search the selected lab project's notes, reports, protocols, imported papers and "
        "summaries of its past conversations. For a period or a person's work, add since, until "
        "or person. Cite returned titles and pages. Results are ranked, not an exhaustive "
        "inventory.",
        true, true,
        Json{{"query", string_type()},
             {"since",
              described("Optional. Only documents updated on or after this day, YYYY-MM-DD.")},
             {"until",
              described("Optional. Only documents updated on or before this day, YYYY-MM-DD.")},
             {"person", described("Optional. Only documents saved by this lab member: a name or an "
                                  "e-mail address.")}},
        {"query"}));
  }
  // This depends on the policy alone, not on file_tools, so a conversation without file tools can
  // still present a file. It is not marked idempotent: each successful call is passed to the
  // host's sink again.
  if (scope.policy().allows("read")) {
    out.push_back(entry(
        "present_artifact",
        "Display an existing workspace file in the Quamor conversation or a Screen panel. Call "
        "successfully before claiming it is displayed.",
        true, false,
        Json{{"path", string_type()},
             {"display", Json{{"type", "string"}, {"enum", Json::array({"inline", "panel"})}}},
             {"placement", Json{{"type", "string"}, {"enum", Json::array({"right", "bottom"})}}},
             {"target",
              Json{{"type", "string"},
                   {"enum", Json::array({"current-screen", "new-screen", "new-session"})}}},
             {"title", Json{{"type", "string"}, {"maxLength", 160}}}},
        {"path", "display"}));
  }
  return out;
}

}  // namespace tep_core::acp_tools
