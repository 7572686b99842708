#pragma once
// Text patches against the exact source of the pinned agent adapters. The application
// needs behaviour the adapters lack (role permissions and instructions for Codex, the
// message identity the host reserves for a prompt for both); it gets it by patching copies
// of their entry files, never the installed files.
//
// Every patch is all-or-nothing: each anchor must occur exactly the stated number of
// times and the patch's marker must not occur yet, or nothing is replaced and the patch
// fails with its sentence. A mismatch means the installed adapter is not the pinned one.
#include <string>
#include <string_view>

#include "core/agent_accounts/agent_accounts.hpp"
#include "core/base/result.hpp"

namespace tep_core::agent_accounts {

// Makes a resume with changed tool servers re-apply them, and hands changed role
// instructions to the model as a developer message after the resume.
[[nodiscard]] Result<std::string> codex_role_entrypoint(std::string_view text);
// Builds every session configuration from the conversation's role permission policy and
// appends the policy functions. Needs the role patch first.
[[nodiscard]] Result<std::string> codex_permission_entrypoint(std::string_view text);
// Makes a prompt keep the message identity the host reserved for it. For Codex the text
// is the permission-patched entry script; for Claude Code the agent module.
[[nodiscard]] Result<std::string> report_identity_source(AgentKind kind, std::string_view text);

// The Claude Code copies: the entry script loads the patched server module, which loads
// the patched agent module.
struct ClaudeCopies {
  std::string agent;  // v1/quamor-acp-agent.js
  std::string serve;  // quamor-serve.js
  std::string index;  // quamor-index.js
};
[[nodiscard]] Result<ClaudeCopies> claude_copies(std::string_view index, std::string_view serve,
                                                 std::string_view agent);

// The functions appended by the permission patch (exposed for their own tests).
std::string_view codex_policy_block();

}  // namespace tep_core::agent_accounts
