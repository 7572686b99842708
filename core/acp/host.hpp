#pragma once
// The agent protocol host: runs outside coding agents as child processes and carries
// their JSON-RPC lines, one JSON object per line on the child's standard streams.
//
// The interface is the protocol client. Every line it sends passes send_with_tools, which
// checks it against the host's picture of the agent; every line the agent writes passes
// receive, which updates that picture, ends turns and feeds the tool-call recorder. Both
// directions are journalled for re-attach.
//
// Threads: each agent process has an output reader, an error-tail reader, an exit waiter
// and a standard-input writer. Lines are queued to the writer under the state lock (so
// the pipe sees them in journal order) but written outside it, so an agent that stops
// reading can never stall the host.
//
// Locks: `recording` before `state`, then the instruction queue's lock inside Env.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/acp/journal.hpp"
#include "core/acp/links.hpp"
#include "core/acp/turns.hpp"
#include "core/base/process.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::acp {

// Produces the process to run for an agent id; called with the state lock held.
using CommandBuilder = std::function<Result<process::Command>()>;

struct Lease {
  std::string generation;
  std::string client_id;
};

class AcpHost : public std::enable_shared_from_this<AcpHost> {
 public:
  // Lists the queue once (a queue that cannot be opened prevents creation), loads and
  // checks acp-turns.json, marks turns of an earlier run "unknown" and writes it back.
  [[nodiscard]] static Result<std::shared_ptr<AcpHost>> create(env::Env env, HostLinks links);
  ~AcpHost();

  // Starts the agent, or re-attaches the caller when the same command already runs.
  [[nodiscard]] Result<Attachment> start(const std::string& agent_id, const std::string& command,
                                         const std::vector<std::string>& args,
                                         const CommandBuilder& builder);
  std::vector<std::string> running();
  [[nodiscard]] Status stop(const std::string& agent_id, const std::optional<Lease>& lease);
  [[nodiscard]] Status stop_with_reason(const std::string& agent_id,
                                        const std::optional<std::string>& generation,
                                        const std::optional<std::string>& client_id,
                                        const std::string& reason);
  // Ends every agent without events; used at application exit.
  void shutdown();

  // One line of the interface to the agent.
  [[nodiscard]] Status send_with_tools(const std::string& agent_id, const std::string& generation,
                                       const std::string& client_id, const std::string& line,
                                       std::optional<Json> context, ToolsBinder* tools);
  // One line of the agent (without its line end), read by the agent's output reader. The
  // line is taken over: it becomes the event's text without another copy.
  [[nodiscard]] Status receive(const std::string& agent_id, const std::string& generation,
                               std::string line);

  std::vector<Turn> turns();
  [[nodiscard]] Status forget_turn(const std::string& agent_id, const std::string& session_id);
  // Cancels the delegated tasks of a conversation and their children's running prompts.
  [[nodiscard]] Result<Json> cancel_tasks(const std::string& session_id);

  struct Impl;

 private:
  AcpHost() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tep_core::acp
