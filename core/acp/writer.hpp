#pragma once
// The standard-input writer of one agent process.
//
// Lines are queued in the order the host journals them and written by a thread of their
// own, so no host lock is ever held across a pipe write: an agent that stops reading
// while its output pipe is full (prompts can be 16 MiB) would otherwise stall every
// other agent and window. Once a write fails, every queued and later line fails with the
// same error.
#include <future>
#include <memory>
#include <string>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"

namespace tep_core::acp {

class Writer {
 public:
  explicit Writer(UniqueFd fd);
  // Closes the queue; the thread ends after the lines already queued, and the pipe is
  // closed when it ends. A write blocked on a full pipe ends when the reader goes away.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues the bytes; the future answers whether they were written.
  std::future<Status> enqueue(std::string bytes);
  // The error of an earlier failed write, if any.
  std::optional<std::string> broken() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tep_core::acp
