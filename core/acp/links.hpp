#pragma once
// What the agent protocol host needs from the rest of the application, as small
// interfaces, so the host runs (and is tested) without a window or the later subsystems.
#include <functional>
#include <memory>
#include <string>

#include "core/base/result.hpp"
#include "core/instruction_queue/request.hpp"

namespace tep_core::process {
class Child;
}

namespace tep_core::acp {

class Recorder;

// What the host tells the interface.
struct Event {
  enum class Kind { Line, Exit, TasksChanged };
  Kind kind;
  Json payload;  // the Line or Exit object; null for TasksChanged

  // "acp:line", "acp:exit" or "acp-tasks-changed".
  const char* name() const;
};

// Receives the host's events, synchronously and usually with the host's state lock held:
// it must not call back into the host.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_event(const Event& event) = 0;
};

// Binds a delegated prompt to the grants the tools host prepared for it.
class ToolsBinder {
 public:
  virtual ~ToolsBinder() = default;
  [[nodiscard]] virtual Status bind_prompt(const std::string& agent_id,
                                           const std::string& session_id,
                                           const std::string& directory,
                                           const Json& delegation) = 0;
};

struct HostLinks {
  std::shared_ptr<EventSink> events;
  // Ends what remains of an agent's process and collects its status. Called with the
  // state lock held, so it must not call into the host. Default: stop the child's whole
  // process group and reap it.
  std::function<void(process::Child&)> kill;
  // One instruction-queue request (desktop form) and its snapshot. Default: the Env's
  // queue (instruction_queue::call).
  std::function<Result<instruction_queue::QueueSnapshot>(instruction_queue::QueueRequest)> queue;
  // Where tool calls are recorded. Default: default_recorder (file versions go to the
  // provenance history; runs wait for the run records).
  std::shared_ptr<Recorder> recorder;
};

// The default kill: the child's group is stopped while the leader is unreaped, then the
// leader is reaped.
void kill_process_group(process::Child& child);

}  // namespace tep_core::acp
