/*
 * Checks the patches on small hand-built texts that hold the searched lines, and runs the appended
 * policy functions under node. codex_fixture() builds the Codex text and all_codex_patches() sends
 * it through the three patches in order; the Claude test uses tiny modules instead. Refusals are
 * compared by their full sentence, which also tells which check refused. The last test needs a
 * `node` program on the search path.
 */
#include "core/agent_accounts/patches.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::agent_accounts {
namespace {

namespace fs = std::filesystem;

// The sentences in patches.cpp have internal linkage and cannot be reached from here, so a change
// of wording there must be repeated here or the refusal checks fail.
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

// A small text holding every Codex anchor as often as the pinned adapter holds it.
std::string codex_fixture(int request_cwd_calls = 3) {
  std::string t;
  t += "class A {\n";
  t += "  async resumeThreadWithInstructions(params, request, previous) {\n";
  t += "    if (!changesSystemPrompt(request, previous)) return this.resumeThread(params);\n";
  t += "  }\n";
  t += "  x(action) {\n";
  t += "    if (!changesSystemPrompt(request, this.sessions.get(request.sessionId)?.instructions)) "
       "return action();\n";
  t += "  }\n";
  t += "  async createSessionConfig(projectPath, additionalDirectories, mcpServers) {\n";
  t += "    const permissionProfileMetadata = {\n    };\n  }\n";
  // Three calls match the count the permission patch requires. With 2 the role patch still
  // succeeds, as it does not look at these lines, and the permission patch refuses.
  for (int i = 0; i < request_cwd_calls; ++i)
    t += "  a() { this.createSessionConfig(request.cwd, additionalDirectories, request.mcpServers "
         "?? []); }\n";
  t += "  b() { this.createSessionConfig(cwd, directories, mcpServers); }\n";
  // The anchors in this loop are each required twice. Line breaks are part of them: the last one
  // matches only where `[]` is directly followed by a line end.
  for (int i = 0; i < 2; ++i) {
    t += "    const availableAgentModes = AgentMode.all(\n"
         "      sessionMetadata.permissionProfiles,\n"
         "      sessionMetadata.approvalPolicy,\n"
         "      sessionMetadata.approvalsReviewer\n"
         "    );\n";
    t += "      agentMode: AgentMode.getInitialAgentMode(\n"
         "        availableAgentModes,\n"
         "        sessionMetadata.activePermissionProfileId\n"
         "      ),\n";
    t += "      mcpServers: requestedMcpServers,\n";
    t += "          mcpServers: session.mcpServers ?? []\n";
  }
  t += "          insertion?.clientUserMessageId\n";
  t += "    const messageId = this.protocolVersion === 2 ? item.clientId ?? item.id : item.id;\n";
  t += "}\n";
  return t;
}

// TRY hands on the first failure, so an error from here may belong to any of the three patches.
Result<std::string> all_codex_patches(std::string_view text) {
  auto role = TRY(codex_role_entrypoint(text));
  auto permission = TRY(codex_permission_entrypoint(role));
  return report_identity_source(AgentKind::Codex, permission);
}

TEST(AdapterPatches, CodexPatchesApplyOnceAndOnlyInOrder) {
  const std::string text = codex_fixture();
  const auto patched = all_codex_patches(text);
  ASSERT_TRUE(patched) << patched.error().message();
  // The first and third pieces come from the role patch, the sixth and seventh from the identity
  // patch and the others from the permission patch, so each patch must have left its trace in the
  // final text.
  for (const char* wanted :
       {"async quamorResumeThreadWithInstructions(", "quamorPermissionConfig(result, policy)",
        "request.quamorMcpChanged = JSON.stringify", "quamorPermissionPolicy(request._meta)) !==",
        "request.mcpServers ?? [], request._meta)", "quamorReportMessageId",
        "const messageId = item.clientId ?? item.id;", "function quamorAgentModes(metadata)"})
    EXPECT_NE(patched->find(wanted), std::string::npos) << wanted;

  const auto role = codex_role_entrypoint(text).value();
  EXPECT_EQ(codex_role_entrypoint(role).error().message(), kRoleFailure);  // marker present
  // Without the role patch the permission patch finds no line for P9.
  EXPECT_EQ(codex_permission_entrypoint(text).error().message(), kPermissionFailure);
  // The request.cwd call twice instead of three times: nothing is replaced.
  const auto short_role = codex_role_entrypoint(codex_fixture(2)).value();
  EXPECT_EQ(codex_permission_entrypoint(short_role).error().message(), kPermissionFailure);
  const auto permission = codex_permission_entrypoint(role).value();
  // A second run is refused because the marker is found, quamorPermissionConfig here and
  // quamorReportMessageId in the last check.
  EXPECT_EQ(codex_permission_entrypoint(permission).error().message(), kPermissionFailure);
  const auto identity = report_identity_source(AgentKind::Codex, permission).value();
  EXPECT_EQ(report_identity_source(AgentKind::Codex, identity).error().message(), kIdentityFailure);
}

TEST(AdapterPatches, ClaudeRewiringAndReportIdentity) {
  const std::string index = "import { serve } from \"./serve.js\";\nserve();\n";
  const std::string serve = "import { Agent } from \"./v1/acp-agent.js\";\n";
  const std::string agent = "  prompt(params) {\n        const promptUuid = randomUUID();\n  }\n";
  const auto copies = claude_copies(index, serve, agent);
  ASSERT_TRUE(copies) << copies.error().message();
  EXPECT_EQ(copies->index, "import { serve } from \"./quamor-serve.js\";\nserve();\n");
  EXPECT_EQ(copies->serve, "import { Agent } from \"./v1/quamor-acp-agent.js\";\n");
  EXPECT_EQ(copies->agent,
            "  prompt(params) {\n        const promptUuid = params._meta?.quamorReportMessageId "
            "?? randomUUID();\n  }\n");

  struct Case {
    std::string index, serve, agent;
    const char* error;
  };
  // The first four cases spoil an import, which is checked before the agent is patched; the last
  // three keep both imports intact, so the identity sentence must come from the agent text. In the
  // second case the path stands in single quotes and is not counted.
  const Case cases[] = {
      {index + index, serve, agent, kRewiringFailure},
      {"import './serve.js';", serve, agent, kRewiringFailure},
      {index, serve + serve, agent, kRewiringFailure},
      {index, "", agent, kRewiringFailure},
      {index, serve, copies->agent, kIdentityFailure},                       // already patched
      {index, serve, agent + agent, kIdentityFailure},                       // anchor twice
      {index, serve, "const promptUuid = randomUUID();", kIdentityFailure},  // indentation
  };
  for (const auto& c : cases)
    EXPECT_EQ(claude_copies(c.index, c.serve, c.agent).error().message(), c.error)
        << c.index << "|" << c.serve << "|" << c.agent;
}

// The appended policy functions, run under node against the rules for the role policy.
TEST(AdapterPatches, PolicyBlockUnderNode) {
  testing::TempDir dir("policy");
  // The .mjs ending makes node load the script as a module. AgentMode, which quamorAgentModes()
  // uses, is not defined in it, so the script loads but that function cannot be called here.
  const fs::path script = dir.path() / "policy.mjs";
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // node starts. `attempt` turns a thrown error into a "throws: " string, so a refused policy adds
  // an entry to `out` like any other result.
  std::ofstream(script) << codex_policy_block() << R"JS(
const out = [];
const attempt = (f) => { try { return f(); } catch (e) { return "throws: " + e.message; } };
const config = (policy, extra = {}) => attempt(() => {
  const r = quamorPermissionConfig({ config: { sandbox_mode: "read-only", features: { x: 1 },
      mcp_servers: { quamor: { command: "q", tools: { read_file: {} } }, other: {} }, ...extra },
    quamorMcpServerNames: ["ambient"], quamorConfiguredPermissions: [] }, policy);
  return { profile: r.config.default_permissions, fs: r.config.permissions[r.config.default_permissions].filesystem,
    network: r.config.permissions[r.config.default_permissions].network.enabled,
    view: r.config.features.view_image ?? null, servers: r.config.mcp_servers,
    sandbox: "sandbox_mode" in r.config, multi: r.config.features.multi_agent, policy: r.quamorPermissions };
});
const policy = (meta) => attempt(() => quamorPermissionPolicy(meta));
out.push(policy(undefined), policy({}), policy({ quamorPermissions: null }));
out.push(config(policy({ quamorPermissions: { denied: [] } })));
out.push(config(policy({ quamorPermissions: { denied: ["task"] } })));
out.push(config(policy({ quamorPermissions: { denied: ["read"] } })));
out.push(policy({ quamorPermissions: { denied: ["edit"], extra: 1 } }));
out.push(policy({ quamorPermissions: { denied: ["task","edit","bash","read","glob","grep","webfetch","websearch","task"] } }));
out.push(policy({ quamorPermissions: { denied: ["bash", "bash", "edit", "bash"] } }));
out.push(policy({ quamorPermissions: { denied: ["shell"] } }));
out.push(config(null, { permissions: { "quamor-workspace": {} } }));
console.log(JSON.stringify(out));
)JS";
  // On win32 the policy functions choose other approval settings, but the script's `config` helper
  // does not report those, so the expected values are the same on each platform.
  auto run = process::run_capture(process::Command("node")
                                      .search_path(process::PathSearch::Yes)
                                      .add_args({script.string()})
                                      .set_stdout(process::Stdio::Pipe)
                                      .set_stderr(process::Stdio::Pipe),
                                  std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->status.success()) << run->stderr_text;
  const Json got = Json::parse(run->stdout_text);
  // The given command and read_file are kept; the two writing tools and the default approval mode
  // are what quamorPermissionConfig() adds.
  const Json quamor = {{"command", "q"},
                       {"tools",
                        {{"read_file", Json::object()},
                         {"write_file", {{"approval_mode", "prompt"}}},
                         {"delete_file", {{"approval_mode", "prompt"}}}}},
                       {"default_tools_approval_mode", "writes"}};
  // `view` is null since an unrestricted policy leaves view_image unset. The script passes in a
  // sandbox_mode, which must be gone from the result.
  const Json workspace = {
      {"profile", "quamor-workspace"},
      {"fs", {{":root", "none"}, {":minimal", "read"}, {":workspace_roots", "write"}}},
      {"network", true},
      {"view", nullptr},
      {"servers", {{"quamor", quamor}, {"other", Json::object()}}},
      {"sandbox", false},
      {"multi", false}};
  Json denied_nothing = workspace;
  denied_nothing["policy"] = {{"denied", Json::array()}};
  // "task" alone does not restrict: apart from the recorded policy, the result equals that of an
  // empty list.
  Json denied_task = workspace;
  denied_task["policy"] = {{"denied", {"task"}}};
  // With "read" denied even the workspace roots are absent from the file rules. The ambient server
  // and `other` are turned off, and only the quamor server keeps its settings.
  const Json read_denied = {
      {"profile", "quamor-role"},
      {"fs", {{":root", "none"}}},
      {"network", false},
      {"view", false},
      {"servers",
       {{"ambient", {{"enabled", false}}}, {"quamor", quamor}, {"other", {{"enabled", false}}}}},
      {"sandbox", false},
      {"multi", false},
      {"policy", {{"denied", {"read"}}}}};
  // In the order of the out.push() calls. The second refusal lists nine entries of which eight
  // differ: the length is checked against 8 before duplicates are dropped.
  // ["bash","bash","edit","bash"] keeps the first of each name and gives ["bash","edit"].
  const Json expected = {nullptr,
                         nullptr,
                         nullptr,
                         denied_nothing,
                         denied_task,
                         read_denied,
                         "throws: Invalid Quamor permission policy",
                         "throws: Invalid Quamor permission policy",
                         {{"denied", {"bash", "edit"}}},
                         "throws: Invalid Quamor permission policy",
                         "throws: quamor-workspace is reserved for Quamor. Rename the custom "
                         "Codex permission profile before continuing."};
  ASSERT_EQ(got.size(), expected.size()) << got.dump(2);
  // Both sides are parsed again as nlohmann::json, which sorts object keys, so key order plays no
  // part in the comparison.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(nlohmann::json::parse(got[i].dump()), nlohmann::json::parse(expected[i].dump()))
        << "case " << i << ": " << got[i].dump();
}

}  // namespace
}  // namespace tep_core::agent_accounts
