#include "core/env/runtime_state.hpp"

namespace tep_core::env {

void RuntimeState::push_stderr_line(std::string line) {
  std::lock_guard lock(stderr_mutex_);
  stderr_tail_.push_back(std::move(line));
  while (stderr_tail_.size() > kStderrTailLines) stderr_tail_.pop_front();
}

std::vector<std::string> RuntimeState::stderr_lines() const {
  std::lock_guard lock(stderr_mutex_);
  return {stderr_tail_.begin(), stderr_tail_.end()};
}

void RuntimeState::restart_stderr_tail(std::uint64_t generation) {
  std::lock_guard lock(stderr_mutex_);
  stderr_tail_.clear();
  tail_generation_ = generation;
}

void RuntimeState::push_stderr_line(std::uint64_t generation, std::string line) {
  std::lock_guard lock(stderr_mutex_);
  if (generation != tail_generation_) return;
  stderr_tail_.push_back(std::move(line));
  while (stderr_tail_.size() > kStderrTailLines) stderr_tail_.pop_front();
}

void RuntimeState::clear_stderr() {
  std::lock_guard lock(stderr_mutex_);
  stderr_tail_.clear();
}

}  // namespace tep_core::env
