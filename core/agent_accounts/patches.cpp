/*
 * Edits the text of JavaScript entry files by exact search and replace and returns the new text or
 * a fixed failure sentence. The patch functions hand patch() a marker and a table of edits; it
 * checks the table against the untouched text and then chains the edits through two buffers. For
 * Codex the order matters: the role patch writes the quamorMcpChanged line, which the permission
 * patch needs as an anchor. For Claude Code one module is patched and two import paths are
 * redirected. No file is read or written here and no state is kept between calls.
 */
#include "core/agent_accounts/patches.hpp"

#include <vector>

#include "core/base/text.hpp"

namespace tep_core::agent_accounts {

namespace {

// One edit for patch(). In the tables here `times` equals `occurs`, so an anchor that passes the
// check is replaced everywhere it stands. Anchors match byte for byte, indentation and line breaks
// included.
struct Replacement {
  std::string anchor;
  std::size_t occurs;       // exactly this many occurrences are required
  std::string replacement;  // put in place of the first `times` occurrences
  std::size_t times;
};

// The starts of the first `limit` non-overlapping occurrences of `anchor`, left to right.
// The adapter's text is a 2 MB script searched some thirty times per preparation, so the
// search is the shared one that goes many bytes at a time.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view anchor,
                                     std::size_t limit) {
  std::vector<std::size_t> found;
  // An empty anchor would never move `from` forward, so it counts as not found.
  if (anchor.empty()) return found;
  std::size_t from = 0;
  while (found.size() < limit && from <= text.size()) {
    const std::size_t hit = find_bytes(text.substr(from), anchor);
    if (hit == std::string_view::npos) break;
    const std::size_t at = from + hit;
    found.push_back(at);
    // Going on behind the whole anchor keeps matches apart: "aa" in "aaaa" is found at 0 and 2,
    // not at 1.
    from = at + anchor.size();
  }
  return found;
}

// The result is capped at `enough`: with `enough` 2, an anchor standing five times gives 2, and
// the search has stopped at the second one.
std::size_t count(std::string_view text, std::string_view anchor, std::size_t enough) {
  return occurrences(text, anchor, enough).size();
}

// `out` becomes the text with its first `times` occurrences of `anchor` replaced by `with`,
// built in one pass; `out` keeps its buffer, so a chain of replacements reuses two buffers
// instead of allocating (and faulting in) a fresh copy of the whole text for each.
void replace_first_into(std::string& out, std::string_view text, std::string_view anchor,
                        std::string_view with, std::size_t times) {
  // All positions are taken from the unchanged text before anything is written, so `with` may
  // contain `anchor` itself, as several replacements here do, without being replaced again.
  const auto at = occurrences(text, anchor, times);
  // `text` must not point into `out`: the old content ends here while `text` is still to be read.
  out.clear();
  out.reserve(text.size() + at.size() * with.size());
  std::size_t from = 0;
  // With "abXcdX", anchor "X", `with` "YY" and `times` 1, the loop writes "ab" and "YY" and sets
  // `from` to 3; the tail then adds "cdX", giving "abYYcdX".
  for (const std::size_t start : at) {
    out.append(text.substr(from, start - from));
    out.append(with);
    from = start + anchor.size();
  }
  out.append(text.substr(from));
}

std::string replace_first(std::string_view text, std::string_view anchor, std::string_view with,
                          std::size_t times) {
  std::string out;
  replace_first_into(out, text, anchor, with, times);
  return out;
}

// Checks every anchor and the marker first; only then replaces, in order.
Result<std::string> patch(std::string_view text, std::string_view marker,
                          const std::vector<Replacement>& replacements, const char* failure) {
  // The marker is a name the patch itself brings in, so finding it means the text is already
  // patched. A wrong count below gives the same sentence.
  if (count(text, marker, 1) != 0) return fail(failure);
  // One occurrence more than required is enough to know the count is wrong.
  for (const auto& r : replacements)
    if (count(text, r.anchor, r.occurs + 1) != r.occurs) return fail(failure);
  // The first replacement reads the given text itself, so the text is never copied whole
  // just to be replaced.
  if (replacements.empty()) return std::string(text);
  // The counts were taken from the given text, but from the second edit on the search runs over
  // text already changed. An earlier replacement must therefore not bring in a later anchor, or
  // that edit could land on the inserted code.
  std::string out, next;
  replace_first_into(out, text, replacements[0].anchor, replacements[0].replacement,
                     replacements[0].times);
  for (std::size_t i = 1; i < replacements.size(); ++i) {
    const auto& r = replacements[i];
    // `out` is only read and `next` only written here; the swap makes the newest text `out` again,
    // so `out` holds the result after the last round.
    replace_first_into(next, out, r.anchor, r.replacement, r.times);
    out.swap(next);
  }
  return out;
}

constexpr const char* kRoleFailure =
    "The Codex connector is incompatible with Quamor agent and tool updates. Reinstall its "
    "pinned connector before sending.";
constexpr const char* kPermissionFailure =
    "The Codex connector cannot enforce Quamor role permissions. Reinstall its pinned "
    "connector before sending.";
constexpr const char* kIdentityFailure =
    "The pinned agent connector cannot preserve Quamor report identities. Reinstall it "
    "before sending.";
constexpr const char* kRewiringFailure =
    "The pinned Claude connector cannot preserve Quamor report identities. Reinstall it "
    "before sending.";

// The role patch writes this text and the permission patch searches for it, so both use one
// constant. Servers are compared as JSON text: a changed order counts as a change, while absent
// servers on both sides compare as "[]" and do not.
constexpr const char* kMcpChangedLine =
    "    request.quamorMcpChanged = JSON.stringify(request.mcpServers ?? []) !== "
    "JSON.stringify(this.sessions.get(request.sessionId)?.mcpServers ?? []);";

// Takes the place of the adapter's method and calls the original under its new name. The developer
// message is injected only after the awaited resume, so a failed resume sends none. With empty
// instructions a fixed text is sent that withdraws the earlier roles.
constexpr std::string_view kResumeMethod =
    R"JS(  async resumeThreadWithInstructions(params, request, previous) {
    const changed = changesSystemPrompt(request, previous);
    const response = await this.quamorResumeThreadWithInstructions(params, request, previous);
    if (changed) {
      const instructions = params.developerInstructions;
      const text = "Quamor has updated the selected agent for this conversation. The following instructions replace all previous Quamor role instructions and assigned skill lists. The account's security and approval rules still apply.\n\n" +
        (instructions ? instructions : "No Quamor specialist is selected. Continue as the default assistant for the selected account; previous specialist roles and their skill lists no longer apply.");
      await this.codexClient.sendRequest({
        method: "thread/inject_items",
        params: {
          threadId: request.sessionId,
          items: [{ type: "message", role: "developer", content: [{ type: "input_text", text }] }]
        }
      });
    }
    return response;
  }
)JS";

