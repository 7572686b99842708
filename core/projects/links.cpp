/*
 * Forwards two steps of a folder move to the subsystems that own them, so the header declaring
 * `Links` needs neither of their includes.
 */
#include "core/projects/links.hpp"

#include "core/instruction_queue/calls.hpp"
#include "core/runtime/workspace.hpp"

namespace tep_core::project {

// Both folders are plain strings, so swapped arguments would still compile: the old one comes
// first.
Status default_relocate_queue(const env::Env& env, const std::string& from, const std::string& to) {
  return instruction_queue::relocate_queue(env, from, to);
}

Status default_follow_moved_workspace(const env::Env& env, const std::string& from,
                                      const std::string& to) {
  return runtime::follow_moved_workspace(env, from, to);
}

}  // namespace tep_core::project
