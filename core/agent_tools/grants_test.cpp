/*
 * Checks how a running tools host records a prompt's grants, hands out a token for them and takes
 * them away again. Most tests build a PrepareArgs, change a field or two, and compare the exact
 * refusal sentence or use the returned token in an RPC call to see what the scope now allows.
 * Scopes live in the host under the prompt key, so tests that prepare twice under one key observe
 * replacement, while bind_prompt needs an earlier prepare that carried a delegation grant. The
 * last test exercises ToolPolicy alone, without a host.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/agent_tools/test_support.hpp"

namespace tep_core::acp_tools {
namespace {

using testing::HostTest;
using testing::write_text;

constexpr const char* kAccount = "cli-codex~acct-abc123";
constexpr const char* kProject = "123e4567-e89b-12d3-a456-426614174000";

// A grant that prepare accepts as it stands: neither a session nor a task is set, and its one role
// asks for no lab project. The refusal cases start from it and spoil one part, so the sentence
// they get can be traced to that part.
DelegationGrant coordinator_grant() {
  DelegationGrant g;
  g.account_id = kAccount;
  g.roles.push_back(DelegationRole{"analyst", false, {}});
  return g;
}

class GrantsTest : public HostTest {
 protected:
  // A skill folder the workspace accepts, holding SKILL.md that declares `declared`.
  std::string skill_file(const std::string& folder, const std::string& declared,
                         const std::string& body = "Use it.\n") {
    // The folder name and the declared name are separate parameters so that tests can make them
    // disagree. Calling this again with the same folder rewrites the same path, which lets a test
    // change a skill's text without changing its grant.
    auto path = workspace_ / ".opencode" / "skills" / folder / "SKILL.md";
    write_text(path, "---\nname: " + declared + "\n---\n" + body);
    return path.string();
  }
};

// Every row starts from fresh arguments and names the sentence expected after its change. Where a
// row carries two faults, the sentence shows which check runs first.
TEST_F(GrantsTest, PrepareRefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* what;
    std::function<void(PrepareArgs&)> change;
    std::string sentence;
  };
  // One byte past the 512-byte key that the boundary test below sees accepted.
  const std::string long_key(513, 'k');
  const std::vector<Case> cases = {
      {"unknown denied kind",
       [](PrepareArgs& a) {
         // Kinds are matched by exact case, so "Edit" is unknown although "edit" is a kind. The
         // key is emptied as well: getting the policy sentence shows that the policy is checked
         // before the key.
         a.policy = ToolPolicy{{"read", "Edit"}, true};
         a.key = "";
       },
       "Invalid ACP tool permissions"},
      {"empty key", [](PrepareArgs& a) { a.key = ""; }, "Invalid ACP session key"},
      {"513-byte key", [&](PrepareArgs& a) { a.key = long_key; }, "Invalid ACP session key"},
      {"key with a tab", [](PrepareArgs& a) { a.key = "a\tb"; }, "Invalid ACP session key"},
      {"key with a C1 control",
       [](PrepareArgs& a) {
         // The bytes C2 85 are the UTF-8 form of U+0085, a control character outside ASCII. The
         // literal is split before "b" because a hex escape takes in every hex digit that follows,
         // and "b" is one.
         a.key =
             "a\xC2\x85"
             "b";
       },
       "Invalid ACP session key"},
      {"relative directory", [](PrepareArgs& a) { a.directory = "ws"; },
       "ACP tools require an existing workspace directory"},
      {"missing directory",
       [this](PrepareArgs& a) { a.directory = (workspace_ / "nope").string(); },
       "ACP tools require an existing workspace directory"},
      {"129 skills",
       [](PrepareArgs& a) {
         // The count is judged before the skill files: these grants point at a location outside
         // the workspace, yet the answer is about their number.
         a.skills.assign(129, SkillGrant{"x", "/nowhere/SKILL.md"});
       },
       "Too many assigned skills"},
      {"skill declaring another name",
       [this](PrepareArgs& a) {
         a.skills = {SkillGrant{"demo", skill_file("demo", "other")}};
       },
       "Assigned skill name does not match its file"},
      {"invalid project id even without lab access",
       [](PrepareArgs& a) {
         a.project_id = "not-a-uuid";
         a.allow_lab = false;
       },
       "Invalid lab project id"},
      {"account that is no personal account",
       [](PrepareArgs& a) {
         a.delegation = coordinator_grant();
         a.delegation->account_id = "opencode";
       },
       "Invalid personal-account delegation grant"},
      {"task without session",
       [](PrepareArgs& a) {
         // A session and a task must come together. This row and the next one set one without the
         // other, and both get the same sentence.
         a.delegation = coordinator_grant();
         a.delegation->task_id = "t1";
       },
       "Invalid personal-account delegation grant"},
      {"session without task",
       [](PrepareArgs& a) {
         a.delegation = coordinator_grant();
         a.delegation->session_id = "s1";
       },
       "Invalid personal-account delegation grant"},
      {"role with an empty name",
       [](PrepareArgs& a) {
         a.delegation = coordinator_grant();
         a.delegation->roles[0].name = "";
       },
       "Invalid delegated role permissions"},
      {"role naming a lab project the prompt lacks",
       [](PrepareArgs& a) {
         a.delegation = coordinator_grant();
         a.delegation->roles[0].access.lab_project_id = kProject;
       },
       "Invalid delegated role permissions"},
      // Task delegation's own sentence is passed on unchanged.
      {"child whose task does not exist",
       [](PrepareArgs& a) {
         // With both the session and the task set, the pairing check passes and prepare goes on to
         // look the task up, which is where this row fails.
         a.delegation = coordinator_grant();
         a.delegation->roles.clear();
         a.delegation->session_id = "parent";
         a.delegation->task_id = "no-such-task";
       },
       "This delegated task does not exist"},
  };
  for (const auto& c : cases) {
    PrepareArgs a = args();
    c.change(a);
    EXPECT_EQ(outcome(tools_->prepare(std::move(a))), c.sentence) << c.what;
  }
}

// The accepting side of the limits above: a 512-byte key passes, and both "__none__" and an empty
// project id count as having no project, even when lab access is allowed.
TEST_F(GrantsTest, AcceptedBoundariesAndAbsentProjects) {
  PrepareArgs a = args(std::string(512, 'k'));
  a.project_id = "__none__";
  a.allow_lab = true;
  EXPECT_EQ(outcome(tools_->prepare(a)), "ok");
  a.key = "empty-project";
  a.project_id = "";
  EXPECT_EQ(outcome(tools_->prepare(a)), "ok");
  // A valid id without lab access is accepted and not recorded: no search_lab is listed.
  a.key = "no-lab";
  a.project_id = kProject;
  a.allow_lab = false;
  const std::string token = prepare(a);
  auto listed = rpc(token, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}).json();
  for (const auto& tool : listed["result"]["tools"]) EXPECT_NE(tool["name"], "search_lab");
}

TEST_F(GrantsTest, IdenticalGrantsKeepTheScopeAndChangedGrantsReplaceIt) {
  PrepareArgs a = args();
  a.delegation = coordinator_grant();
  a.policy = ToolPolicy{{"bash"}, true};
  const std::string first = prepare(a);
  ASSERT_EQ(first.size(), 64u);
  // A binding made between two identical prepares stays.
  ASSERT_TRUE(tools_->bind_prompt(
      kAccount, "session-1", workspace_.string(),
      Json{{"key", "prompt-1"}, {"modelConfig", Json::object()}, {"automatic", true}}));
  // The same arguments must return the same token, or a relay already holding it would be cut off.
  EXPECT_EQ(prepare(a), first);
  // The refusal of session-2 is the proof that the binding survived. Had the second prepare
  // recorded a new scope, it would have no binding and session-2 could have taken it.
  EXPECT_EQ(tools_
                ->bind_prompt(
                    kAccount, "session-2", workspace_.string(),
                    Json{{"key", "prompt-1"}, {"modelConfig", Json::object()}, {"automatic", true}})
                .error()
                .message(),
            "The delegation context does not belong to this conversation, account and workspace");

  // One more denied kind is enough to make the grants differ, so the scope is replaced and gets a
  // new token.
  a.policy->denied.push_back("edit");
  const std::string second = prepare(a);
  EXPECT_NE(second, first);
  // The old token finds nothing any more.
  EXPECT_EQ(rpc(first, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}).status, 401);
  EXPECT_EQ(rpc(second, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}).status, 200);

  // A skill file whose text changed is a change of grants too.
  PrepareArgs s = args("skills");
  const std::string location = skill_file("demo", "demo", "One.\n");
  s.skills = {SkillGrant{"demo", location}};
  const std::string one = prepare(s);
  EXPECT_EQ(prepare(s), one);
  // Name and location stay equal and just the file's text changes, so prepare has to read the file
  // again each time to notice the difference.
  skill_file("demo", "demo", "Two.\n");
  EXPECT_NE(prepare(s), one);
}

// A refused prepare does not fall back to the earlier grants. Both calls use the default key of
// args(), and after the second one fails the token of the first answers 401.
TEST_F(GrantsTest, AFailedPrepareLeavesTheKeyWithoutAnyScope) {
  const std::string token = prepare(args());
  PrepareArgs bad = args();
  bad.project_id = "nope";
  EXPECT_EQ(outcome(tools_->prepare(bad)), "Invalid lab project id");
  EXPECT_EQ(rpc(token, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}).status, 401);
  // Revoking an unknown key is no error.
  EXPECT_TRUE(tools_->revoke("never-prepared"));
}

TEST_F(GrantsTest, SkillTextEscapesTheFolderForADoubleQuotedShellWord) {
  // Read without the C++ escapes this is we"i$r\d`s, which holds the four characters that keep a
  // meaning inside double quotes in a shell: the quote, the dollar sign, the backslash and the
  // backtick.
  const std::string folder = "we\"i$r\\d`s";
  PrepareArgs a = args();
  a.skills = {SkillGrant{"demo", skill_file(folder, "demo",
                                            "Run \"$XDG_CONFIG_HOME/opencode/skills/demo/run.sh\" "
                                            "or ${XDG_CONFIG_HOME}/opencode/skills/demo/x.\n")},
              // The second grant of the same name wins.
              SkillGrant{"demo", skill_file(folder, "demo",
                                            "Run \"$XDG_CONFIG_HOME/opencode/skills/demo/run.sh\" "
                                            "or ${XDG_CONFIG_HOME}/opencode/skills/demo/x.\n")}};
  const std::string token = prepare(a);
  const std::string dir = (workspace_ / ".opencode" / "skills" / folder).string();
  // The same folder with a backslash before each of those four characters.
  const std::string escaped =
      (workspace_ / ".opencode" / "skills").string() + "/we\\\"i\\$r\\\\d\\`s";
  // The folder appears in two forms: raw in the heading, and escaped where it replaces the
  // engine's skills path in the markdown. Both spellings of the variable, with and without braces,
  // are replaced.
  EXPECT_EQ(call(token, "skill", Json{{"name", "demo"}}),
            "Skill directory: " + dir +
                "\nResolve this skill's relative scripts and resources from that directory.\n\n"
                "---\nname: demo\n---\nRun \"" +
                escaped + "/run.sh\" or " + escaped + "/x.\n");
  // Skill names match by exact case, and the call below shows that an argument beyond the name is
  // refused too.
  EXPECT_EQ(call(token, "skill", Json{{"name", "Demo"}}),
            "!This skill is not assigned to this agent");
  EXPECT_EQ(call(token, "skill", Json{{"name", "demo"}, {"more", 1}}),
            "!Give the assigned skill's exact name");
}

// The rows share one host and two prepared scopes, one with delegation and one without, so a
// successful row changes what later rows meet.
TEST_F(GrantsTest, BindPromptChecksInOrder) {
  PrepareArgs coordinator = args("coord");
  coordinator.delegation = coordinator_grant();
  prepare(coordinator);
  prepare(args("plain"));
  // Builds a context with exactly the three members that bind_prompt accepts. The first two rows
  // write theirs by hand, one lacking modelConfig and one with an extra member.
  auto context = [](const std::string& key, Json model = Json::object()) {
    return Json{{"key", key}, {"modelConfig", std::move(model)}, {"automatic", false}};
  };
  const std::string ws = workspace_.string();
  struct Case {
    const char* account;
    const char* session;
    std::string directory;
    Json context;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {kAccount, "s1", ws, Json{{"key", "coord"}, {"automatic", false}},
       "Invalid delegation prompt context"},
      {kAccount, "s1", ws,
       Json{{"key", "coord"}, {"modelConfig", Json::object()}, {"automatic", false}, {"x", 1}},
       "Invalid delegation prompt context"},
      {kAccount, "s1", ws, context("coord", Json{{"mode", "x"}}),
       "Invalid delegated model selection"},
      {kAccount, "", ws, context("coord"), "Invalid delegation conversation"},
      {kAccount, "s1", ws + "/missing", context("coord"), "Delegation workspace unavailable"},
      {kAccount, "s1", ws, context("gone"), "Delegation permissions are no longer available"},
      {kAccount, "s1", ws, context("plain"), "Delegation is not enabled in this conversation"},
      {"cli-codex~acct-other1", "s1", ws, context("coord"),
       "The delegation context does not belong to this conversation, account and workspace"},
      {kAccount, "s1", ws, context("coord"), "ok"},
      {kAccount, "s1", ws, context("coord", Json{{"model", "m2"}}), "ok"},
      {kAccount, "s2", ws, context("coord"),
       "The delegation context does not belong to this conversation, account and workspace"},
  };
  // Row order matters at the end of the table. The first "ok" ties the scope to s1, the next shows
  // that s1 may bind again with another model, and the last is refused because s1 holds the scope.
  for (const auto& c : cases) {
    auto r = tools_->bind_prompt(c.account, c.session, c.directory, c.context);
    EXPECT_EQ(r ? "ok" : r.error().message(), c.sentence) << json::dump(c.context);
  }
}

TEST_F(GrantsTest, ShutdownClosesTheHostForEveryOperation) {
  const std::string token = prepare(args());
  tools_->shutdown();
  EXPECT_EQ(outcome(tools_->prepare(args())), "Quamor tools are closed");
  // The accept thread notices within one poll interval and closes the listener.
  bool refused = false;
  // Shutdown does not close the port at once, so the test polls: 200 tries with 10 ms between them
  // give about 2 seconds, and the first refused connection ends the loop.
  for (int i = 0; i < 200 && !refused; ++i) {
    const int fd = testing::connect_to(port_);
    refused = fd < 0;
    // A connection that still succeeds has to be closed here, or each try would leave a descriptor
    // open.
    if (fd >= 0) ::close(fd);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused) << "the port still accepted connections 2 seconds after shutdown";
  (void)token;
}

TEST(ToolPolicyTest, AllowsEverythingWithoutDeniedEntries) {
  EXPECT_TRUE(ToolPolicy{}.allows("anything"));
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_FALSE((ToolPolicy{{"read"}, false}.allows("read")));
  EXPECT_TRUE((ToolPolicy{{"read"}, false}.allows("Read")));
}

}  // namespace
}  // namespace tep_core::acp_tools