// Wraps the renamed base method, which still gets its three arguments. The policy is read before
// the base call, so an invalid one throws first. Without `meta` the policy is null, and
// quamorPermissionConfig() still applies the "quamor-workspace" profile.
constexpr std::string_view kSessionConfigMethod =
    R"JS(  async createSessionConfig(projectPath, additionalDirectories, mcpServers, meta) {
    if (additionalDirectories.length > 0) {
      throw new Error("Quamor Codex sessions have one workspace directory");
    }
    const policy = quamorPermissionPolicy(meta);
    const result = await this.quamorBaseSessionConfig(projectPath, additionalDirectories, mcpServers);
    return quamorPermissionConfig(result, policy);
  }
)JS";

// The policy functions. The policy is read only from the conversation's session metadata,
// which the host sets; prompt text and model output never reach it.
constexpr std::string_view kPolicyBlock = R"JS(
// Role permissions of Quamor conversations.
const QUAMOR_TOOL_NAMES = ["task", "edit", "bash", "read", "glob", "grep", "webfetch", "websearch"];
function quamorPermissionPolicy(meta) {
  const value = meta?.quamorPermissions;
  if (value === undefined || value === null) return null;
  const invalid = () => new Error("Invalid Quamor permission policy");
  if (typeof value !== "object" || Array.isArray(value)) throw invalid();
  const keys = Object.keys(value);
  if (keys.length !== 1 || keys[0] !== "denied") throw invalid();
  const denied = value.denied;
  if (!Array.isArray(denied) || denied.length > 8) throw invalid();
  const unique = [];
  for (const entry of denied) {
    if (typeof entry !== "string" || !QUAMOR_TOOL_NAMES.includes(entry)) throw invalid();
    if (!unique.includes(entry)) unique.push(entry);
  }
  return { denied: unique };
}
function quamorRestricted(policy) {
  return policy !== null && policy !== undefined && policy.denied.some((name) => name !== "task");
}
function quamorAsksPerson(restricted) {
  return !restricted && process.platform === "win32";
}
function quamorRoleApproval(asks = false) {
  return {
    granular: {
      sandbox_approval: asks,
      rules: false,
      skill_approval: false,
      request_permissions: false,
      mcp_elicitations: true
    }
  };
}
function quamorPermissionConfig(result, policy) {
  const restricted = quamorRestricted(policy);
  const asks = quamorAsksPerson(restricted);
  const profile = restricted ? "quamor-role" : "quamor-workspace";
  const configured = result.quamorConfiguredPermissions ?? [];
  if (configured.includes(profile) || Object.prototype.hasOwnProperty.call(result.config?.permissions ?? {}, profile)) {
    throw new Error(profile + " is reserved for Quamor. Rename the custom Codex permission profile before continuing.");
  }
  const config = { ...result.config, features: { ...(result.config?.features ?? {}), multi_agent: false, multi_agent_v2: false } };
  let quamorServer;
  if (config.mcp_servers && Object.prototype.hasOwnProperty.call(config.mcp_servers, "quamor")) {
    const old = config.mcp_servers.quamor;
    quamorServer = {
      ...old,
      default_tools_approval_mode: "writes",
      tools: { ...(old.tools ?? {}), write_file: { approval_mode: "prompt" }, delete_file: { approval_mode: "prompt" } }
    };
    config.mcp_servers = { ...config.mcp_servers, quamor: quamorServer };
  }
  const denied = policy?.denied ?? [];
  const filesystem = { ":root": "none" };
  if (restricted) {
    const reads = !denied.includes("read");
    if (reads) filesystem[":workspace_roots"] = "read";
    config.features = { ...config.features, shell_tool: false, view_image: reads };
    config.project_doc_max_bytes = 0;
    if (denied.includes("webfetch") || denied.includes("websearch")) config.web_search = "disabled";
    const servers = {};
    for (const name of [...(result.quamorMcpServerNames ?? []), ...Object.keys(config.mcp_servers ?? {})]) {
      servers[name] = { enabled: false };
    }
    if (quamorServer !== undefined) servers.quamor = quamorServer;
    config.mcp_servers = servers;
  } else {
    filesystem[":minimal"] = "read";
    filesystem[":workspace_roots"] = "write";
    if (asks) config.features = { ...config.features, unified_exec_tty: false };
  }
  config.permissions = { [profile]: { filesystem, network: { enabled: !restricted } } };
  config.default_permissions = profile;
  delete config.sandbox_mode;
  config.approval_policy = quamorRoleApproval(asks);
  config.approvals_reviewer = "user";
  return { ...result, config, quamorPermissions: policy };
}
function quamorAgentModes(metadata) {
  const modes = AgentMode.all(metadata.permissionProfiles, metadata.approvalPolicy, metadata.approvalsReviewer);
  const restricted = quamorRestricted(metadata.quamorPermissions ?? null);
  const asks = quamorAsksPerson(restricted);
  const ids = restricted ? ["read-only", "agent"] : ["workspace-write", "agent"];
  return ids.map((id) => {
    const mode = modes.find((candidate) => candidate.id === id);
    if (!mode) throw new Error("The Codex connector cannot apply Quamor permission modes");
    const copy = Object.assign(Object.create(Object.getPrototypeOf(mode)), mode);
    copy.name = id === "agent" ? "Auto" : "Manual";
    copy.description = id === "agent" ? "Review actions automatically within this agent's permissions." : "Ask before changes within this agent's permissions.";
    copy.permissionProfileId = restricted ? "quamor-role" : "quamor-workspace";
    copy.sandboxPolicy = null;
    copy.sandboxMode = null;
    copy.approvalPolicy = quamorRoleApproval(asks);
    if (asks) copy.approvalsReviewer = "user";
    return copy;
  });
}
function quamorInitialAgentMode(metadata, modes) {
  const wanted = process.env["INITIAL_AGENT_MODE"];
  return modes.find((mode) => mode.id === wanted) ?? modes[0];
}
)JS";

}  // namespace

