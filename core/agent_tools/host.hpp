#pragma once
// The tools host: the application's own tools offered to the agents it runs, over the
// Model Context Protocol.
//
// The interface records each prompt's grants under a prompt key (`prepare`); the host
// answers the loopback endpoint and a fresh per-prompt token, which the agent's tools relay
// presents with every call. The host is a set of routes on the shared HTTP server core: its
// accept thread reads every head and checks it strictly, the token finds the prompt's
// scope, and only then does the request go to one of 16 workers, where the dispatcher
// lists or runs the tools that scope grants. A relay keeps one connection open between
// its calls.
//
// Lock order: `scopes` (held for the whole run of the grant-locked tools), then the
// library write admission, then the instruction queue's mutex. The result sink is called
// with `scopes` held and must only emit.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/acp/links.hpp"
#include "core/base/http_server.hpp"
#include "core/base/result.hpp"
#include "core/delegation/task_record.hpp"
#include "core/env/env.hpp"

namespace tep_core::acp_tools {

// The tool kinds a policy may deny.
inline constexpr std::string_view kToolKinds[] = {"task", "edit", "bash",     "read",
                                                  "glob", "grep", "webfetch", "websearch"};

struct ToolPolicy {
  std::vector<std::string> denied;
  bool file_tools = false;
  // True unless `denied` holds exactly `kind`.
  bool allows(std::string_view kind) const;
  bool operator==(const ToolPolicy&) const = default;
};

struct SkillGrant {
  std::string name;
  std::string location;
};

struct DelegationRole {
  std::string name;
  bool read_only = false;
  delegation::TaskAccess access;
  bool operator==(const DelegationRole&) const = default;
};

struct DelegationGrant {
  std::optional<std::string> session_id;
  std::string account_id;
  std::vector<DelegationRole> roles;
  std::optional<std::string> task_id;
  bool operator==(const DelegationGrant&) const = default;
};

// Strict readers of the grant objects, as the interface sends them.
[[nodiscard]] Result<ToolPolicy> read_policy(const Json& value);
[[nodiscard]] Result<SkillGrant> read_skill_grant(const Json& value);
[[nodiscard]] Result<DelegationGrant> read_delegation_grant(const Json& value);

struct PromptBinding {
  std::string session_id;
  delegation::ModelConfig model_config;
  bool automatic = false;
};

// The grants of one prompt key.
struct Scope {
  std::string token;       // 64 hex digits: the bearer secret of the relay
  std::string generation;  // 32 hex digits, new for every recorded scope
  std::filesystem::path directory;
  std::vector<std::string> denied;
  bool file_tools = false;
  std::optional<std::string> lab_project;
  std::optional<DelegationGrant> delegation;
  std::optional<PromptBinding> binding;
  // Shared with every copy taken by a request in flight, so they see a revocation.
  std::shared_ptr<std::atomic<bool>> revoked = std::make_shared<std::atomic<bool>>(false);
  std::map<std::string, std::string> skills;

  ToolPolicy policy() const { return ToolPolicy{denied, file_tools}; }
};

// What a successful present_artifact, delegate_agent or message_agent hands the sink.
struct ToolResult {
  std::string key;
  std::string tool;
  Json input;
  std::string output;
  Json to_json() const;
};

using ResultSink = std::function<void(const ToolResult&)>;

// The text a skill grant records: the skill's folder, how to use it, then the file with
// the engine's own skills path replaced by that folder, escaped for a double-quoted shell
// word.
std::string skill_text(const std::filesystem::path& directory, std::string_view name,
                       std::string_view markdown);

struct PrepareArgs {
  std::string key;
  std::string directory;
  std::vector<SkillGrant> skills;
  bool allow_lab = false;
  std::optional<std::string> project_id;
  std::optional<DelegationGrant> delegation;
  std::optional<ToolPolicy> policy;
};

// The shared state of one running host.
struct Host : std::enable_shared_from_this<Host> {
  std::string endpoint;
  env::Env env;
  ResultSink sink;
  std::mutex scopes_mutex;
  std::map<std::string, Scope> scopes;
  // Set when a tool failed abnormally while `scopes` was held: the grants can no longer
  // be trusted to be whole, so every later use answers the lock sentence.
  std::atomic<bool> scopes_poisoned{false};
  std::atomic<bool> open{true};

  explicit Host(env::Env e) : env(std::move(e)) {}

  // A request whose head the accept thread has read and checked: the prompt whose token
  // it presented, a copy of that prompt's scope, its declared body length and whether the
  // client asked to keep the connection.
  struct Admitted {
    std::string key;
    Scope scope;
    std::uint64_t length = 0;
    bool keep_alive = false;
  };
  // The rest of one admitted request on a worker: the body, the dispatch and the one
  // answer. Whether the connection stays open for the client's next request.
  http_server::After serve(http_server::Connection& connection, Admitted request);
  // One parsed JSON-RPC message of an authenticated request.
  Json dispatch(const std::string& key, const Scope& scope, const Json& request);
  // One tool under a scope: its success text, or its error sentence.
  Result<std::string> call(const std::string& key, const Scope& scope, const std::string& tool,
                           const Json& arguments);
};

// The owning handle of a running host. Dropping it shuts the host down.
class ToolsHost : public acp::ToolsBinder {
 public:
  [[nodiscard]] static Result<std::shared_ptr<ToolsHost>> start(env::Env env, ResultSink sink);
  ~ToolsHost() override;

  // Records a prompt's grants; answers (endpoint, token).
  [[nodiscard]] Result<std::pair<std::string, std::string>> prepare(PrepareArgs args);
  // Ties a coordinator prompt's delegation scope to the conversation that runs it.
  [[nodiscard]] Status bind_prompt(const std::string& account_id, const std::string& session_id,
                                   const std::string& directory, const Json& context) override;
  [[nodiscard]] Status revoke(const std::string& key);
  // Closes the host for new work and revokes every scope. Idempotent.
  void shutdown();

  const std::string& endpoint() const { return host_->endpoint; }
  const std::shared_ptr<Host>& host() const { return host_; }

 private:
  ToolsHost(std::shared_ptr<Host> host, std::unique_ptr<http_server::Server> server)
      : host_(std::move(host)), server_(std::move(server)) {}
  std::shared_ptr<Host> host_;
  std::unique_ptr<http_server::Server> server_;
};

// The catalogue a scope is offered.
std::vector<Json> tool_list(const Scope& scope);

// present_artifact: the answer text, or the refusal sentence.
Result<std::string> present(const std::filesystem::path& root, const Json& arguments);

// The text of a lab search answer for the agent.
std::string format_lab(const Json& answer, bool filtered);
// The hit's "link" when it is an https address of 8 to 2048 bytes without white space.
std::optional<std::string> address(const Json& hit);

}  // namespace tep_core::acp_tools
