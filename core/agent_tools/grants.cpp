// Grants: reading them, recording them under a prompt key, binding a coordinator prompt to
// its conversation, revoking them.
#include <algorithm>

#include "core/agent_accounts/agent_accounts.hpp"
#include "core/agent_tools/host.hpp"
#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/text.hpp"
#include "core/cloud/ids.hpp"
#include "core/delegation/engine.hpp"
#include "core/delegation/task_request.hpp"
#include "core/instruction_queue/calls.hpp"
#include "core/user_agents/skills.hpp"
#include "core/workspace_files/paths.hpp"

namespace fs = std::filesystem;

namespace tep_core::acp_tools {
namespace {

using strict::Presence;

bool has_control(std::string_view text) {
  // Code points below 32 and from 127 to 159; the C1 range arrives as two UTF-8 bytes.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    // U+0085 is stored as C2 85 and is caught here; a no-break space, C2 A0, lies above the range
    // and passes. Looking at the second byte alone would be wrong, because 80 to 9F also occur
    // inside ordinary characters.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The limit counts bytes, not characters, and empty text fails.
bool bounded_text(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most && !has_control(text);
}

Status read_role(DelegationRole& role, const strict::Node& node) {
  strict::StructReader reader("struct DelegationRole", "struct DelegationRole with 3 elements",
                              strict::UnknownMembers::Refuse);
  reader.field("name", Presence::Required, strict::to(role.name))
      .field("readOnly", Presence::Required, strict::to(role.read_only))
      .field("access", Presence::Required, [&role](const strict::Node& n) -> Status {
        role.access = TRY(delegation::read_access(n));
        return {};
      });
  return reader.read(node);
}

// Checks shape only. A session id without a task id, or the reverse, gets through here and is
// refused in checked_scope.
Status read_grant(DelegationGrant& grant, const strict::Node& node) {
  strict::StructReader reader("struct DelegationGrant", "struct DelegationGrant with 4 elements",
                              strict::UnknownMembers::Refuse);
  reader.field("sessionId", Presence::Optional, strict::to(grant.session_id))
      .field("accountId", Presence::Required, strict::to(grant.account_id))
      .field("roles", Presence::Required,
             [&grant](const strict::Node& n) -> Status {
               if (n.kind != strict::Kind::Array)
                 return fail(strict::invalid_type(n, "a sequence"));
               // Roles are appended as they are read and the first bad one ends the reading, so a
               // failed call can leave the grant partly filled; read_delegation_grant then returns
               // the error instead of the grant.
               for (const auto& element : n.elements) {
                 DelegationRole role;
                 TRY_STATUS(read_role(role, element));
                 grant.roles.push_back(std::move(role));
               }
               return {};
             })
      .field("taskId", Presence::Optional, strict::to(grant.task_id));
  return reader.read(node);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern is found at each position, so the loop would not end.
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that contains the pattern is not
    // replaced again. Turning "a" into "aa" in "ba" finds position 1, gives "baa", and goes on
    // from 3.
    at += to.size();
  }
}

// Everything prepare checks before it takes the lock: the new scope, or the sentence.
Result<Scope> checked_scope(Host& host, const PrepareArgs& args) {
  if (args.policy) {
    // A denied entry must be one of the known kinds. A misspelt one would match no kind in
    // ToolPolicy::allows and so withhold nothing.
    for (const auto& entry : args.policy->denied) {
      if (std::find(std::begin(kToolKinds), std::end(kToolKinds), entry) == std::end(kToolKinds))
        return fail("Invalid ACP tool permissions");
    }
  }
  if (!bounded_text(args.key, 512)) return fail("Invalid ACP session key");
  // An early answer that saves the file work below; prepare looks again under the lock.
  if (!host.open.load()) return fail("Quamor tools are closed");
  std::error_code ec;
  const fs::path given(args.directory);
  if (!given.is_absolute() || !fs::is_directory(given, ec))
    return fail("ACP tools require an existing workspace directory");
  // The canonical form is what gets stored, because same_grants and bind_prompt compare
  // directories by value and two spellings of one folder must be equal.
  auto directory = workspace_files::detail::canonical(given);
  if (!directory) return fail("Workspace unavailable");
  if (args.skills.size() > 128) return fail("Too many assigned skills");

  Scope scope;
  scope.directory = *directory;
  for (const auto& grant : args.skills) {
    auto markdown =
        TRY(user_agents::read_skill_markdown_at(host.env, grant.location, *directory)).content;
    auto declared = user_agents::skill_name_from_markdown(markdown);
    // The name written in the skill file must equal the granted name, since the text is stored
    // under the granted name.
    if (!declared || *declared != grant.name)
      return fail("Assigned skill name does not match its file");
    auto location = workspace_files::detail::canonical(fs::path(grant.location));
    if (!location) return fail("Assigned skill unavailable");
    // The skill's text refers to the folder that holds its file, so a location with no parent, or
    // one that is its own parent such as "/", is refused.
    if (!location->has_parent_path() || location->parent_path() == *location)
      return fail("Invalid skill path");
    scope.skills[grant.name] = skill_text(location->parent_path(), grant.name, markdown);
  }

  std::optional<std::string> project = args.project_id;
  // An empty id and "__none__" both mean no project, the same as leaving it out, so they skip the
  // UUID check.
  if (project && (project->empty() || *project == "__none__")) project.reset();
  if (project && !cloud::is_uuid(*project)) return fail("Invalid lab project id");
  // The id is validated above even when the lab is not allowed, and then dropped. With lab_project
  // unset, a role that names a lab project is refused further down.
  if (args.allow_lab) scope.lab_project = project;

  if (args.delegation) {
    const DelegationGrant& grant = *args.delegation;
    // Session id and task id must come together or not at all: both mark a child conversation
    // working on a task, neither marks a coordinator.
    if ((grant.session_id && !bounded_text(*grant.session_id, 256)) ||
        !agent_accounts::account_agent(grant.account_id) ||
        grant.session_id.has_value() != grant.task_id.has_value() || grant.roles.size() > 128)
      return fail("Invalid personal-account delegation grant");
    for (const auto& role : grant.roles) {
      bool ok = bounded_text(role.name, 256) && role.access.denied.size() <= 128 &&
                role.access.skills.size() <= 128;
      // A role can name only the lab project this scope itself holds, so delegating cannot hand
      // out a project the coordinator lacks.
      if (ok && role.access.lab_project_id)
        ok = scope.lab_project && *scope.lab_project == *role.access.lab_project_id;
      if (!ok) return fail("Invalid delegated role permissions");
    }
    if (grant.task_id) {
      Json request = {
          {"type", "agentTask"},
          {"request",
           {{"type", "read"}, {"taskId", *grant.task_id}, {"sessionId", *grant.session_id}}}};
      // The recorded task, not the caller's grant, is the reference for the checks that follow; an
      // error from the call ends the preparation.
      auto snapshot = TRY(instruction_queue::call(host.env, request, false));
      const Json* task = json::member(snapshot, "task");
      if (!task || !task->is_object()) return fail("Missing delegated task");
      // A missing member or one that is not a string reads as empty text. The session id was
      // required to be non-empty above, so an absent parentSessionId cannot match it.
      auto text = [task](const char* k) -> std::string {
        const std::string* s = json::string_member(*task, k);
        return s ? *s : std::string();
      };
      auto task_dir = workspace_files::detail::canonical(fs::path(text("directory")));
      // Session, account and folder must all match the record. A child must also bring no roles of
      // its own.
      if (text("parentSessionId") != *grant.session_id || text("accountId") != grant.account_id ||
          !task_dir || *task_dir != *directory || !grant.roles.empty())
        return fail("The delegation grant does not belong to this child conversation");
      const Json* child = json::member(*task, "childSessionId");
      const Json* attempt = json::member(*task, "attempt");
      // Claimed means the child session is already recorded, or the task is starting and has an
      // attempt id. The second form covers the time before the child has a session.
      const bool claimed = (child && child->is_string()) ||
                           (text("state") == "starting" && attempt && attempt->is_string());
      if (!claimed) return fail("The delegated task must be claimed before preparing its tools");
      const std::vector<std::string> policy_denied =
          args.policy ? args.policy->denied : std::vector<std::string>{};
      bool within = true;
      if (const Json* access = json::member(*task, "access")) {
        if (const Json* denied = json::member(*access, "denied"); denied && denied->is_array()) {
          // Each kind the record denies must be denied by the child's policy too; extra denials
          // are fine. If the record denies "edit" and "read", a policy denying just "edit" is
          // refused, while one denying "edit", "read" and "grep" passes. With no policy the list
          // is empty, so one recorded denial is enough to refuse.
          for (const auto& entry : *denied) {
            if (!entry.is_string() || std::find(policy_denied.begin(), policy_denied.end(),
                                                entry.get<std::string>()) == policy_denied.end())
              within = false;
          }
        }
      }
      const Json* read_only = json::member(*task, "readOnly");
      if (read_only && read_only->is_boolean() && read_only->get<bool>()) {
        const ToolPolicy policy = args.policy.value_or(ToolPolicy{});
        // A read-only task needs an explicit policy that denies "edit"; leaving the policy out is
        // refused, not taken as harmless.
        if (!args.policy || policy.allows("edit")) within = false;
      }
      if (!within) return fail("The child's tools exceed its recorded role permissions");
    }
    scope.delegation = grant;
  }
  // Without a policy the scope keeps its own defaults.
  if (args.policy) {
    scope.denied = args.policy->denied;
    scope.file_tools = args.policy->file_tools;
  }
  return scope;
}

// Token, generation and prompt binding are left out, because a freshly checked scope has none of
// them yet. The skills are compared by their full text, so editing a skill file makes the grants
// differ and leads to a new token.
bool same_grants(const Scope& a, const Scope& b) {
  return a.directory == b.directory && a.skills == b.skills && a.lab_project == b.lab_project &&
         a.delegation == b.delegation && a.file_tools == b.file_tools && a.denied == b.denied;
}

struct ContextArgs {
  std::string key;
  delegation::ModelConfig model_config;
  bool automatic = false;
};

Result<ContextArgs> read_context(const Json& value) {
  ContextArgs out;
  strict::StructReader reader("struct Context", "struct Context with 3 elements",
                              strict::UnknownMembers::Refuse);
  reader.field("key", Presence::Required, strict::to(out.key))
      .field("modelConfig", Presence::Required, strict::to(out.model_config))
      .field("automatic", Presence::Required, strict::to(out.automatic));
  auto node = strict::from_json(value);
  // Replaces the reader's detailed message with one fixed sentence.
  if (!reader.read(node)) return fail("Invalid delegation prompt context");
  return out;
}

}  // namespace

// A deny list: whatever is not listed is allowed, and the comparison is exact. With denied holding
// "edit", allows("edit") is false and allows("read") is true.
bool ToolPolicy::allows(std::string_view kind) const {
  return std::find(denied.begin(), denied.end(), kind) == denied.end();
}

// Both members are required and others are refused. Whether the denied names are known kinds is
// checked later, in checked_scope.
Result<ToolPolicy> read_policy(const Json& value) {
  ToolPolicy policy;
  strict::StructReader reader("struct ToolPolicy", "struct ToolPolicy with 2 elements",
                              strict::UnknownMembers::Refuse);
  reader.field("denied", Presence::Required, strict::to(policy.denied))
      .field("fileTools", Presence::Required, strict::to(policy.file_tools));
  TRY_STATUS(reader.read(strict::from_json(value)));
  return policy;
}

// Reads the shape only; checked_scope opens the file and compares the names when the grant is
// used.
Result<SkillGrant> read_skill_grant(const Json& value) {
  SkillGrant grant;
  strict::StructReader reader("struct SkillGrant", "struct SkillGrant with 2 elements",
                              strict::UnknownMembers::Refuse);
  reader.field("name", Presence::Required, strict::to(grant.name))
      .field("location", Presence::Required, strict::to(grant.location));
  TRY_STATUS(reader.read(strict::from_json(value)));
  return grant;
}

Result<DelegationGrant> read_delegation_grant(const Json& value) {
  DelegationGrant grant;
  TRY_STATUS(read_grant(grant, strict::from_json(value)));
  return grant;
}

Json ToolResult::to_json() const {
  return Json{{"key", key}, {"tool", tool}, {"input", input}, {"output", output}};
}

std::string skill_text(const fs::path& directory, std::string_view name,
                       std::string_view markdown) {
  const std::string shown = workspace_files::native_path(directory);
  std::string body(markdown);
  // The header shows the folder as it is, while paths put into the body are escaped for use inside
  // double quotes in a shell command. For a skill "plot" in /w/plot,
  // "${XDG_CONFIG_HOME}/opencode/skills/plot/run.sh" becomes "/w/plot/run.sh"; the spelling
  // without braces is handled as well.
  const std::string escaped = shell_double_quoted(shown);
  replace_all(body, "$XDG_CONFIG_HOME/opencode/skills/" + std::string(name), escaped);
  replace_all(body, "${XDG_CONFIG_HOME}/opencode/skills/" + std::string(name), escaped);
  return "Skill directory: " + shown +
         "\nResolve this skill's relative scripts and resources from that directory.\n\n" + body;
}

// Returns the endpoint and the token for this key. The checks read files and may ask for a task
// record, so they run before the lock is taken and do not hold up other users of the scopes.
Result<std::pair<std::string, std::string>> ToolsHost::prepare(PrepareArgs args) {
  Host& host = *host_;
  auto checked = checked_scope(host, args);
  // A refused update also withdraws what the key had before, so old permissions do not outlive it.
  // revoke takes scopes_mutex itself, so this has to come before the lock below.
  if (!checked) {
    (void)revoke(args.key);
    return fail(checked.error());
  }
  std::lock_guard lock(host.scopes_mutex);
  if (host.scopes_poisoned.load()) return fail("Quamor tools lock unavailable");
  // The host may have closed while the checks ran. A scope left under this key is then revoked and
  // removed as well.
  if (!host.open.load()) {
    if (auto found = host.scopes.find(args.key); found != host.scopes.end()) {
      found->second.revoked->store(true);
      host.scopes.erase(found);
    }
    return fail("Quamor tools are closed");
  }
  auto found = host.scopes.find(args.key);
  // Unchanged grants keep their token and prompt binding, so preparing again does not cut off a
  // conversation in progress.
  if (found != host.scopes.end() && same_grants(found->second, *checked))
    return std::pair{host.endpoint, found->second.token};
  // The flag is reached through a pointer and is set before the entry is overwritten, so code
  // still holding the old flag learns that its grant has ended.
  if (found != host.scopes.end()) found->second.revoked->store(true);
  Scope scope = std::move(*checked);
  scope.token = random_hex(32);
  scope.generation = random_hex(16);
  // Copied before the scope is moved into the map, because the token is still needed for the
  // answer. The new scope starts without a prompt binding, so bind_prompt has to run again.
  std::string token = scope.token;
  host.scopes.insert_or_assign(args.key, std::move(scope));
  return std::pair{host.endpoint, token};
}

// Ties a coordinator's prompt to the scope that prepare stored under the context's key, so prepare
// must come first. The arguments are checked before the lock, the stored scope under it.
Status ToolsHost::bind_prompt(const std::string& account_id, const std::string& session_id,
                              const std::string& directory, const Json& context) {
  auto read = TRY(read_context(context));
  TRY_STATUS(delegation::validate_model_config(read.model_config));
  if (!bounded_text(session_id, 256)) return fail("Invalid delegation conversation");
  auto canonical = workspace_files::detail::canonical(fs::path(directory));
  if (!canonical) return fail("Delegation workspace unavailable");
  Host& host = *host_;
  std::lock_guard lock(host.scopes_mutex);
  if (host.scopes_poisoned.load()) return fail("Quamor tools unavailable");
  if (!host.open.load()) return fail("Quamor tools are closed");
  auto found = host.scopes.find(read.key);
  if (found == host.scopes.end()) return fail("Delegation permissions are no longer available");
  Scope& scope = found->second;
  if (!scope.delegation) return fail("Delegation is not enabled in this conversation");
  // A grant with a task id belongs to a child and cannot be bound. The first binding fixes the
  // session: a later prompt from that session replaces the binding, and one from another session
  // is refused.
  if (scope.delegation->account_id != account_id || scope.delegation->task_id ||
      scope.directory != *canonical || (scope.binding && scope.binding->session_id != session_id))
    return fail(
        "The delegation context does not belong to this conversation, account and workspace");
  scope.binding = PromptBinding{session_id, std::move(read.model_config), read.automatic};
  return {};
}

// An unknown key counts as success, so revoking twice does no harm and prepare can call this
// without knowing whether a grant exists.
Status ToolsHost::revoke(const std::string& key) {
  Host& host = *host_;
  std::lock_guard lock(host.scopes_mutex);
  if (host.scopes_poisoned.load()) return fail("Quamor tools lock unavailable");
  if (auto found = host.scopes.find(key); found != host.scopes.end()) {
    // The flag is set first because erasing destroys the scope through which it is reached.
    found->second.revoked->store(true);
    host.scopes.erase(found);
  }
  return {};
}

}  // namespace tep_core::acp_tools