// A view of a constant, valid as long as the program runs. In these functions a null policy, an
// empty `denied` or "task" alone give "quamor-workspace" with network and writable workspace
// roots; any other name, such as "edit", gives "quamor-role" without network or shell tool, and
// with roots that are at most readable.
std::string_view codex_policy_block() { return kPolicyBlock; }

Result<std::string> codex_role_entrypoint(std::string_view text) {
  const std::string r2_anchor =
      "    if (!changesSystemPrompt(request, "
      "this.sessions.get(request.sessionId)?.instructions)) return action();";
  // After the first edit the old signature still stands once, now opening the inserted method, so
  // that anchor alone would not reveal a patched text; the marker does. The other two edits keep
  // the early returns from being taken when the servers changed but the instructions did not.
  return patch(
      text, "quamorResumeThreadWithInstructions",
      {
          {"  async resumeThreadWithInstructions(params, request, previous) {", 1,
           std::string(kResumeMethod) +
               "  async quamorResumeThreadWithInstructions(params, request, previous) {",
           1},
          {r2_anchor, 1,
           std::string(kMcpChangedLine) +
               "\n    if (!request.quamorMcpChanged && !changesSystemPrompt(request, "
               "this.sessions.get(request.sessionId)?.instructions)) return action();",
           1},
          {"    if (!changesSystemPrompt(request, previous)) return this.resumeThread(params);", 1,
           "    if (!request.quamorMcpChanged && !changesSystemPrompt(request, previous)) return "
           "this.resumeThread(params);",
           1},
      },
      kRoleFailure);
}

Result<std::string> codex_permission_entrypoint(std::string_view text) {
  const std::string mcp_line(kMcpChangedLine);
  // Cuts off the closing semicolon and carries the condition on with "||", so a changed policy
  // sets the same flag as changed servers. Policies are compared as JSON text, where null stands
  // for none and ["bash","edit"] differs from ["edit","bash"].
  std::string p9 = mcp_line.substr(0, mcp_line.size() - 1) +
                   " ||\n      JSON.stringify(quamorPermissionPolicy(request._meta)) !== "
                   "JSON.stringify(this.sessions.get(request.sessionId)?.quamorPermissions ?? "
                   "null);";
  // The edits form one path: request metadata reaches createSessionConfig(), the resulting policy
  // is stored in the session as quamorPermissions, and the places that pass on a session's servers
  // hand it back in `_meta`. quamorPermissionPolicy() accepts its own result, an object with the
  // one key "denied", so this round trip holds. The last anchor exists only after the role patch;
  // without it the count is 0 and nothing is replaced.
  auto patched = TRY(patch(
      text, "quamorPermissionConfig",
      {
          {"  async createSessionConfig(projectPath, additionalDirectories, mcpServers) {", 1,
           std::string(kSessionConfigMethod) +
               "  async quamorBaseSessionConfig(projectPath, additionalDirectories, mcpServers) {",
           1},
          {"    const permissionProfileMetadata = {", 1,
           "    const permissionProfileMetadata = {\n"
           "      quamorMcpServerNames: [...this.getConfigMcpServerNames(effectiveConfig)],\n"
           "      quamorConfiguredPermissions: Object.keys(effectiveConfig?.config?.permissions ?? "
           "{}),",
           1},
          {"this.createSessionConfig(request.cwd, additionalDirectories, request.mcpServers ?? [])",
           3,
           "this.createSessionConfig(request.cwd, additionalDirectories, request.mcpServers ?? [], "
           "request._meta)",
           3},
          {"this.createSessionConfig(cwd, directories, mcpServers)", 1,
           "this.createSessionConfig(cwd, directories, mcpServers, request._meta)", 1},
          {"    const availableAgentModes = AgentMode.all(\n"
           "      sessionMetadata.permissionProfiles,\n"
           "      sessionMetadata.approvalPolicy,\n"
           "      sessionMetadata.approvalsReviewer\n"
           "    );",
           2, "    const availableAgentModes = quamorAgentModes(sessionMetadata);", 2},
          {"      agentMode: AgentMode.getInitialAgentMode(\n"
           "        availableAgentModes,\n"
           "        sessionMetadata.activePermissionProfileId\n"
           "      ),",
           2, "      agentMode: quamorInitialAgentMode(sessionMetadata, availableAgentModes),", 2},
          {"      mcpServers: requestedMcpServers,", 2,
           "      mcpServers: requestedMcpServers,\n"
           "      quamorPermissions: sessionMetadata.quamorPermissions ?? null,",
           2},
          {"mcpServers: session.mcpServers ?? []\n", 2,
           "mcpServers: session.mcpServers ?? [],\n"
           "          _meta: { quamorPermissions: session.quamorPermissions }\n",
           2},
          {mcp_line, 1, p9, 1},
      },
      kPermissionFailure));
  // The block begins with a line break, so it starts on its own line whatever the script ends
  // with. JavaScript hoists its functions, which lets code above call them, but the constant
  // QUAMOR_TOOL_NAMES has a value only once the script has run down to the block.
  return patched + std::string(kPolicyBlock);
}

Result<std::string> report_identity_source(AgentKind kind, std::string_view text) {
  if (kind == AgentKind::Claude)
    return patch(
        text, "quamorReportMessageId",
        {{"        const promptUuid = randomUUID();", 1,
          "        const promptUuid = params._meta?.quamorReportMessageId ?? randomUUID();", 1}},
        kIdentityFailure);
  // The adapter's own clientUserMessageId still comes first; the reserved identity fills in when
  // that is null or undefined. The second edit drops the protocol version test, so item.clientId
  // is used under every version and item.id only in its absence.
  return patch(text, "quamorReportMessageId",
               {
                   {"          insertion?.clientUserMessageId\n", 1,
                    "          insertion?.clientUserMessageId ?? "
                    "params._meta?.quamorReportMessageId\n",
                    1},
                   {"    const messageId = this.protocolVersion === 2 ? item.clientId ?? item.id : "
                    "item.id;",
                    1, "    const messageId = item.clientId ?? item.id;", 1},
               },
               kIdentityFailure);
}

Result<ClaudeCopies> claude_copies(std::string_view index, std::string_view serve,
                                   std::string_view agent) {
  // A limit of 2 is enough to tell one import from several. The double quotes belong to the
  // search, so a path in single quotes counts as none. These checks precede the agent patch, so
  // their sentence wins when both would fail.
  if (count(index, "\"./serve.js\"", 2) != 1 || count(serve, "\"./v1/acp-agent.js\"", 2) != 1)
    return fail(kRewiringFailure);
  ClaudeCopies copies;
  copies.agent = TRY(report_identity_source(AgentKind::Claude, agent));
  // The redirected names must match those the copies are stored under. An index already redirected
  // no longer holds "./serve.js" and fails the count above.
  copies.serve = replace_first(serve, "\"./v1/acp-agent.js\"", "\"./v1/quamor-acp-agent.js\"", 1);
  copies.index = replace_first(index, "\"./serve.js\"", "\"./quamor-serve.js\"", 1);
  return copies;
}

}  // namespace tep_core::agent_accounts
